// Where the agent lives, and the little that differs with it: an application domain on
// Mono, reached across by remoting; a load context on .NET, where every agent shares one
// heap and is called directly, so no object there is ever a proxy.
using System;
using System.Reflection;
#if NET
using System.Runtime.Loader;
#else
using System.Runtime.Remoting;
#endif

namespace Halyard
{
    internal static class Home
    {
#if NET
        // The context this copy of the agent was loaded into: the default one for the
        // library's own agent, a panel's for an agent of a created context.
        internal static readonly AssemblyLoadContext Context =
            AssemblyLoadContext.GetLoadContext(typeof(Home).Assembly) ?? AssemblyLoadContext.Default;

        public static bool IsDefault
        {
            get { return Context == AssemblyLoadContext.Default; }
        }

        public static bool IsProxy(object o)
        {
            return false;
        }

        // Whether what the agent learns of a type may be kept: not for a type of another
        // context that can be unloaded (an object handed here from a panel), whose context
        // a cache here would hold for ever.
        public static bool Keeps(Type t)
        {
            return !t.IsCollectible || AssemblyLoadContext.GetLoadContext(t.Assembly) == Context;
        }

        // The assemblies whose types a name without an assembly may mean: the context's
        // own, then the default context's, which a created context falls back on.
        public static Assembly[] Assemblies()
        {
            if (IsDefault) return AsArray(AssemblyLoadContext.Default.Assemblies);
            System.Collections.Generic.List<Assembly> all =
                new System.Collections.Generic.List<Assembly>(Context.Assemblies);
            all.AddRange(AssemblyLoadContext.Default.Assemblies);
            return all.ToArray();
        }

        private static Assembly[] AsArray(System.Collections.Generic.IEnumerable<Assembly> assemblies)
        {
            return new System.Collections.Generic.List<Assembly>(assemblies).ToArray();
        }
#else
        public static bool IsDefault
        {
            get { return AppDomain.CurrentDomain.IsDefaultAppDomain(); }
        }

        public static bool IsProxy(object o)
        {
            return o is MarshalByRefObject && RemotingServices.IsTransparentProxy(o);
        }

        public static Assembly[] Assemblies()
        {
            return AppDomain.CurrentDomain.GetAssemblies();
        }

        // An object of another domain arrives as a proxy: its types are this domain's.
        public static bool Keeps(Type t)
        {
            return true;
        }
#endif
    }
}
