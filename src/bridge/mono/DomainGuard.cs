// Watches a created domain that the library calls into directly: before the domain is
// unloaded, the library ends its own use of it, or refuses the unload while it cannot
// (direct_agent.h), and the domain's timers are quieted. The run time needs a managed
// handler for that; the library's own part is native.
using System;
using System.Collections;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Threading;

internal static class DomainGuard
{
    // Subscribes the handler in the current domain.
    internal static void Watch()
    {
        AppDomain.CurrentDomain.DomainUnload += OnUnload;
    }

    // The run time takes back an unload that a handler refuses with an exception, and
    // hands the exception to whoever called AppDomain.Unload.
    private static void OnUnload(object sender, EventArgs e)
    {
        switch (Unloading())
        {
            case 1:
                throw new CannotUnloadAppDomainException(
                    "the domain cannot be unloaded from inside a call into it from the host");
            case 2:
                throw new CannotUnloadAppDomainException(
                    "the domain cannot be unloaded while the host's calls into it are under way");
        }
        QuietTimers();
    }

    // The domain's timers run on a scheduler thread of the domain, which sorts its list
    // of timers after every change. The unload aborts that thread, and an abort that lands
    // in the sort ends the process: the sort wraps it in an InvalidOperationException that
    // nothing catches. Emptied under the scheduler's own lock (the one its sort holds), the
    // list leaves it nothing to sort; the domain's timers end with the domain anyway.
    // Nothing here may stop the unload.
    private static void QuietTimers()
    {
        try
        {
            const BindingFlags own = BindingFlags.NonPublic | BindingFlags.Instance;
            Type scheduler = typeof(Timer).GetNestedType("Scheduler", BindingFlags.NonPublic);
            if (scheduler == null) return;
            FieldInfo instance = scheduler.GetField("instance", BindingFlags.NonPublic | BindingFlags.Static);
            FieldInfo list = scheduler.GetField("list", own);
            FieldInfo resort = scheduler.GetField("needReSort", own);
            object running = instance != null ? instance.GetValue(null) : null;
            if (running == null || list == null || resort == null) return;
            lock (running)
            {
                IList timers = list.GetValue(running) as IList;
                if (timers != null) timers.Clear();
                resort.SetValue(running, false);
            }
        }
        catch (Exception)
        {
        }
    }

    // 0: the domain may go; 1: the calling thread is inside a call into it; 2: other
    // calls into it did not end in time.
    [MethodImpl(MethodImplOptions.InternalCall)]
    private static extern int Unloading();
}
