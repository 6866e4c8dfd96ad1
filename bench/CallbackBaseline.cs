// The C# side of the callback benchmarks, timed inside the run time: a loop invoking a
// delegate (the host's, or a C# lambda beside it), and List<int>.Sort of the same data
// with a given comparison or with a C# lambda. One bridge call starts each measurement,
// so that the bridge's own call is not part of what is timed.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Runtime.CompilerServices;

namespace CapstanBench
{
    public static class CallbackRuns
    {
        static readonly Comparison<int> Lambda = (a, b) => a.CompareTo(b);
        static readonly List<int> Numbers = new List<int>();

        // What the last loop's invocations answered, summed: read by the host to check
        // that every invocation reached the function it meant.
        public static long LastSum;

        [MethodImpl(MethodImplOptions.NoInlining)]
        static long Loop(Comparison<int> f, int n)
        {
            long sum = 0;
            for (int i = 0; i < n; i++) sum += f(i, n - i);
            return sum;
        }

        static double Time(Comparison<int> f, int n)
        {
            Stopwatch clock = Stopwatch.StartNew();
            LastSum = Loop(f, n);
            clock.Stop();
            return clock.Elapsed.TotalSeconds;
        }

        // Seconds taken by n invocations of f.
        public static double HostTrips(Comparison<int> f, int n) { return Time(f, n); }
        public static double LambdaTrips(int n) { return Time(Lambda, n); }

        // The same n numbers on both run times and on every call: a fixed linear
        // congruential sequence, with repeats.
        static void Refill(int n)
        {
            Numbers.Clear();
            uint x = 12345;
            for (int i = 0; i < n; i++)
            {
                x = x * 1664525u + 1013904223u;
                Numbers.Add((int)(x >> 8) % 1000000 - 500000);
            }
        }

        // Seconds taken by sorting the n numbers with f; negative when the list did not
        // come out in order.
        static double SortTime(Comparison<int> f, int n)
        {
            Refill(n);
            Stopwatch clock = Stopwatch.StartNew();
            Numbers.Sort(f);
            clock.Stop();
            for (int i = 1; i < Numbers.Count; i++)
                if (Numbers[i - 1] > Numbers[i]) return -1;
            return clock.Elapsed.TotalSeconds;
        }

        public static double HostSort(Comparison<int> f, int n) { return SortTime(f, n); }
        public static double LambdaSort(int n) { return SortTime(Lambda, n); }
    }
}
