// Walks the exported types of an assembly with reflection alone, following the member
// catalogue's rules, and writes the canonical text that the catalogue's records are
// reduced to by the cross-check test:
//   MemberDump.exe ASSEMBLY_FILE OUTPUT_FILE
using System;
using System.Collections;
using System.IO;
using System.Reflection;
using System.Text;

static class MemberDump
{
    static string S(string s) { return s ?? "<null>"; }

    static string Members(Type t)
    {
        string[] names = Enum.GetNames(t);
        Array values = Enum.GetValues(t);
        var sb = new StringBuilder(Enum.GetUnderlyingType(t).FullName).Append(':');
        for (int i = 0; i < values.Length; i++)
        {
            if (i > 0) sb.Append(',');
            // Throws for a value outside the signed 32-bit range, failing the listing.
            sb.Append(names[i]).Append('=').Append(Convert.ToInt32(values.GetValue(i)));
        }
        return sb.ToString();
    }

    static string Descriptor(Type t)
    {
        int flags = 0, rank = 0;
        string members = "-", elemFull = null, elemAsm = null;
        if (t.IsEnum) { flags |= 1; members = Members(t); }
        if (t.IsInterface) flags |= 4;
        if (t.IsArray)
        {
            Type e = t.GetElementType();
            elemFull = e.FullName;
            elemAsm = e.Assembly.FullName;
            if (e.IsEnum) { flags |= 2; members = Members(e); }
            if (e.IsInterface) flags |= 8;
            rank = t.GetArrayRank();
        }
        return "{" + S(t.FullName) + "|" + S(t.Assembly.FullName) + "|" + S(t.AssemblyQualifiedName) + "|" +
               S(elemFull) + "|" + S(elemAsm) + "|" + flags + "|" + rank + "|" + members + "}";
    }

    static string DeclaringName(MemberInfo m)
    {
        return m.DeclaringType.Equals(m.ReflectedType) ? null : m.DeclaringType.Name;
    }

    static void Methods(Type type, bool methods, StringBuilder output)
    {
        var entries = new StringBuilder();
        try
        {
            MethodBase[] candidates = methods ? (MethodBase[])type.GetMethods() : type.GetConstructors();
            var accessors = new ArrayList();
            if (methods)
                foreach (PropertyInfo p in type.GetProperties())
                {
                    if (p.GetIndexParameters().Length == 0) continue;
                    MethodInfo get = p.GetGetMethod(), set = p.GetSetMethod();
                    if (get != null) accessors.Add(get);
                    if (set != null) accessors.Add(set);
                }
            foreach (MethodBase m in candidates)
            {
                bool listed = methods
                    ? m.IsPublic && !m.IsConstructor && (!m.IsSpecialName || accessors.IndexOf(m) >= 0)
                    : m.IsPublic && !m.IsAbstract;
                if (!listed) continue;
                string name = methods ? m.Name : type.Name;
                string declaring = methods ? DeclaringName(m) : null;
                Type returns = methods ? ((MethodInfo)m).ReturnType : type;
                ParameterInfo[] parameters = m.GetParameters();
                var lines = new StringBuilder();
                lines.Append("  p 2 ").Append(name).Append(' ').Append(Descriptor(returns)).Append('\n');
                int optional = 0;
                foreach (ParameterInfo p in parameters)
                {
                    int flags = (p.IsIn ? 1 : 0) | (p.IsOut ? 2 : 0) | (p.IsLcid ? 4 : 0) | (p.IsOptional ? 16 : 0);
                    if (p.IsOptional) optional++;
                    lines.Append("  p ").Append(flags).Append(' ').Append(S(p.Name)).Append(' ')
                         .Append(Descriptor(p.ParameterType)).Append('\n');
                }
                entries.Append(" m ").Append(m.IsStatic ? 8 : 0).Append(' ').Append(parameters.Length + 1)
                       .Append(' ').Append(optional).Append(" <null> ").Append(name).Append(' ')
                       .Append(S(declaring)).Append('\n').Append(lines);
            }
            output.Append(methods ? "methods 0\n" : "ctors 0\n").Append(entries);
        }
        catch (Exception)
        {
            // One member that cannot be described fails the listing: nothing is listed.
            output.Append(methods ? "methods -1\n" : "ctors -1\n");
        }
    }

    static void Properties(Type type, StringBuilder output)
    {
        var entries = new StringBuilder();
        string status = "0";
        try
        {
            foreach (PropertyInfo p in type.GetProperties())
            {
                if (p.GetIndexParameters().Length != 0) continue;
                bool isStatic = false;
                foreach (MethodInfo a in p.GetAccessors()) isStatic |= a.IsStatic;
                int flags = (p.CanRead ? 1 : 0) | (p.CanWrite ? 2 : 0) | (isStatic ? 8 : 0);
                string line = " f " + flags + " " + p.Name + " " + S(DeclaringName(p)) + " " +
                              Descriptor(p.PropertyType) + "\n";
                entries.Append(line);
            }
            foreach (FieldInfo f in type.GetFields())
            {
                if (!f.IsPublic) continue;
                int flags = 1 | (f.IsInitOnly ? 0 : 2) | 4 | (f.IsStatic ? 8 : 0);
                string line = " f " + flags + " " + f.Name + " " + S(DeclaringName(f)) + " " +
                              Descriptor(f.FieldType) + "\n";
                entries.Append(line);
            }
        }
        catch (Exception)
        {
            // The members before the failure stay listed.
            status = "-1";
        }
        output.Append("props ").Append(status).Append('\n').Append(entries);
    }

    static int Main(string[] args)
    {
        if (args.Length != 2)
        {
            Console.Error.WriteLine("usage: MemberDump.exe ASSEMBLY_FILE OUTPUT_FILE");
            return 2;
        }
        Assembly assembly = Assembly.LoadFrom(args[0]);
        var output = new StringBuilder();
        foreach (Type type in assembly.GetExportedTypes())
        {
            output.Append("class ").Append(type.FullName).Append('\n');
            Methods(type, false, output);
            Methods(type, true, output);
            Properties(type, output);
        }
        File.WriteAllText(args[1], output.ToString(), new UTF8Encoding(false));
        return 0;
    }
}
