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

    [DllImport("__Internal")]
    private static extern void capstan_vet_exit(int code);

    private static string file;
    private static Assembly assembly;
    // The first assembly or type the file references that cannot be had (missing, refused
    // by the verifier, or lacking the type), or null when every one can.
    private static string missing;

    private static int Main(string[] args)
    {
        if (args.Length != 1)
        {
            Console.Error.WriteLine("usage: capstan-vet FILE | capstan-vet --serve");
            return 64;
        }
        capstan_vet_log_refusals();
        if (args[0] == "--serve") return Serve();
        string verdict = Judge(args[0], false);
        Console.Out.WriteLine();
        Console.Out.WriteLine("capstan-vet: " + verdict);
        return verdict.StartsWith("admitted", StringComparison.Ordinal) ? 0 : 1;
    }

    // One file a line ("SEQ PATH") from standard input until it ends; for each, the
    // verifier's complaints (standard error, which the library reads in one stream with
    // the output) and then the line "capstan-vet: SEQ VERDICT". "again" asks the library
    // for a fresh helper: this one holds an assembly of the file's name already, which a
    // load of the file would answer instead of walking it.
    private static int Serve()
    {
        int served = 0;
        for (string line; (line = Console.In.ReadLine()) != null;)
        {
            int space = line.IndexOf(' ');
            if (space <= 0) continue;
            string seq = line.Substring(0, space), path = line.Substring(space + 1);
            string verdict;
            try
            {
                verdict = served > 0 && Holds(path) ? "again" : Judge(path, served > 0);
            }
            catch (Exception e)
            {
                verdict = "refused: " + OneLine(e.GetType().Name + ": " + e.Message);
            }
            ++served;
            // On a line of its own, whatever the run time left unfinished before it.
            Console.Out.Write("\ncapstan-vet: " + seq + " " + verdict + "\n");
            Console.Out.Flush();
        }
        capstan_vet_exit(0);
        return 0;
    }

    // Whether an assembly was loaded from this path before: the run time would answer
    // with it, as the file was then, without reading the file again.
    private static bool Holds(string path)
    {
        string full = Path.GetFullPath(path);
        foreach (Assembly a in AppDomain.CurrentDomain.GetAssemblies())
        {
            string at;
            try
            {
                at = a.Location;
            }
            catch (Exception)
            {
                continue;
            }
            if (SameFile(at, full)) return true;
        }
        return false;
    }

    private static bool SameFile(string a, string b)
    {
        return !string.IsNullOrEmpty(a) && string.Equals(Path.GetFullPath(a), b, StringComparison.Ordinal);
    }

    // The verdict on one file: "admitted", "admitted, missing: WHAT" or "refused: WHY".
    // `again` asks for "again" when the load answers with an assembly of the same name that
    // another file gave before.
    private static string Judge(string path, bool again)
    {
        file = null;
        assembly = null;
        missing = null;
        named.Clear();
        read.Clear();
        try
        {
            file = Path.GetFullPath(path);
            assembly = Assembly.LoadFrom(file);
            if (again && !SameFile(assembly.Location, file)) return "again";
            FindMissing();
            Walk();
        }
        catch (Exception e)
        {
            return Refusal(e);
        }
        return missing == null ? "admitted" : "admitted, missing: " + OneLine(missing);
    }

    private static string Refusal(Exception e)
    {
        return "refused: " + OneLine(e.GetType().Name + ": " + e.Message);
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
        var seen = new System.Collections.Generic.Dictionary<string, bool>(StringComparer.OrdinalIgnoreCase);
        var pending = new System.Collections.Generic.List<Assembly>();
        pending.Add(assembly);
        seen[assembly.GetName().Name] = true;
        for (int next = 0; next < pending.Count && missing == null && seen.Count < 1000; ++next)
        {
            AssemblyName[] references;
            try
            {
                references = pending[next].GetReferencedAssemblies();
            }
            catch (Exception e)
            {
                if (OwnFault(e)) throw;
                continue;
            }
            foreach (AssemblyName r in references)
            {
                if (r == null || r.Name == null || !Once(seen, r.Name)) continue;
                try
                {
                    pending.Add(Assembly.Load(r));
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
        // The catalogue's own lists: public members, inherited ones included. Constructors
        // are not inherited: the public ones are among those above. An inherited method is
        // the one its declaring class lists (visited itself when it is of this file, vetted
        // or trusted as a file of its own when not), unless a generic class in the chain
        // gives it a signature of its own, made here.
        bool inflated = false;
        Step(() => { for (Type b = t; b != null && !inflated; b = b.BaseType) inflated = b.IsGenericType; });
        if (inflated) Step(() => { foreach (MethodInfo m in t.GetMethods()) { Method(m); Name(m.ReturnType); } });
        // The same for properties: the public list of a class whose chain has no generic
        // class holds its own declared ones (read below) and those its bases declare.
        if (inflated) Step(() =>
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
                int fa = (int)f.Attributes;
                string n = f.Name;
            }
        });
        Step(() =>
        {
            foreach (PropertyInfo p in t.GetProperties(All))
            {
                Name(p.PropertyType);
                if (p.CanRead || p.CanWrite) p.GetAccessors(true);
                foreach (ParameterInfo i in p.GetIndexParameters()) { Name(i.ParameterType); string n = i.Name; }
                p.GetAccessors(true);
            }
        });
        Step(() => { foreach (Type n in t.GetNestedTypes(All)) Name(n); });
    }

    // What the catalogue reads of a method: its names and owners, and of each parameter
    // its name, type and flags.
    private static void Method(MethodBase m)
    {
        int ma = (int)m.Attributes;
        string s = m.Name;
        Name(m.DeclaringType);
        Name(m.ReflectedType);
        if (!Once(read, m.MethodHandle)) return;
        foreach (ParameterInfo p in m.GetParameters())
        {
            Name(p.ParameterType);
            int pa = (int)p.Attributes;
            s = p.Name;
            bool flags = p.IsOut || p.IsIn || p.IsOptional || p.IsLcid;
            if (flags) s = p.ParameterType.ToString();
        }
    }

    // Types already named, and methods already read: reading one again reads the same
    // metadata the same way. Inherited public methods recur in every derived class, and a
    // few types fill most signatures.
    // Only the core library's collections: the checker loads no other assembly of its own,
    // which a file of the same name would meet instead of being loaded itself.
    private static readonly System.Collections.Generic.Dictionary<Type, bool> named =
        new System.Collections.Generic.Dictionary<Type, bool>();
    private static readonly System.Collections.Generic.Dictionary<RuntimeMethodHandle, bool> read =
        new System.Collections.Generic.Dictionary<RuntimeMethodHandle, bool>();

    private static bool Once<T>(System.Collections.Generic.Dictionary<T, bool> seen, T key)
    {
        if (seen.ContainsKey(key)) return false;
        seen[key] = true;
        return true;
    }

    private static void Name(Type t)
    {
        if (t == null || !Once(named, t)) return;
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
