// JoinApp <native probe library>: loads the probe, which starts the library's CoreCLR
// side in this process, prints its report, and checks that the library's managed
// assembly landed in this program's default load context.
using System;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Runtime.Loader;

internal static unsafe class Program
{
    private static int Main(string[] args)
    {
        if (args.Length != 1)
        {
            Console.Error.WriteLine("usage: JoinApp <probe library>");
            return 2;
        }
        IntPtr library = NativeLibrary.Load(args[0]);
        var probe = (delegate* unmanaged<byte*, int, int>)NativeLibrary.GetExport(library, "capstan_coreclr_probe");
        byte* buffer = stackalloc byte[2048];
        int rc = probe(buffer, 2048);
        string report = Marshal.PtrToStringUTF8((IntPtr)buffer) ?? "";
        Console.WriteLine(report);
        if (rc != 0) return 1;
        Assembly? own = AppDomain.CurrentDomain.GetAssemblies().FirstOrDefault(a => a.GetName().Name == "Capstan.CoreClr");
        if (own is null)
        {
            Console.WriteLine("Capstan.CoreClr is not among this program's assemblies");
            return 1;
        }
        Console.WriteLine(AssemblyLoadContext.GetLoadContext(own) == AssemblyLoadContext.Default
            ? "default context" : "context " + AssemblyLoadContext.GetLoadContext(own)?.Name);
        return 0;
    }
}
