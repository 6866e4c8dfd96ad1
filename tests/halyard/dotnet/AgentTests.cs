// The agent's operations on .NET through its native entry points: objects of the core
// library and of the fixture, methods, properties and fields, conversions and arrays, the
// error codes and texts, and every handle given back.
using System;
using System.Runtime.InteropServices;
using Xunit;

namespace Halyard.Tests
{
    public sealed class AgentOperations : IDisposable
    {
        private readonly Agent agent = new Agent(Entries.Default);
        private readonly int liveBefore;

        public AgentOperations()
        {
            liveBefore = agent.LiveHandles();
        }

        public void Dispose()
        {
            Assert.Equal(liveBefore, agent.LiveHandles());
            Assert.Equal(0, agent.LiveArrays());
            agent.Dispose();
        }

        [Fact]
        public void TheTableHoldsEveryEntryPointInTheHeadersOrder()
        {
            Assert.Equal(NativeEntry.SlotCount, Entries.Default.Count);
            for (int i = 0; i < Entries.Default.Count; i++) Assert.NotEqual(IntPtr.Zero, Entries.Default[i]);

            // HALYARD_ENTRY_CREATE_INSTANCE = 4 is NativeEntry.CreateInstanceSlot, and so on.
            string header = System.IO.File.ReadAllText(
                System.IO.Path.Combine(AppContext.BaseDirectory, "halyard_native_entry.h"));
            var slots = System.Text.RegularExpressions.Regex.Matches(header, @"HALYARD_ENTRY_(\w+) = (\d+)");
            Assert.Equal(NativeEntry.SlotCount + 1, slots.Count);
            foreach (System.Text.RegularExpressions.Match m in slots)
            {
                string name = string.Concat(Array.ConvertAll(m.Groups[1].Value.Split('_'),
                    w => w == "OK" ? "OK" : w.Substring(0, 1) + w.Substring(1).ToLowerInvariant()));
                string field = name == "SlotCount" ? name : name + "Slot";
                var constant = typeof(NativeEntry).GetField(field);
                Assert.True(constant != null, "NativeEntry has no " + field);
                Assert.Equal(int.Parse(m.Groups[2].Value), (int)constant.GetValue(null));
            }
        }

        [Theory]
        [InlineData("System.Private.CoreLib")]
        [InlineData("System.Runtime")]  // a facade: the class is where it forwards
        [InlineData("mscorlib")]        // Mono's name for the core library
        public void AStringBuilderMadeCalledAndRead(string asm)
        {
            int sb = agent.New(asm, "System.Text.StringBuilder");
            Obj self = (Obj)agent.Call(sb, "Append", "hello");
            agent.Free(self.Handle);  // Append returns the builder: a handle of its own
            agent.Free(((Obj)agent.Call(sb, "Append", 42)).Handle);
            Assert.Equal("hello42", agent.Call(sb, "ToString"));
            Assert.Equal(7, agent.Get(sb, "Length"));

            HalyardValue two = new HalyardValue { Kind = Kind.Int32, I32 = 2 };
            Assert.True(agent.InvokeProperty(Agent.Instance, null, null, sb, "Length", ref two, false).Ok);
            Assert.Equal("he", agent.Call(sb, "ToString"));
            agent.Free(sb);
        }

        [Fact]
        public void StaticOverloadsByTypeNamesAndByKinds()
        {
            var cases = new (string name, string[] types, object[] args, object expected)[]
            {
                ("Add", new[] { "int", "int" }, new object[] { 2, 3 }, 5),
                ("Add", new[] { "System.Int64", "long" }, new object[] { 2, 3 }, 1000000000005L),
                ("Add", new[] { "double", "double" }, new object[] { 1.25, 2 }, 3.75),
                ("Add", new[] { "string", "string" }, new object[] { "ab", "cd" }, "abcd"),
                ("Pick", null, new object[] { 1 }, "int"),
                ("Pick", null, new object[] { 1L }, "long"),
                ("Pick", new[] { "object" }, new object[] { 1 }, "object"),
                ("Echo", null, new object[] { "é ü" }, "é ü"),
                ("Not", null, new object[] { true }, false),
                ("MakeLong", null, new object[] { 3 }, 30000000000L),
                ("Nothing", null, new object[0], null),
                ("Widen", null, new object[] { 1, 2.5, 3, "x", 0.5, 7 }, "1|2.5|3|x|0.5|7"),
            };
            foreach (var c in cases)
                Assert.Equal(c.expected, agent.CallStatic(Fixture.Target, Fixture.BridgeTarget, c.name, c.types, c.args));
            Assert.Equal(4, agent.CallStatic("System.Private.CoreLib", "System.Math", "Max", null, 3, 4));
        }

        [Fact]
        public void ConstructorsOutParametersAndRefResults()
        {
            HalyardValue[] outs = new HalyardValue[3];
            int t;
            Assert.True(agent.CreateInstance(Fixture.Target, Fixture.BridgeTarget, new object[] { 21, null }, out t,
                                             outs).Ok);
            Assert.Equal(Kind.Empty, outs[0].Kind);
            Assert.Equal(42, agent.Read(outs[2]));  // (int count, out int doubled)
            Assert.Equal("(int,out int)", agent.Field(t, "MadeBy"));
            agent.Free(t);

            HalyardValue[] split = new HalyardValue[4];
            Assert.True(agent.InvokeMethod(Agent.Static, Fixture.Target, Fixture.BridgeTarget, 0, "Split", null,
                                           new object[] { 7, null, null }, split).Ok);
            Assert.Equal(Kind.Empty, split[0].Kind);
            Assert.Equal(3, agent.Read(split[2]));
            Assert.Equal(4, agent.Read(split[3]));
        }

        [Fact]
        public void InstanceMembersFieldsAndProperties()
        {
            int t = agent.New(Fixture.Target, Fixture.BridgeTarget, 6);
            Assert.Equal(18, agent.Call(t, "Scale", 3));
            Assert.Equal("BridgeTarget 6", agent.Call(t, "Describe"));

            using (NativeScope n = new NativeScope())
            {
                HalyardValue text = n.Value("tag");
                Assert.True(agent.GetSetField(Agent.Instance, null, null, t, "Label", ref text, false).Ok);
            }
            Assert.Equal("tag:6", agent.Get(t, "Summary"));
            Assert.Equal(7, agent.Field(t, "Fixed"));

            HalyardValue v = new HalyardValue { Kind = Kind.Int32, I32 = 1 };
            Outcome o = agent.GetSetField(Agent.Instance, null, null, t, "Fixed", ref v, false);
            Assert.Equal(Code.AccessDenied, o.Code);
            Assert.Equal("field Fixed is read-only", o.Text);

            HalyardValue answer = default;
            Assert.True(agent.GetSetField(Agent.Static, Fixture.Target, Fixture.BridgeTarget, 0, "Answer", ref answer,
                                          true).Ok);
            Assert.Equal(42, agent.Read(answer));

            // A base class names whose members are used; the object must be one.
            int d = agent.New(Fixture.Target, Fixture.DerivedTarget, 2);
            HalyardValue[] outs = new HalyardValue[2];
            Assert.True(agent.InvokeMethod(Agent.Instance, Fixture.Target, Fixture.BridgeTarget, d, "Scale", null,
                                           new object[] { 5 }, outs).Ok);
            Assert.Equal(10, agent.Read(outs[0]));
            Assert.Equal(-10, agent.Call(d, "Scale", 5));
            o = agent.InvokeMethod(Agent.Instance, Fixture.Target, Fixture.DerivedTarget, t, "Scale", null,
                                   new object[] { 5 }, null);
            Assert.Equal(Code.BadArgument, o.Code);

            int ok;
            Assert.True(agent.IsDownCastOK(d, Fixture.Target, Fixture.BridgeTarget, out ok).Ok);
            Assert.Equal(1, ok);
            Assert.True(agent.IsDownCastOK(t, null, "string", out ok).Ok);
            Assert.Equal(0, ok);
            agent.Free(t);
            agent.Free(d);
        }

        [Fact]
        public unsafe void ConversionsBothWays()
        {
            int value = 5;
            short int32 = Kind.Int32;
            int h;
            Assert.True(agent.ConvertToTrelType(&value, &int32, "long", out h).Ok);
            Assert.Equal("System.Int64:5", agent.CallStatic(Fixture.Target, Fixture.BridgeTarget, "KindOf", null,
                                                            new Obj(h)));

            double d = 0;
            short dbl = Kind.Double;
            Assert.True(agent.ConvertToVelkType(&h, &d, &dbl, true).Ok);  // and gives the handle up
            Assert.Equal(5.0, d);
            Assert.Equal(Code.InvalidHandle, agent.FreeInstance(h).Code);

            value = 300;
            Outcome o = agent.ConvertToTrelType(&value, &int32, "byte", out h);
            Assert.Equal(Code.ConversionFailed, o.Code);
            Assert.Equal(-1, h);  // a failure writes nothing
        }

        [Fact]
        public void ArraysWrittenAndGivenBack()
        {
            Block range = (Block)agent.CallStatic(Fixture.Target, Fixture.ValueTarget, "Range", null, 4);
            Assert.Equal(Kind.Int32, Marshal.ReadInt32(range.Address, 0));
            Assert.Equal(4, Marshal.ReadInt32(range.Address, 4));
            IntPtr items = Marshal.ReadIntPtr(range.Address, 8);
            for (int i = 0; i < 4; i++) Assert.Equal(i, Marshal.ReadInt32(items, 4 * i));
            Assert.Equal(1, agent.LiveArrays());
            Assert.True(agent.FreeArray(range.Address).Ok);
            Outcome again = agent.FreeArray(range.Address);
            Assert.Equal(Code.BadArgument, again.Code);

            // Object elements are handles that go with their block.
            int live = agent.LiveHandles();
            Block made = (Block)agent.CallStatic(Fixture.Target, Fixture.ValueTarget, "Made", null, 3);
            Assert.Equal(live + 2, agent.LiveHandles());
            Assert.True(agent.FreeArray(made.Address).Ok);
            Assert.Equal(live, agent.LiveHandles());
        }

        [Fact]
        public void RepeatedCallsGoThroughACompiledMethod()
        {
            long before = agent.CompiledCalls();
            for (int i = 0; i < 40; i++)
                Assert.Equal(i + 1, agent.CallStatic(Fixture.Target, Fixture.BridgeTarget, "Add",
                                                     new[] { "int", "int" }, i, 1));
            Assert.True(agent.CompiledCalls() - before >= 20, "compiled calls: " + (agent.CompiledCalls() - before));
            // The compiled method reports the target's throw as reflection does.
            for (int i = 0; i < 20; i++)
            {
                Outcome o = agent.InvokeMethod(Agent.Static, Fixture.Target, Fixture.BridgeTarget, 0, "Fail",
                                               new[] { "string" }, new object[] { "boom " + i }, null);
                Assert.Equal(Code.TargetThrew, o.Code);
                Assert.Equal("boom " + i, o.Text);
            }
        }

        public static TheoryData<string, string, string, object[], int, string> Failures()
        {
            string t = Fixture.Target;
            return new TheoryData<string, string, string, object[], int, string>
            {
                { "/nowhere/Missing.dll", "X", "M", new object[0], Code.AssemblyNotLoaded,
                  "assembly '/nowhere/Missing.dll' could not be loaded" },
                { t, "Capstan.Fixtures.Nothing", "M", new object[0], Code.TypeNotFound, null },
                { t, Fixture.BridgeTarget, "NoSuchMethod", new object[0], Code.MemberNotFound, null },
                { t, Fixture.BridgeTarget, "Add", new object[] { true, true }, Code.NoMatchingOverload, null },
                { t, Fixture.BridgeTarget, "Fail", new object[] { "from the target" }, Code.TargetThrew,
                  "from the target" },
                { t, Fixture.BridgeTarget, "Length", new object[] { 3 }, Code.NoMatchingOverload, null },
                { t, Fixture.BridgeTarget, "KindOf", new object[] { new Obj(int.MaxValue - 5) }, Code.InvalidHandle,
                  "invalid object handle " + (int.MaxValue - 5) },
            };
        }

        [Theory]
        [MemberData(nameof(Failures))]
        public void FailuresGiveTheirCodesAndTexts(string asm, string cls, string name, object[] args, int code,
                                                   string text)
        {
            HalyardValue[] outs = new HalyardValue[1 + args.Length];
            for (int i = 0; i < outs.Length; i++) outs[i].Kind = 99;
            Outcome o = agent.InvokeMethod(Agent.Static, asm, cls, 0, name, null, args, outs);
            Assert.Equal(code, o.Code);
            Assert.False(string.IsNullOrEmpty(o.Text));
            if (text != null) Assert.Equal(text, o.Text);
            foreach (HalyardValue v in outs) Assert.Equal(99, v.Kind);  // nothing written
        }

        [Fact]
        public void ArgumentsTheAgentRefuses()
        {
            Outcome o = agent.InvokeMethod(5, null, "System.Math", 0, "Max", null, new object[0], null);
            Assert.Equal(Code.BadArgument, o.Code);
            Assert.Equal("invokeType 5 is neither 0 (instance) nor 1 (static)", o.Text);

            o = agent.InvokeMethod(Agent.Instance, null, null, 0, "ToString", null, new object[0], null);
            Assert.Equal(Code.InvalidHandle, o.Code);

            int h;
            o = agent.CreateInstance(Fixture.Target, "Capstan.Fixtures.AbstractTarget", new object[0], out h);
            Assert.Equal(Code.MemberNotFound, o.Code);
            Assert.Equal(-1, h);

            HalyardValue v = default;
            o = agent.InvokeProperty(Agent.Static, Fixture.Target, Fixture.BridgeTarget, 0, "Failing", ref v, true);
            Assert.Equal(Code.MemberNotFound, o.Code);  // an instance property asked as static

            int t = agent.New(Fixture.Target, Fixture.BridgeTarget);
            o = agent.InvokeProperty(Agent.Instance, null, null, t, "Failing", ref v, true);
            Assert.Equal(Code.TargetThrew, o.Code);
            Assert.Equal("property failure", o.Text);
            o = agent.InvokeProperty(Agent.Instance, null, null, t, "Guarded", ref v, false);
            Assert.Equal(Code.AccessDenied, o.Code);
            agent.Free(t);
            Assert.Equal(Code.InvalidHandle, agent.FreeInstance(t).Code);
            Assert.Equal(Code.InvalidHandle, agent.FreeInstance(0).Code);

            // Malformed UTF-8 is refused, never altered.
            unsafe
            {
                byte* bad = stackalloc byte[] { 0x4D, 0xC3, 0x28, 0x78, 0 };
                o = agent.InvokeStaticRaw((IntPtr)bad);
                Assert.Equal(Code.BadArgument, o.Code);
                Assert.Contains("UTF-8", o.Text);
            }
        }

        [Fact]
        public void AHandleThatIsNoAgentIsRefusedWithoutAThrow()
        {
            GCHandle other = GCHandle.Alloc("not an agent");
            try
            {
                Agent wrong = new Agent(Entries.Default, GCHandle.ToIntPtr(other));
                Outcome o = wrong.FreeInstance(1);
                Assert.Equal(Code.BadArgument, o.Code);
                Assert.Equal("the handle given is no agent of this context", o.Text);
                Assert.Equal(-1, wrong.LiveHandles());
                Agent none = new Agent(Entries.Default, IntPtr.Zero);
                Assert.Equal(Code.BadArgument, none.Init(3).Code);
            }
            finally
            {
                other.Free();
            }
        }
    }
}
