// The baseline's walk as a function pointer for native code (hostfxr's
// get_function_pointer), on .NET.
using System;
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
    }
}
