// Finding assemblies and types by the names the host gives, and matching the type
// names it passes for parameters.
using System;
using System.Collections.Generic;
using System.IO;
using System.Reflection;

namespace Halyard
{
    internal sealed class Types
    {
        private readonly object gate = new object();
        // Only successes are kept: an assembly or type that is missing now may appear
        // later (a file copied in, an assembly loaded by other code).
        private readonly Dictionary<string, Assembly> assemblies = new Dictionary<string, Assembly>();
        private readonly Dictionary<string, Type> types = new Dictionary<string, Type>();

        private volatile bool watching;

        private void WatchDomain()
        {
            if (watching) return;
            Vetting.WatchDomain();
            watching = true;
        }

        private static readonly Dictionary<string, string> Keywords = new Dictionary<string, string>
        {
            { "bool", "System.Boolean" }, { "byte", "System.Byte" }, { "sbyte", "System.SByte" },
            { "char", "System.Char" }, { "decimal", "System.Decimal" }, { "double", "System.Double" },
            { "float", "System.Single" }, { "int", "System.Int32" }, { "uint", "System.UInt32" },
            { "long", "System.Int64" }, { "ulong", "System.UInt64" }, { "short", "System.Int16" },
            { "ushort", "System.UInt16" }, { "object", "System.Object" }, { "string", "System.String" },
            { "void", "System.Void" },
        };

        // A C# keyword as the full name it stands for, also with array brackets after
        // it (int[] is System.Int32[]); any other name as it is.
        private static string WithoutKeyword(string name)
        {
            int bracket = name.IndexOf('[');
            string head = bracket < 0 ? name : name.Substring(0, bracket);
            string keyword;
            if (!Keywords.TryGetValue(head, out keyword)) return name;
            return bracket < 0 ? keyword : keyword + name.Substring(bracket);
        }

        // The assembly a name stands for, tried as the catalogue does: as a file, then as
        // an assembly name, then as a partial name.
        public Assembly LoadAssembly(string name)
        {
            WatchDomain();
            lock (gate)
            {
                Assembly cached;
                if (assemblies.TryGetValue(name, out cached)) return cached;
            }
            Assembly loaded = Load(name);
            if (loaded == null)
                throw new AgentException(ErrorCode.AssemblyNotLoaded, "assembly '" + name + "' could not be loaded");
            lock (gate)
            {
                assemblies[name] = loaded;
            }
            return loaded;
        }

        // The file a name is taken as first is vetted before the run time opens it; a name
        // that resolves to a refused file answers with a stand-in, which is no load at all.
        // A load refused either way says which file and why.
        private static Assembly Load(string name)
        {
            string refusal = Vetting.Refusal(name);
            if (refusal == null)
            {
                try
                {
                    return FromFile(name);
                }
                catch (Exception)
                {
                }
            }
            Vetting.LastRefusal();
            try
            {
                AssemblyName request = new AssemblyName();
                request.Name = name;
                Assembly byName = ByName(request);
                string refused = Vetting.LastRefusal();
                if (refused == null) return byName;
                refusal = refusal ?? refused;
            }
            catch (Exception)
            {
            }
            try
            {
#pragma warning disable 618  // the third way the catalogue tries, kept for the same names
                Assembly partial = Assembly.LoadWithPartialName(name);
#pragma warning restore 618
                string refused = Vetting.LastRefusal();
                if (refused == null && partial != null) return partial;
                refusal = refusal ?? refused;
            }
            catch (Exception)
            {
            }
            if (refusal != null)
                throw new AgentException(ErrorCode.AssemblyNotLoaded,
                                         "assembly '" + name + "' could not be loaded: " + refusal);
            return null;
        }

        // A file as an assembly of the agent's own domain or context. On .NET a file of
        // the default context loads as on Mono; a created context loads it itself (the
        // run time's LoadFrom would put it in the default one), once for each file.
        private static Assembly FromFile(string name)
        {
#if NET
            if (Home.IsDefault) return Assembly.LoadFrom(name);
            string full = Path.GetFullPath(name);
            foreach (Assembly a in Home.Context.Assemblies)
                if (!a.IsDynamic && string.Equals(a.Location, full, StringComparison.Ordinal)) return a;
            return Home.Context.LoadFromAssemblyPath(full);
#else
            return Assembly.LoadFrom(name);
#endif
        }

        private static Assembly ByName(AssemblyName request)
        {
#if NET
            return Home.Context.LoadFromAssemblyName(request);
#else
            return Assembly.Load(request);
#endif
        }

        // A class of a named assembly, or, with no assembly named, a type among those
        // loaded here (a full name, a keyword, or an assembly-qualified name).
        public Type Resolve(string assemblyName, string className)
        {
            string key = (assemblyName ?? "") + "\n" + className;
            lock (gate)
            {
                Type cached;
                if (types.TryGetValue(key, out cached)) return cached;
            }
            Type found = assemblyName != null ? InAssembly(LoadAssembly(assemblyName), className)
                                              : AmongLoaded(className);
            if (found == null)
            {
                string where = assemblyName != null ? " in assembly '" + assemblyName + "'" : "";
                throw new AgentException(ErrorCode.TypeNotFound, "type '" + className + "' not found" + where);
            }
            lock (gate)
            {
                types[key] = found;
            }
            return found;
        }

        // By full name first, then by simple name in the order the assembly lists its
        // types: the lookup the catalogue uses, so both find the same class.
        private static Type InAssembly(Assembly assembly, string className)
        {
            Type t = assembly.GetType(className, false);
            if (t != null) return t;
            Type[] all;
            try
            {
                all = assembly.GetTypes();
            }
            catch (ReflectionTypeLoadException e)
            {
                all = e.Types;  // the types that did load
            }
            foreach (Type candidate in all)
                if (candidate != null && candidate.Name == className) return candidate;
            return null;
        }

        private Type AmongLoaded(string name)
        {
            name = WithoutKeyword(name);

            int comma = TopLevelComma(name);
            if (comma >= 0)
            {
                string typePart = name.Substring(0, comma).Trim();
                string assemblyPart = name.Substring(comma + 1).Trim();
                return InAssembly(LoadAssembly(assemblyPart), typePart);
            }

            // Never Type.GetType with an assembly-qualified name: this run time prints a
            // stray line on standard output on that path. Ask each assembly instead.
            Type t = typeof(object).Assembly.GetType(name, false);
            if (t != null) return t;
            foreach (Assembly assembly in Home.Assemblies())
            {
                try
                {
                    t = assembly.GetType(name, false);
                }
                catch (Exception)
                {
                    t = null;  // a dynamic or broken assembly: not the one
                }
                if (t != null) return t;
            }
            return null;
        }

        // The comma that ends the type part of an assembly-qualified name (commas inside
        // the brackets of generic arguments do not count); -1 for none.
        private static int TopLevelComma(string name)
        {
            int depth = 0;
            for (int i = 0; i < name.Length; i++)
            {
                char c = name[i];
                if (c == '[') depth++;
                else if (c == ']') depth--;
                else if (c == ',' && depth == 0) return i;
            }
            return -1;
        }

        // The assemblies of a class and its bases, apart from the core library, with
        // their files where they came from one.
        public static void Origins(Type type, out string[] names, out string[] paths)
        {
            List<string> n = new List<string>();
            List<string> p = new List<string>();
            Assembly core = typeof(object).Assembly;
            for (Type t = type; t != null; t = t.BaseType)
            {
                Assembly a = t.Assembly;
                if (a == core || n.Contains(a.FullName)) continue;
                n.Add(a.FullName);
                string location = "";
                try
                {
                    location = a.Location;
                }
                catch (Exception)
                {
                    // an assembly made in memory has no file
                }
                p.Add(location ?? "");
            }
            names = n.ToArray();
            paths = p.ToArray();
        }

        // Loads here each assembly that is not loaded yet: by its full name, else from
        // its file. What cannot be loaded is left for the run time to report when the
        // object arrives.
        public void EnsureLoaded(string[] names, string[] paths)
        {
            Assembly[] loaded = AppDomain.CurrentDomain.GetAssemblies();
            for (int i = 0; i < names.Length; i++)
            {
                bool present = false;
                foreach (Assembly a in loaded)
                    if (a.FullName == names[i]) present = true;
                if (present) continue;
                try
                {
                    Assembly.Load(names[i]);
                    continue;
                }
                catch (Exception)
                {
                }
                try
                {
                    if (i < paths.Length && paths[i].Length > 0 && Vetting.Refusal(paths[i]) == null)
                        Assembly.LoadFrom(paths[i]);
                }
                catch (Exception)
                {
                }
            }
        }

        // Whether a parameter type name the host gave names `type`: its full name (nested
        // types with '+' or '.'), its C# keyword, its assembly-qualified name, or its
        // simple name when the given name has no namespace. A trailing '&' asks for a
        // ref/out parameter; with `strictRef` false it is not compared.
        public static bool NameMatches(string given, Type type, bool strictRef)
        {
            bool wantsRef = given.EndsWith("&", StringComparison.Ordinal);
            string name = wantsRef ? given.Substring(0, given.Length - 1) : given;
            if (strictRef && wantsRef != type.IsByRef) return false;
            Type plain = type.IsByRef ? type.GetElementType() : type;

            int comma = TopLevelComma(name);
            if (comma >= 0) name = name.Substring(0, comma).Trim();
            name = WithoutKeyword(name);

            string full = plain.FullName;
            if (full != null && (name == full || name == full.Replace('+', '.'))) return true;
            // A constructed generic type also by its arguments' names alone:
            // List`1[System.Int32] for the full name's [[System.Int32, mscorlib, ...]].
            if (full != null && full.IndexOf("[[", StringComparison.Ordinal) >= 0 && name.IndexOf('[') >= 0)
            {
                string brief = BriefName(plain);
                if (name == brief || name == brief.Replace('+', '.')) return true;
            }
            return name.IndexOf('.') < 0 && name == plain.Name;
        }

        // A type's full name with the generic arguments named without their assemblies.
        private static string BriefName(Type type)
        {
            if (type.IsArray)
            {
                int rank = type.GetArrayRank();
                string brackets = type == type.GetElementType().MakeArrayType() ? "[]"
                                : rank == 1 ? "[*]" : "[" + new string(',', rank - 1) + "]";
                return BriefName(type.GetElementType()) + brackets;
            }
            if (type.IsPointer) return BriefName(type.GetElementType()) + "*";
            if (!type.IsGenericType || type.IsGenericTypeDefinition) return type.FullName ?? type.Name;
            Type[] arguments = type.GetGenericArguments();
            string[] names = new string[arguments.Length];
            for (int i = 0; i < arguments.Length; i++) names[i] = BriefName(arguments[i]);
            return type.GetGenericTypeDefinition().FullName + "[" + string.Join(",", names) + "]";
        }
    }
}
