// The handler that the library subscribes to its domain's AssemblyResolve event. The
// run time needs a managed method as the delegate's target; the decision itself is
// made natively (sibling_resolution.cpp).
using System;
using System.Reflection;
using System.Runtime.CompilerServices;

public class Capstan
{
    public Capstan() { }

    public static Assembly MyResolveEventHandler(object sender, ResolveEventArgs args)
    {
        return Resolve(args.Name);
    }

    [MethodImpl(MethodImplOptions.InternalCall)]
    static extern Assembly Resolve(string name);
}
