// Loads an assembly file with the run time's metadata verifier on and walks it as the
// catalogue would, so that what the verifier checks only when a class is first used is
// checked too. Prints its verdict as the last line on standard output:
//   capstan-vet: admitted
//   capstan-vet: refused: <why>
// The file's own damage refuses it; a reference that is missing or damaged does not: the
// host meets that reference as a load of its own and vets it then.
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
            Walk();
        }
        catch (Exception e)
        {
            return Refuse(e);
        }
        Console.Out.WriteLine();
        Console.Out.WriteLine("capstan-vet: admitted");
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
    // it. A failure to find or load another assembly, or a type of another assembly, is
    // what the catalogue reports as a status of its own.
    private static bool OwnFault(Exception e)
    {
        for (; e != null; e = e.InnerException)
        {
            BadImageFormatException bad = e as BadImageFormatException;
            if (bad != null)
            {
                if (string.IsNullOrEmpty(bad.FileName)) return true;
                string named = bad.FileName;
                try
                {
                    named = Path.GetFullPath(named);
                }
                catch (Exception)
                {
                }
                return named == file || string.Equals(Path.GetFileNameWithoutExtension(named),
                                                      assembly.GetName().Name, StringComparison.OrdinalIgnoreCase);
            }
            if (e is FileNotFoundException || e is FileLoadException || e is TypeLoadException) return false;
            ReflectionTypeLoadException several = e as ReflectionTypeLoadException;
            if (several != null)
            {
                foreach (Exception inner in several.LoaderExceptions)
                    if (inner != null && OwnFault(inner)) return true;
                return false;
            }
        }
        return false;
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
        Step(() => { foreach (FieldInfo f in t.GetFields(All)) { Name(f.FieldType); f.Attributes.ToString(); } });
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

    private static void Method(MethodBase m)
    {
        m.Attributes.ToString();
        foreach (ParameterInfo p in m.GetParameters())
        {
            Name(p.ParameterType);
            p.Attributes.ToString();
        }
    }

    private static void Name(Type t)
    {
        if (t == null) return;
        string s = t.FullName;
        s = t.Namespace;
        s = t.AssemblyQualifiedName;
        if (t.IsArray) Name(t.GetElementType());
    }
}
