// The run time's own deadlock, without the library: in a fresh domain, one thread asks
// a culture for its CompareInfo while another makes a culture-aware string comparison,
// both for the first time. CultureInfo.CompareInfo locks the culture and then needs
// CompareInfo's type initializer; the comparison starts that initializer, which asks
// the same culture for its CompareInfo and waits for the lock. Neither thread ever goes
// on. Not a test of the suite (it shows a fault of the run time, which the library keeps
// clear of: platform/dotnet/globalization.h); built so that it can be run, many times:
//   for i in $(seq 100); do mono build/tests/bin/compare_info_deadlock.exe; done
// Each run prints nothing, or "HANG" and exits 3. With "settle", the type initializer
// runs first on one thread, as the library makes it do, and no run hangs.
using System;
using System.Globalization;
using System.Runtime.CompilerServices;
using System.Threading;

internal static class CompareInfoDeadlock
{
    private static int Main(string[] args)
    {
        if (args.Length > 0 && args[0] == "settle")
            RuntimeHelpers.RunClassConstructor(typeof(CompareInfo).TypeHandle);
        ManualResetEvent go = new ManualResetEvent(false);
        Thread culture = new Thread(() =>
        {
            go.WaitOne();
            GC.KeepAlive(CultureInfo.CurrentCulture.CompareInfo);
        });
        Thread comparison = new Thread(() =>
        {
            go.WaitOne();
            GC.KeepAlive("abc".StartsWith("a", StringComparison.CurrentCulture));
        });
        culture.IsBackground = true;
        comparison.IsBackground = true;
        culture.Start();
        comparison.Start();
        Thread.Sleep(5);
        go.Set();
        if (culture.Join(10000) && comparison.Join(10000)) return 0;
        Console.WriteLine("HANG");
        return 3;
    }
}
