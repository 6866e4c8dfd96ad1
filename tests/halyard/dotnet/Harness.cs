// Driving the agent on .NET the way the library does: through the function pointers of
// its native entry points, with host values and UTF-8 texts in native memory, and the
// error code and text read back as plain data.
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Runtime.InteropServices;
using Xunit;

namespace Halyard.Tests
{
    public static class Kind
    {
        public const int Empty = 0, Int32 = 1, Double = 2, Boolean = 3, String = 4, Object = 5, Int64 = 6, Array = 7;
    }

    public static class Code
    {
        public const int Unexpected = 1, BadArgument = 2, AssemblyNotLoaded = 3, TypeNotFound = 4,
            MemberNotFound = 5, NoMatchingOverload = 6, ConversionFailed = 7, InvalidHandle = 8, TargetThrew = 9,
            AccessDenied = 10, UnknownDomain = 11;
    }

    [StructLayout(LayoutKind.Explicit, Size = 16)]
    public struct HalyardValue
    {
        [FieldOffset(0)] public int Kind;
        [FieldOffset(4)] public int Reserved;
        [FieldOffset(8)] public int I32;
        [FieldOffset(8)] public long I64;
        [FieldOffset(8)] public double F64;
        [FieldOffset(8)] public IntPtr Ptr;
    }

    // An object handle, as an argument or a result.
    public readonly struct Obj
    {
        public readonly int Handle;
        public Obj(int handle) { Handle = handle; }
        public override string ToString() { return "Obj " + Handle; }
    }

    // A raw array block written by the agent.
    public readonly struct Block
    {
        public readonly IntPtr Address;
        public Block(IntPtr address) { Address = address; }
    }

    public readonly struct Outcome
    {
        public readonly int Code;
        public readonly string Text;
        public Outcome(int code, string text) { Code = code; Text = text; }
        public bool Ok { get { return Code == 0 && Text == null; } }
        public override string ToString() { return Ok ? "ok" : "error " + Code + ": " + Text; }
    }

    // The entry points of one copy of the agent's assembly.
    public sealed unsafe class Entries
    {
        private readonly IntPtr[] table;

        private Entries(delegate* unmanaged<IntPtr*, int, int> entryPoints)
        {
            int n = entryPoints(null, 0);
            table = new IntPtr[n];
            fixed (IntPtr* p = table) Assert.Equal(n, entryPoints(p, n));
        }

        private Entries(IntPtr[] table)
        {
            this.table = table;
        }

        public int Count { get { return table.Length; } }
        public IntPtr this[int slot] { get { return table[slot]; } }

        // The copy the tests reference, in the default context: the library's own.
        public static readonly Entries Default = new Entries(&NativeEntry.EntryPoints);

        // A new agent in `context` (null: the default copy's own), made through the
        // default copy's CreateAgentInContext, with the entry points it wrote.
        public static Outcome AgentIn(System.Runtime.Loader.AssemblyLoadContext context, out Agent agent)
        {
            GCHandle held = context == null ? default : GCHandle.Alloc(context);
            try
            {
                IntPtr[] t = new IntPtr[NativeEntry.SlotCount];
                IntPtr h = (IntPtr)(-1), text = IntPtr.Zero;
                int code;
                fixed (IntPtr* p = t)
                    code = ((delegate* unmanaged<IntPtr, IntPtr*, int, IntPtr*, IntPtr*, int>)
                        Default[NativeEntry.CreateAgentInContextSlot])(
                            context == null ? IntPtr.Zero : GCHandle.ToIntPtr(held), p, t.Length, &h, &text);
                Entries entries = new Entries(t);
                agent = code == 0 ? new Agent(entries, h) : null;
                return Agent.Done(entries, code, text);
            }
            finally
            {
                if (held.IsAllocated) held.Free();
            }
        }

        // The same with a handle that is not of a context.
        public static Outcome AgentIn(IntPtr notAContext, out IntPtr written)
        {
            IntPtr[] t = new IntPtr[NativeEntry.SlotCount];
            IntPtr h = (IntPtr)(-1), text = IntPtr.Zero;
            int code;
            fixed (IntPtr* p = t)
                code = ((delegate* unmanaged<IntPtr, IntPtr*, int, IntPtr*, IntPtr*, int>)
                    Default[NativeEntry.CreateAgentInContextSlot])(notAContext, p, t.Length, &h, &text);
            written = h;
            return Agent.Done(Default, code, text);
        }
    }

    // UTF-8 texts and pointer arrays in native memory, released together.
    public sealed class NativeScope : IDisposable
    {
        private readonly List<IntPtr> blocks = new List<IntPtr>();

        public IntPtr Text(string s)
        {
            if (s == null) return IntPtr.Zero;
            IntPtr p = Marshal.StringToCoTaskMemUTF8(s);
            blocks.Add(p);
            return p;
        }

        public IntPtr Alloc(int bytes)
        {
            IntPtr p = Marshal.AllocHGlobal(Math.Max(bytes, 1));
            blocks.Add(p);
            return p;
        }

        public IntPtr Texts(string[] texts)
        {
            if (texts == null) return IntPtr.Zero;
            IntPtr p = Alloc(IntPtr.Size * texts.Length);
            for (int i = 0; i < texts.Length; i++) Marshal.WriteIntPtr(p, i * IntPtr.Size, Text(texts[i]));
            return p;
        }

        public HalyardValue Value(object v)
        {
            HalyardValue h = default;
            switch (v)
            {
                case null: h.Kind = Kind.Empty; break;
                case int i: h.Kind = Kind.Int32; h.I32 = i; break;
                case long l: h.Kind = Kind.Int64; h.I64 = l; break;
                case double d: h.Kind = Kind.Double; h.F64 = d; break;
                case bool b: h.Kind = Kind.Boolean; h.I32 = b ? 1 : 0; break;
                case string s: h.Kind = Kind.String; h.Ptr = Text(s); break;
                case Obj o: h.Kind = Kind.Object; h.I32 = o.Handle; break;
                case HalyardValue raw: h = raw; break;
                default: throw new ArgumentException("no host kind for " + v.GetType());
            }
            return h;
        }

        public IntPtr Values(object[] values, int count)
        {
            IntPtr p = Alloc(16 * count);
            for (int i = 0; i < count; i++)
            {
                HalyardValue h = values != null && i < values.Length ? Value(values[i]) : default;
                Marshal.StructureToPtr(h, p + 16 * i, false);
            }
            return p;
        }

        public void Dispose()
        {
            foreach (IntPtr p in blocks) Marshal.FreeHGlobal(p);
            blocks.Clear();
        }
    }

    // One agent, reached only through an Entries table and its GCHandle.
    public sealed unsafe class Agent : IDisposable
    {
        public const int Instance = 0, Static = 1;

        private readonly Entries e;
        public IntPtr Handle { get; private set; }

        public Agent(Entries entries)
        {
            e = entries;
            IntPtr h = IntPtr.Zero, text = IntPtr.Zero;
            int code = ((delegate* unmanaged<IntPtr*, IntPtr*, int>)e[NativeEntry.CreateAgentSlot])(&h, &text);
            Outcome o = Done(code, text);
            Assert.True(o.Ok, o.ToString());
            Assert.NotEqual(IntPtr.Zero, h);
            Handle = h;
        }

        // An agent behind an arbitrary handle, to see what the entry points make of it.
        public Agent(Entries entries, IntPtr handle)
        {
            e = entries;
            Handle = handle;
        }

        public void Dispose()
        {
            if (Handle == IntPtr.Zero) return;
            Assert.Equal(0, ((delegate* unmanaged<IntPtr, int>)e[NativeEntry.FreeHandleSlot])(Handle));
            Handle = IntPtr.Zero;
        }

        private Outcome Done(int code, IntPtr text)
        {
            return Done(e, code, text);
        }

        internal static Outcome Done(Entries e, int code, IntPtr text)
        {
            string s = null;
            if (text != IntPtr.Zero)
            {
                s = Marshal.PtrToStringBSTR(text);
                ((delegate* unmanaged<IntPtr, void>)e[NativeEntry.FreeTextSlot])(text);
            }
            return new Outcome(code, s);
        }

        public Outcome Init(int domainId)
        {
            IntPtr text;
            int code = ((delegate* unmanaged<IntPtr, int, IntPtr*, int>)e[NativeEntry.InitSlot])(Handle, domainId, &text);
            return Done(code, text);
        }

        public Outcome CreateInstance(string asm, string cls, object[] args, out int instance, HalyardValue[] outs = null)
        {
            using NativeScope n = new NativeScope();
            int count = args == null ? 0 : args.Length;
            IntPtr outp = Outs(n, outs, 1 + count);
            int h = -1;
            IntPtr text;
            int code = ((delegate* unmanaged<IntPtr, IntPtr, IntPtr, int, IntPtr, IntPtr, IntPtr, IntPtr*, int>)
                e[NativeEntry.CreateInstanceSlot])(Handle, n.Text(asm), n.Text(cls), count, n.Values(args, count), outp,
                                                   (IntPtr)(&h), &text);
            ReadOuts(outp, outs, 1 + count);
            instance = h;
            return Done(code, text);
        }

        public Outcome InvokeMethod(int invokeType, string asm, string cls, int obj, string name, string[] types,
                                    object[] args, HalyardValue[] outs)
        {
            using NativeScope n = new NativeScope();
            int count = args == null ? 0 : args.Length;
            IntPtr outp = Outs(n, outs, 1 + count);
            IntPtr text;
            int code = ((delegate* unmanaged<IntPtr, int, IntPtr, IntPtr, int, IntPtr, int, IntPtr, IntPtr, IntPtr, IntPtr*, int>)
                e[NativeEntry.InvokeMethodSlot])(Handle, invokeType, n.Text(asm), n.Text(cls), obj, n.Text(name), count,
                                                 n.Texts(types), n.Values(args, count), outp, &text);
            ReadOuts(outp, outs, 1 + count);
            return Done(code, text);
        }

        // System.Math's method of a raw name, without arguments.
        public Outcome InvokeStaticRaw(IntPtr name)
        {
            using NativeScope n = new NativeScope();
            IntPtr text;
            int code = ((delegate* unmanaged<IntPtr, int, IntPtr, IntPtr, int, IntPtr, int, IntPtr, IntPtr, IntPtr, IntPtr*, int>)
                e[NativeEntry.InvokeMethodSlot])(Handle, Static, IntPtr.Zero, n.Text("System.Math"), 0, name, 0,
                                                 IntPtr.Zero, IntPtr.Zero, IntPtr.Zero, &text);
            return Done(code, text);
        }

        public Outcome InvokeProperty(int invokeType, string asm, string cls, int obj, string prop, ref HalyardValue v,
                                      bool get, string propType = null)
        {
            using NativeScope n = new NativeScope();
            IntPtr text;
            HalyardValue local = v;
            int code = ((delegate* unmanaged<IntPtr, int, IntPtr, IntPtr, int, IntPtr, IntPtr, IntPtr, int, IntPtr*, int>)
                e[NativeEntry.InvokePropertySlot])(Handle, invokeType, n.Text(asm), n.Text(cls), obj, n.Text(prop),
                                                   (IntPtr)(&local), n.Text(propType), get ? 1 : 0, &text);
            v = local;
            return Done(code, text);
        }

        public Outcome GetSetField(int invokeType, string asm, string cls, int obj, string field, ref HalyardValue v,
                                   bool get)
        {
            using NativeScope n = new NativeScope();
            IntPtr text;
            HalyardValue local = v;
            int code = ((delegate* unmanaged<IntPtr, int, IntPtr, IntPtr, int, IntPtr, IntPtr, int, IntPtr*, int>)
                e[NativeEntry.GetSetFieldSlot])(Handle, invokeType, n.Text(asm), n.Text(cls), obj, n.Text(field),
                                                (IntPtr)(&local), get ? 1 : 0, &text);
            v = local;
            return Done(code, text);
        }

        // The host value at `data` (of the descriptor's kind) as an object of `typeName`.
        public Outcome ConvertToTrelType(void* data, short* td, string typeName, out int handle)
        {
            using NativeScope n = new NativeScope();
            int h = -1;
            IntPtr text;
            int code = ((delegate* unmanaged<IntPtr, IntPtr, IntPtr, IntPtr, IntPtr, IntPtr*, int>)
                e[NativeEntry.ConvertToTrelTypeSlot])(Handle, (IntPtr)data, (IntPtr)td, n.Text(typeName), (IntPtr)(&h),
                                                      &text);
            handle = h;
            return Done(code, text);
        }

        public Outcome ConvertToVelkType(int* handle, void* data, short* td, bool free)
        {
            IntPtr text;
            int code = ((delegate* unmanaged<IntPtr, IntPtr, IntPtr, IntPtr, int, int, IntPtr*, int>)
                e[NativeEntry.ConvertToVelkTypeSlot])(Handle, (IntPtr)handle, (IntPtr)data, (IntPtr)td, free ? 1 : 0, 0,
                                                      &text);
            return Done(code, text);
        }

        public Outcome IsDownCastOK(int obj, string asm, string type, out int ok)
        {
            using NativeScope n = new NativeScope();
            int r = -1;
            IntPtr text;
            int code = ((delegate* unmanaged<IntPtr, int, IntPtr, IntPtr, IntPtr, IntPtr*, int>)
                e[NativeEntry.IsDownCastOKSlot])(Handle, obj, n.Text(asm), n.Text(type), (IntPtr)(&r), &text);
            ok = r;
            return Done(code, text);
        }

        public Outcome GetMarshaledInstance(int domainId, int instance, out int marshaled)
        {
            int r = -1;
            IntPtr text;
            int code = ((delegate* unmanaged<IntPtr, int, int, IntPtr, IntPtr*, int>)
                e[NativeEntry.GetMarshaledInstanceSlot])(Handle, domainId, instance, (IntPtr)(&r), &text);
            marshaled = r;
            return Done(code, text);
        }

        public Outcome FreeInstance(int instance)
        {
            IntPtr text;
            int code = ((delegate* unmanaged<IntPtr, int, IntPtr*, int>)e[NativeEntry.FreeInstanceSlot])(Handle, instance,
                                                                                                       &text);
            return Done(code, text);
        }

        public Outcome FreeArray(IntPtr array)
        {
            IntPtr text;
            int code = ((delegate* unmanaged<IntPtr, IntPtr, IntPtr*, int>)e[NativeEntry.FreeArraySlot])(Handle, array,
                                                                                                       &text);
            return Done(code, text);
        }

        public int LiveHandles()
        {
            return ((delegate* unmanaged<IntPtr, int>)e[NativeEntry.LiveHandlesSlot])(Handle);
        }

        public int LiveArrays()
        {
            return ((delegate* unmanaged<IntPtr, int>)e[NativeEntry.LiveArraysSlot])(Handle);
        }

        public long CompiledCalls()
        {
            return ((delegate* unmanaged<IntPtr, long>)e[NativeEntry.CompiledCallsSlot])(Handle);
        }

        // The out array as the caller filled it, so that a test sees what was written.
        private static IntPtr Outs(NativeScope n, HalyardValue[] outs, int count)
        {
            if (outs == null) return IntPtr.Zero;
            IntPtr p = n.Alloc(16 * count);
            for (int i = 0; i < count; i++)
                Marshal.StructureToPtr(i < outs.Length ? outs[i] : default(HalyardValue), p + 16 * i, false);
            return p;
        }

        private static void ReadOuts(IntPtr outp, HalyardValue[] outs, int count)
        {
            if (outs == null) return;
            for (int i = 0; i < count && i < outs.Length; i++) outs[i] = Marshal.PtrToStructure<HalyardValue>(outp + 16 * i);
        }

        // Conveniences for the common shapes of call; each asserts success.

        public object Read(HalyardValue v)
        {
            switch (v.Kind)
            {
                case Kind.Empty: return null;
                case Kind.Int32: return v.I32;
                case Kind.Int64: return v.I64;
                case Kind.Double: return v.F64;
                case Kind.Boolean: return v.I32 != 0;
                case Kind.Object: return new Obj(v.I32);
                case Kind.Array: return new Block(v.Ptr);
                case Kind.String:
                    if (v.Ptr == IntPtr.Zero) return null;
                    string s = Marshal.PtrToStringUTF8(v.Ptr);
                    Marshal.FreeHGlobal(v.Ptr);  // the host's, released with free()
                    return s;
                default: throw new InvalidOperationException("kind " + v.Kind);
            }
        }

        public object Call(int obj, string name, params object[] args)
        {
            HalyardValue[] outs = new HalyardValue[1 + args.Length];
            Outcome o = InvokeMethod(Instance, null, null, obj, name, null, args, outs);
            Assert.True(o.Ok, name + ": " + o);
            return Read(outs[0]);
        }

        public object CallStatic(string asm, string cls, string name, string[] types, params object[] args)
        {
            HalyardValue[] outs = new HalyardValue[1 + args.Length];
            Outcome o = InvokeMethod(Static, asm, cls, 0, name, types, args, outs);
            Assert.True(o.Ok, name + ": " + o);
            return Read(outs[0]);
        }

        public int New(string asm, string cls, params object[] args)
        {
            int h;
            Outcome o = CreateInstance(asm, cls, args, out h);
            Assert.True(o.Ok, cls + ": " + o);
            Assert.True(h > 0);
            return h;
        }

        public object Get(int obj, string prop)
        {
            HalyardValue v = default;
            Outcome o = InvokeProperty(Instance, null, null, obj, prop, ref v, true);
            Assert.True(o.Ok, prop + ": " + o);
            return Read(v);
        }

        public object Field(int obj, string field)
        {
            HalyardValue v = default;
            Outcome o = GetSetField(Instance, null, null, obj, field, ref v, true);
            Assert.True(o.Ok, field + ": " + o);
            return Read(v);
        }

        public void Free(int obj)
        {
            Outcome o = FreeInstance(obj);
            Assert.True(o.Ok, "free " + obj + ": " + o);
        }
    }

    public static class Fixture
    {
        public static readonly string Target = System.IO.Path.Combine(AppContext.BaseDirectory, "BridgeTarget.dll");
        public const string BridgeTarget = "Capstan.Fixtures.BridgeTarget";
        public const string DerivedTarget = "Capstan.Fixtures.DerivedTarget";
        public const string ValueTarget = "Capstan.Fixtures.ValueTarget";
    }
}
