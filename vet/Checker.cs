// Loads an assembly file with the run time's metadata verifier on and walks it as the
// catalogue would, so that what the verifier checks only when a class is first used is
// checked too. Prints its verdict as the last line on standard output:
//   capstan-vet: admitted
//   capstan-vet: admitted, missing: <a reference that could not be had>
//   capstan-vet: refused: <why>
// The file's own damage refuses it; a reference that is missing or damaged does not: the
// host meets that reference as a load of its own and vets it then. Nor does a type of the
// file that cannot be set up because a type it builds on comes from such a reference.
using System;
using System.IO;
using System.Reflection;
using System.Runtime.InteropServices;

internal static class Checker
{
    private const BindingFlags All = BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Instance
                                     | BindingFlags.Static | BindingFlags.DeclaredOnly;

    [DllImport("__Internal")]
    private static extern void capstan_vet_log_refusals();

    private static string file;
    private static Assembly assembly;
    // The first assembly or type the file references that cannot be had (missing, refused
    // by the verifier, or lacking the type), or null when every one can.
    private static string missing;

    private static int Main(string[] args)
    {
        if (args.Length != 1)
        {
            Console.Error.WriteLine("usage: capstan-vet FILE");
            return 64;
        }
        capstan_vet_log_refusals();
        file = Path.GetFullPath(args[0]);
        try
        {
            assembly = Assembly.LoadFrom(file);
        }
        catch (Exception e)
        {
            return Refuse(e);
        }
        try
        {
            FindMissing();
            Walk();
        }
        catch (Exception e)
        {
            return Refuse(e);
        }
        Console.Out.WriteLine();
        Console.Out.WriteLine(missing == null ? "capstan-vet: admitted"
                                              : "capstan-vet: admitted, missing: " + OneLine(missing));
        return 0;
    }

    private static int Refuse(Exception e)
    {
        Console.Out.WriteLine();
        Console.Out.WriteLine("capstan-vet: refused: " + OneLine(e.GetType().Name + ": " + e.Message));
        return 1;
    }

    private static string OneLine(string s)
    {
        return s.Replace('\r', ' ').Replace('\n', ' ');
    }

    // Whether a failure met during the walk is the file's own: damage the verifier found in
    // it, which it reports as a bad image or a type that cannot load ("FieldSig: Invalid
    // signature"). A failure to find or load another assembly, or a type of another
    // assembly, is what the catalogue reports as a status of its own. Anything else that a
    // sound assembly never raises is taken for damage.
    private static bool OwnFault(Exception e)
    {
        ReflectionTypeLoadException several = e as ReflectionTypeLoadException;
        if (several != null)
        {
            foreach (Exception inner in several.LoaderExceptions)
                if (inner != null && OwnFault(inner)) return true;
            return false;
        }
        if (e is TargetInvocationException && e.InnerException != null) return OwnFault(e.InnerException);
        BadImageFormatException bad = e as BadImageFormatException;
        if (bad != null) return string.IsNullOrEmpty(bad.FileName) || IsSelf(bad.FileName);
        FileNotFoundException notFound = e as FileNotFoundException;
        if (notFound != null) return IsSelf(notFound.FileName);
        FileLoadException notLoaded = e as FileLoadException;
        if (notLoaded != null) return IsSelf(notLoaded.FileName);
        if (e is TypeLoadException) return !AboutAnotherAssembly(e.Message) && !(missing != null && Chained(e.Message));
        return true;
    }

    // The run time's failures of a type that say only that a type it builds on (a field's
    // type, a base class, an interface, a type in a virtual method's signature) could not
    // be set up, not why. With a reference missing they are what that reference leaves
    // behind, in the file's own types that use it: a sound file copied without its
    // dependencies meets them. Damage the verifier finds in the file is reported with its
    // own words ("FieldSig: ...", "Invalid typedef row ...") and still refuses it.
    private static readonly string[] ChainedFailures = {
        "Invalid type ",                                     // ... for instance field T:f
        "VTable setup of type ",                             // ... failed
        "Could not resolve the signature of a virtual method",
        "Cannot initialize parent class",
        "Could not set up parent class",
        "Parent class failed to load",
        "Failed to setup parent interfaces",
    };

    // A chain may nest ("Could not set up parent class, due to: Invalid type ..."): each
    // link must be one of the above, and the last may name the other assembly.
    private static bool Chained(string message)
    {
        if (message == null) return false;
        foreach (string start in ChainedFailures)
        {
            if (!message.StartsWith(start, StringComparison.Ordinal)) continue;
            const string due = " due to: ";
            int at = message.IndexOf(due, StringComparison.Ordinal);
            if (at < 0) return true;
            string cause = message.Substring(at + due.Length);
            return Chained(cause) || AboutAnotherAssembly(cause);
        }
        return false;
    }

    // Whether the file references something that cannot be had: an assembly (or one that
    // it references in turn) that does not load, or a type the assembly named lacks.
    private static void FindMissing()
    {
        var seen = new System.Collections.Generic.HashSet<string>(StringComparer.OrdinalIgnoreCase);
        var pending = new System.Collections.Generic.Queue<Assembly>();
        pending.Enqueue(assembly);
        seen.Add(assembly.GetName().Name);
        while (pending.Count > 0 && missing == null && seen.Count < 1000)
        {
            AssemblyName[] references;
            try
            {
                references = pending.Dequeue().GetReferencedAssemblies();
            }
            catch (Exception e)
            {
                if (OwnFault(e)) throw;
                continue;
            }
            foreach (AssemblyName r in references)
            {
                if (r == null || r.Name == null || !seen.Add(r.Name)) continue;
                try
                {
                    pending.Enqueue(Assembly.Load(r));
                }
                catch (Exception)
                {
                    missing = r.FullName;
                    return;
                }
            }
        }
        // Type references, by token until the table ends.
        Module module = assembly.ManifestModule;
        for (int row = 1; row < 0x1000000 && missing == null; ++row)
        {
            try
            {
                module.ResolveType(0x01000000 | row);
            }
            catch (ArgumentException)
            {
                break;  // past the last row
            }
            catch (Exception e)
            {
                if (e is TypeLoadException || e is FileNotFoundException || e is FileLoadException
                    || e is BadImageFormatException)
                    if (!OwnFault(e)) missing = OneLine(e.Message);
            }
        }
    }

    private static bool AboutAnotherAssembly(string message)
    {
        if (message == null) return false;
        if (message.Contains("Could not load file or assembly")) return true;
        // "... from assembly 'Name, ...'", "(expected class 'T' in assembly 'Name, ...')"
        foreach (string marker in new[] { " from assembly '", " in assembly '" })
        {
            int at = message.IndexOf(marker, StringComparison.Ordinal);
            if (at < 0) continue;
            int start = at + marker.Length;
            int end = message.IndexOfAny(new[] { '\'', ',' }, start);
            string named = end < 0 ? message.Substring(start) : message.Substring(start, end - start);
            if (!IsSelf(named)) return true;
        }
        return false;
    }

    // Whether an assembly named in a failure (a display name or a file) is this one.
    private static bool IsSelf(string named)
    {
        if (string.IsNullOrEmpty(named)) return true;
        try
        {
            if (named.IndexOf('/') >= 0) return Path.GetFullPath(named) == file;
        }
        catch (Exception)
        {
        }
        int comma = named.IndexOf(',');
        string simple = (comma < 0 ? named : named.Substring(0, comma)).Trim();
        return string.Equals(simple, assembly.GetName().Name, StringComparison.OrdinalIgnoreCase);
    }

    private static void Step(Action a)
    {
        try
        {
            a();
        }
        catch (Exception e)
        {
            if (OwnFault(e)) throw;
        }
    }

    private static void Walk()
    {
        Step(() => assembly.FullName.ToString());
        Step(() => assembly.GetExportedTypes());
        Type[] types = null;
        try
        {
            types = assembly.GetTypes();
        }
        catch (ReflectionTypeLoadException e)
        {
            if (OwnFault(e)) throw;
            types = e.Types;
        }
        catch (Exception e)
        {
            if (OwnFault(e)) throw;
        }
        if (types == null) return;
        foreach (Type t in types)
            if (t != null) Step(() => Visit(t));
    }

    private static void Visit(Type t)
    {
        Name(t);
        Step(() => { for (Type b = t.BaseType; b != null; b = b.BaseType) Name(b); });
        Step(() => { foreach (Type i in t.GetInterfaces()) Name(i); });
        Step(() => { if (t.IsEnum) t.GetEnumUnderlyingType(); });
        Step(() => { foreach (ConstructorInfo c in t.GetConstructors(All)) Method(c); });
        Step(() => { foreach (MethodInfo m in t.GetMethods(All)) { Method(m); Name(m.ReturnType); } });
        // The catalogue's own lists: public members, inherited ones included.
        Step(() => { foreach (ConstructorInfo c in t.GetConstructors()) Method(c); });
        Step(() => { foreach (MethodInfo m in t.GetMethods()) { Method(m); Name(m.ReturnType); } });
        Step(() =>
        {
            foreach (PropertyInfo p in t.GetProperties())
            {
                Name(p.PropertyType);
                bool rw = p.CanRead || p.CanWrite;
                if (rw) p.GetGetMethod();
                p.GetSetMethod();
                foreach (ParameterInfo i in p.GetIndexParameters()) { Name(i.ParameterType); string n = i.Name; }
            }
        });
        Step(() =>
        {
            foreach (FieldInfo f in t.GetFields(All))
            {
                Name(f.FieldType);
                f.Attributes.ToString();
                string n = f.Name;
            }
        });
        Step(() =>
        {
            foreach (PropertyInfo p in t.GetProperties(All))
            {
                Name(p.PropertyType);
                foreach (ParameterInfo i in p.GetIndexParameters()) Name(i.ParameterType);
                p.GetAccessors(true);
            }
        });
        Step(() => { foreach (Type n in t.GetNestedTypes(All)) Name(n); });
    }

    // What the catalogue reads of a method: its names and owners, and of each parameter
    // its name, type and flags.
    private static void Method(MethodBase m)
    {
        m.Attributes.ToString();
        string s = m.Name;
        Name(m.DeclaringType);
        Name(m.ReflectedType);
        foreach (ParameterInfo p in m.GetParameters())
        {
            Name(p.ParameterType);
            p.Attributes.ToString();
            s = p.Name;
            bool flags = p.IsOut || p.IsIn || p.IsOptional || p.IsLcid;
            if (flags) s = p.ParameterType.ToString();
        }
    }

    private static void Name(Type t)
    {
        if (t == null) return;
        string s = t.FullName;
        s = t.Namespace;
        s = t.Name;
        s = t.AssemblyQualifiedName;
        s = t.ToString();
        bool kind = t.IsInterface || t.IsEnum || t.IsAbstract || t.IsPublic;
        if (kind) s = t.Name;
        if (t.IsArray)
        {
            t.GetArrayRank();
            Name(t.GetElementType());
        }
        else if (t.HasElementType)
        {
            Name(t.GetElementType());
        }
    }
}
