// Walks an assembly with reflection by the catalogue's rules and prints a canonical dump:
// the namespace tree, then for every exported type its class information. The tests
// print the library's records in the same form and compare the two.
//
//   mono ListingDump.exe NAME [PATH]
using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using System.Text;

static class ListingDump
{
    // The current culture's case-sensitive comparison, as the catalogue sorts.
    static readonly IComparer<string> Culture = Comparer<string>.Create((a, b) => a.CompareTo(b));

    static Assembly Load(string name, string path)
    {
        if (path != null)
        {
            try { return Assembly.LoadFrom(path); } catch (Exception) { }
        }
        var request = new AssemblyName();
        request.Name = name;
        try { return Assembly.Load(request); } catch (Exception) { }
#pragma warning disable 618  // the partial-name load is the last of the catalogue's attempts
        return Assembly.LoadWithPartialName(name);
#pragma warning restore 618
    }

    static void Namespaces(Assembly assembly, Type[] types, StringBuilder dump)
    {
        var groups = new List<KeyValuePair<string, List<KeyValuePair<string, int>>>>();
        foreach (Type type in types)
        {
            string text = string.IsNullOrEmpty(type.Namespace) ? "NULL" : type.Namespace;
            int found = groups.FindIndex(g => text.CompareTo(g.Key) == 0);
            int flag = type.GetConstructors().Length > 0 ? 1 : 0;
            var entry = new KeyValuePair<string, int>(type.Name, flag);
            if (found < 0)
                groups.Add(new KeyValuePair<string, List<KeyValuePair<string, int>>>(
                    text, new List<KeyValuePair<string, int>> { entry }));
            else
                groups[found].Value.Add(entry);
        }
        dump.Append("status 0\n");
        // OrderBy is stable: equal names keep the order they were met in.
        foreach (var group in groups.OrderBy(g => g.Key, Culture))
        {
            dump.Append("namespace ").Append(group.Key).Append(' ').Append(group.Value.Count).Append('\n');
            foreach (var entry in group.Value.OrderBy(e => e.Key, Culture))
                dump.Append("  ").Append(entry.Value).Append(' ').Append(entry.Key).Append('\n');
        }
    }

    static Type Lookup(Assembly assembly, string name)
    {
        Type byFullName = assembly.GetType(name);
        if (byFullName != null) return byFullName;
        foreach (Type type in assembly.GetTypes())
            if (type.Name.CompareTo(name) == 0) return type;
        return null;
    }

    static string Text(string s) { return s ?? "<null>"; }

    static void ClassInfo(Assembly assembly, string name, StringBuilder dump)
    {
        var lines = new StringBuilder();
        int flags = 0;
        int status = 0;
        try
        {
            Type type = Lookup(assembly, name);
            if (type != null)
            {
                if (type.IsInterface) flags |= 2;
                for (Type t = type.BaseType; t != null; t = t.BaseType)
                    lines.Append("  base ").Append(t.Name).Append(" | ").Append(Text(t.FullName))
                         .Append(" | ").Append(t.Assembly.ToString()).Append('\n');
            }
        }
        catch (Exception)
        {
            status = -1;
            lines.Clear();
        }
        dump.Append("class ").Append(name).Append(" status ").Append(status)
            .Append(" flags ").Append(flags).Append('\n').Append(lines);
    }

    static int Main(string[] args)
    {
        string name = args[0];
        string path = args.Length > 1 ? args[1] : null;
        var dump = new StringBuilder();
        dump.Append("assembly ").Append(name).Append('\n');
        Assembly assembly = Load(name, path);
        if (assembly == null)
        {
            dump.Append("status 3\n");
        }
        else
        {
            Type[] types = null;
            try
            {
                types = assembly.GetExportedTypes();
                Namespaces(assembly, types, dump);
            }
            catch (Exception)
            {
                dump.Append("status 4\n");
                types = null;
            }
            if (types != null)
                foreach (Type type in types) ClassInfo(assembly, type.FullName, dump);
        }
        var stdout = Console.OpenStandardOutput();
        byte[] bytes = new UTF8Encoding(false).GetBytes(dump.ToString());
        stdout.Write(bytes, 0, bytes.Length);
        stdout.Flush();
        return 0;
    }
}
