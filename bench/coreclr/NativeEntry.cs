// The baseline's walk as a function pointer for native code (hostfxr's
// get_function_pointer), on .NET.
using System;
using System.Reflection;
using System.Runtime.InteropServices;

namespace CapstanBench
{
    public static unsafe class NativeEntry
    {
        // The walk's checksum; 0 when it failed.
        [UnmanagedCallersOnly]
        public static long Walk(byte* name, byte* path)
        {
            try
            {
                return CatalogueWalk.Walk(Marshal.PtrToStringUTF8((IntPtr)name),
                                          path == null ? null : Marshal.PtrToStringUTF8((IntPtr)path));
            }
            catch
            {
                return 0;
            }
        }

        [UnmanagedCallersOnly]
        public static int BstrsMade() => CatalogueWalk.BstrsMade();

        // n calls of Math.Max(i, 1) by MethodInfo.Invoke with boxing, the method found
        // once; the sum of the results (0 when a call failed).
        [UnmanagedCallersOnly]
        public static long InvokeMax(int n)
        {
            try
            {
                MethodInfo max = typeof(Math).GetMethod("Max", new[] { typeof(int), typeof(int) });
                long sum = 0;
                for (int i = 0; i < n; i++) sum += (int)max.Invoke(null, new object[] { i, 1 });
                return sum;
            }
            catch
            {
                return 0;
            }
        }
    }
}
