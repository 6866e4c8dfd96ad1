// Watches a created domain that the library calls into directly: before the domain is
// unloaded, the library ends its own use of it, or refuses the unload while it cannot
// (direct_agent.h). The run time needs a managed handler for that; the work is native.
using System;
using System.Runtime.CompilerServices;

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
    }

    // 0: the domain may go; 1: the calling thread is inside a call into it; 2: other
    // calls into it did not end in time.
    [MethodImpl(MethodImplOptions.InternalCall)]
    private static extern int Unloading();
}
