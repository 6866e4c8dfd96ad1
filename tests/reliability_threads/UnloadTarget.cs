// Calls that stay inside their domain for a while, in the ways a domain being unloaded
// can find a thread: waiting, computing, in native code, in a finally block, and
// calling back out. Every one ends by itself after `ms` milliseconds.
using System;
using System.Diagnostics;
using System.Runtime.InteropServices;
using System.Threading;

namespace Capstan.Fixtures.Unload
{
    public static class Linger
    {
        [DllImport("libc", EntryPoint = "usleep")]
        private static extern int usleep(uint microseconds);

        // Counts calls that ran to their end, so a test can tell a finished call from
        // one that was cut short.
        private static int finished;

        public static int Finished()
        {
            return finished;
        }

        public static int Sleep(int ms)
        {
            Thread.Sleep(ms);
            return Interlocked.Increment(ref finished);
        }

        public static int Spin(int ms)
        {
            Stopwatch watch = Stopwatch.StartNew();
            long sum = 0;
            while (watch.ElapsedMilliseconds < ms) sum += watch.ElapsedTicks & 1;
            return Interlocked.Increment(ref finished) + (int)(sum & 0);
        }

        public static int Native(int ms)
        {
            usleep((uint)ms * 1000u);
            return Interlocked.Increment(ref finished);
        }

        public static int InFinally(int ms)
        {
            try
            {
            }
            finally
            {
                Thread.Sleep(ms);
            }
            return Interlocked.Increment(ref finished);
        }

        // Waits on a lock held by nobody but the run time's own timer: plain managed
        // waiting of another kind.
        public static int Wait(int ms)
        {
            using (ManualResetEvent never = new ManualResetEvent(false))
            {
                never.WaitOne(ms);
            }
            return Interlocked.Increment(ref finished);
        }

        public static string DomainName()
        {
            return AppDomain.CurrentDomain.FriendlyName;
        }
    }

    // An object whose methods take their time, reached from other domains as a proxy.
    public class Slow : MarshalByRefObject
    {
        public int Calls;

        public int Step(int ms)
        {
            Thread.Sleep(ms);
            return ++Calls;
        }

        public override object InitializeLifetimeService()
        {
            return null;
        }
    }
}
