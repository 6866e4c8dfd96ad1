// An agent in a load context of its own, as the library makes one for a panel: its own
// copy of the agent's assembly, reached through that copy's entry points; objects handed
// to the default agent directly; handle numbers unique across both; and the context gone
// once the agent's handle is given back and it is unloaded.
using System;
using System.Linq;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Runtime.Loader;
using Xunit;

namespace Halyard.Tests
{
    public sealed class AgentInAContext
    {
        private const int PanelId = 7001;

        [MethodImpl(MethodImplOptions.NoInlining)]
        private static WeakReference UseAndUnload(Agent outside)
        {
            AssemblyLoadContext panel = new AssemblyLoadContext("panel", isCollectible: true);
            Agent inside;
            Outcome made = Entries.AgentIn(panel, out inside);
            Assert.True(made.Ok, made.ToString());
            Assembly copy = panel.Assemblies.Single(a => a.GetName().Name == "Halyard");
            Assert.NotSame(typeof(NativeEntry).Assembly, copy);

            using (inside)
            {
                Assert.True(inside.Init(PanelId).Ok);
                Assert.Equal(Code.BadArgument, inside.Init(0).Code);  // 0 is the default context's

                int t = inside.New(Fixture.Target, Fixture.BridgeTarget, 3);
                Assert.Contains(panel.Assemblies, a => a.GetName().Name == "BridgeTarget");
                Assert.Equal(12, inside.Call(t, "Scale", 4));
                for (int i = 0; i < 20; i++) Assert.Equal(i + 2, inside.CallStatic(Fixture.Target, Fixture.BridgeTarget,
                                                                                    "Add", new[] { "int", "int" }, i, 2));
                Assert.True(inside.CompiledCalls() > 0);

                // The default agent takes the object itself: its class is the panel's copy.
                int here;
                Assert.True(outside.GetMarshaledInstance(PanelId, t, out here).Ok);
                Assert.NotEqual(t, here);
                Assert.Equal("BridgeTarget 3", outside.Call(here, "Describe"));
                int ok;
                Assert.True(outside.IsDownCastOK(here, Fixture.Target, Fixture.BridgeTarget, out ok).Ok);
                Assert.Equal(0, ok);

                // One bank of numbers for every copy: neither agent knows the other's handle.
                Assert.Equal(Code.InvalidHandle, outside.FreeInstance(t).Code);
                Assert.Equal(Code.InvalidHandle, inside.FreeInstance(here).Code);

                int back;
                Outcome missing = outside.GetMarshaledInstance(PanelId, int.MaxValue - 1, out back);
                Assert.Equal(Code.InvalidHandle, missing.Code);
                Assert.Equal(-1, back);

                outside.Free(here);
                inside.Free(t);
                Assert.Equal(0, inside.LiveHandles());
            }
            WeakReference gone = new WeakReference(panel);
            panel.Unload();
            return gone;
        }

        [Fact]
        public void AnAgentInTheCallersOwnContextOrNone()
        {
            Agent own;
            Assert.True(Entries.AgentIn((AssemblyLoadContext)null, out own).Ok);
            using (own)
            {
                // The default copy's own entry points, and an agent that works.
                int sb = own.New("System.Private.CoreLib", "System.Text.StringBuilder");
                own.Free(sb);
            }

            GCHandle notAContext = GCHandle.Alloc("text");
            try
            {
                IntPtr written;
                Outcome o = Entries.AgentIn(GCHandle.ToIntPtr(notAContext), out written);
                Assert.Equal(Code.BadArgument, o.Code);
                Assert.Equal("the handle given is no load context", o.Text);
                Assert.Equal(IntPtr.Zero, written);
            }
            finally
            {
                notAContext.Free();
            }
        }

        [Fact]
        public void AContextsAgentWorksAndTheContextUnloads()
        {
            using Agent outside = new Agent(Entries.Default);
            WeakReference gone = UseAndUnload(outside);

            // Unloading took the panel's entry out of the directory.
            int h;
            Outcome o = outside.GetMarshaledInstance(PanelId, 1, out h);
            Assert.Equal(Code.UnknownDomain, o.Code);
            Assert.Equal("no agent is known for domain id " + PanelId, o.Text);

            for (int i = 0; i < 50 && gone.IsAlive; i++)
            {
                GC.Collect();
                GC.WaitForPendingFinalizers();
            }
            Assert.False(gone.IsAlive, "the panel's context is still alive after its agent was given back");
            Assert.Equal(0, outside.LiveHandles());
        }
    }
}
