// The baselines of the benchmarks: the same work as the library's, written in C# and
// run by the same run time in the same process, so that a ratio measures what the
// native side adds and nothing else.
//
// CatalogueWalk answers the questions that the native walk asks through the C
// interface, with the same steps the catalogue takes for each call: the assembly is
// loaded the same way, the class found the same way, the members filtered and the
// namespaces sorted by the same rules, and every name and type-descriptor string
// made as a BSTR and freed. It folds every string and number into the same checksum
// that the native walk computes over the records, so the driver can tell that both
// saw the same thing.
using System;
using System.Collections;
using System.Reflection;
using System.Runtime.InteropServices;

namespace CapstanBench
{
    // FNV-1a over 16-bit units and 32-bit numbers, in the order the walk meets them.
    struct Checksum
    {
        const ulong Prime = 1099511628211UL;
        public ulong Value;

        public static Checksum Start() { return new Checksum { Value = 14695981039346656037UL }; }

        public void Number(int n)
        {
            unchecked
            {
                uint u = (uint)n;
                for (int i = 0; i < 4; i++)
                {
                    Value = (Value ^ (u & 0xff)) * Prime;
                    u >>= 8;
                }
            }
        }

        // An absent string is told apart from an empty one.
        public void Text(string s)
        {
            if (s == null) { Number(-1); return; }
            Number(s.Length);
            unchecked
            {
                for (int i = 0; i < s.Length; i++) Value = (Value ^ s[i]) * Prime;
            }
        }

        public void Fold(Checksum other) { Number((int)other.Value); Number((int)(other.Value >> 32)); }
    }

    sealed class ClassEntry : IComparable
    {
        public readonly string Name;
        public readonly int Flag;
        public ClassEntry(string name, int flag) { Name = name; Flag = flag; }
        public int CompareTo(object other) { return Name.CompareTo(((ClassEntry)other).Name); }
        public override bool Equals(object other) { return CompareTo(other) == 0; }
        public override int GetHashCode() { return 0; }
    }

    sealed class NamespaceEntry : IComparable
    {
        public readonly string Name;
        public readonly ArrayList Classes = new ArrayList();
        public NamespaceEntry(string name, ClassEntry first) { Name = name; Classes.Add(first); }
        public int CompareTo(object other) { return Name.CompareTo(((NamespaceEntry)other).Name); }
        public override bool Equals(object other) { return CompareTo(other) == 0; }
        public override int GetHashCode() { return 0; }
    }

    public static class CatalogueWalk
    {
        static int bstrs;

        // What the library does with every string it hands over: a BSTR of it. Made in
        // the order the library makes them (a failure part-way stops both at the same
        // string), folded into the checksum in the order of the records' fields.
        static void Make(string s)
        {
            if (s == null) return;
            IntPtr b = Marshal.StringToBSTR(s);
            Marshal.FreeBSTR(b);
            bstrs++;
        }

        static void Bstr(ref Checksum sum, string s)
        {
            Make(s);
            sum.Text(s);
        }

        static Assembly Load(string name, string path)
        {
            try
            {
                return Assembly.LoadFrom(path ?? name);
            }
            catch (Exception)
            {
                try
                {
                    var request = new AssemblyName();
                    request.Name = name;
                    if (path != null) request.CodeBase = path;
                    return Assembly.Load(request);
                }
                catch (Exception)
                {
#pragma warning disable 618  // the last of the catalogue's three ways to load
                    return Assembly.LoadWithPartialName(name);
#pragma warning restore 618
                }
            }
        }

        static Type Find(Assembly assembly, string name)
        {
            Type byFullName = assembly.GetType(name);
            if (byFullName != null) return byFullName;
            foreach (Type candidate in assembly.GetTypes())
                if (candidate.Name != null && candidate.Name.CompareTo(name) == 0) return candidate;
            return null;
        }

        static void Members(ref Checksum sum, Type enumType)
        {
            string[] names = Enum.GetNames(enumType);
            Array values = Enum.GetValues(enumType);
            Bstr(ref sum, Enum.GetUnderlyingType(enumType).FullName);
            sum.Number(values.Length);
            for (int i = 0; i < values.Length; i++)
            {
                Bstr(ref sum, names[i]);
                sum.Number(Convert.ToInt32(values.GetValue(i)));
            }
        }

        static void Descriptor(ref Checksum sum, Type t)
        {
            string full = t.FullName;
            Make(full);
            string qualified = t.AssemblyQualifiedName;
            Make(qualified);
            string asm = t.Assembly.FullName;
            Make(asm);
            string elemFull = null, elemAsm = null;
            int flags = 0, rank = 0;
            var members = Checksum.Start();
            bool hasMembers = false;
            if (t.IsEnum) { flags |= 1; Members(ref members, t); hasMembers = true; }
            if (t.IsInterface) flags |= 4;
            if (t.IsArray)
            {
                Type e = new TypeDelegator(t).GetElementType();
                elemFull = e.FullName;
                Make(elemFull);
                elemAsm = e.Assembly.FullName;
                Make(elemAsm);
                if (e.IsEnum) { flags |= 2; Members(ref members, e); hasMembers = true; }
                if (e.IsInterface) flags |= 8;
                rank = t.GetArrayRank();
            }
            sum.Text(full);
            sum.Text(asm);
            sum.Text(qualified);
            sum.Text(elemFull);
            sum.Text(elemAsm);
            sum.Number(flags);
            sum.Number(rank);
            if (hasMembers) sum.Fold(members);
        }

        static string DeclaringName(MemberInfo m)
        {
            return m.DeclaringType.Equals(m.ReflectedType) ? null : m.DeclaringType.Name;
        }

        static void ClassInformation(ref Checksum sum, Assembly assembly, string className)
        {
            Type type = Find(assembly, className);
            if (type == null) { sum.Number(0); sum.Number(0); return; }
            sum.Number(0);
            sum.Number(type.IsInterface ? 2 : 0);
            var chain = new ArrayList();
            for (Type t = type.BaseType; t != null; t = t.BaseType) chain.Add(t);
            if (chain.Count == 0) return;
            sum.Number(chain.Count);
            foreach (Type t in chain)
            {
                Bstr(ref sum, t.Name);
                Bstr(ref sum, t.FullName);
                Bstr(ref sum, t.Assembly.ToString());
            }
        }

        static void Methods(ref Checksum sum, Assembly assembly, string className, bool methods)
        {
            Type type = Find(assembly, className);
            if (type == null) { sum.Number(5); return; }
            var list = Checksum.Start();
            try
            {
                MethodBase[] candidates;
                var accessors = new ArrayList();
                if (methods)
                {
                    candidates = type.GetMethods();
                    foreach (PropertyInfo p in type.GetProperties())
                    {
                        if (p.GetIndexParameters().Length == 0) continue;
                        MethodInfo get = p.GetGetMethod(), set = p.GetSetMethod();
                        if (get != null) accessors.Add(get);
                        if (set != null) accessors.Add(set);
                    }
                }
                else
                {
                    candidates = type.GetConstructors();
                }
                string typeName = null;
                foreach (MethodBase m in candidates)
                {
                    bool listed = methods
                        ? m.IsPublic && !m.IsConstructor && (!m.IsSpecialName || (accessors.Count > 0 && accessors.IndexOf(m) >= 0))
                        : m.IsPublic && !m.IsAbstract;
                    if (!listed) continue;
                    string name, declaring = null;
                    Type returns;
                    if (methods)
                    {
                        name = m.Name;
                        declaring = DeclaringName(m);
                        returns = ((MethodInfo)m).ReturnType;
                    }
                    else
                    {
                        if (typeName == null) typeName = type.Name;
                        name = typeName;
                        returns = type;
                    }
                    ParameterInfo[] parameters = m.GetParameters();
                    int flags = m.IsStatic ? 8 : 0;

                    Make(name);
                    Make(declaring);
                    var entry = Checksum.Start();
                    var entries = Checksum.Start();
                    int optional = 0;
                    entries.Number(2);
                    Bstr(ref entries, name);
                    Descriptor(ref entries, returns);
                    foreach (ParameterInfo p in parameters)
                    {
                        int pflags = (p.IsIn ? 1 : 0) | (p.IsOut ? 2 : 0) | (p.IsLcid ? 4 : 0) | (p.IsOptional ? 16 : 0);
                        if ((pflags & 16) != 0) optional++;
                        entries.Number(pflags);
                        Bstr(ref entries, p.Name);
                        Descriptor(ref entries, p.ParameterType);
                    }
                    entry.Number(flags);
                    entry.Number(parameters.Length + 1);
                    entry.Number(optional);
                    entry.Text(null);  // the reserved field
                    entry.Text(name);
                    entry.Text(declaring);
                    entry.Fold(entries);
                    list.Fold(entry);
                }
            }
            catch (Exception)
            {
                // One member that cannot be described fails the whole listing.
                sum.Number(-1);
                return;
            }
            sum.Number(0);
            sum.Fold(list);
        }

        static void Properties(ref Checksum sum, Assembly assembly, string className)
        {
            Type type = Find(assembly, className);
            var list = Checksum.Start();
            // A missing class gives -1 and an empty list.
            if (type == null) { sum.Number(-1); sum.Fold(list); return; }
            int status = 0;
            try
            {
                PropertyInfo[] properties = type.GetProperties();
                FieldInfo[] fields = type.GetFields();
                foreach (PropertyInfo p in properties)
                {
                    if (p.GetIndexParameters().Length != 0) continue;
                    bool isStatic = false;
                    foreach (MethodInfo a in p.GetAccessors())
                        if (a.IsStatic) { isStatic = true; break; }
                    string name = p.Name;
                    Type propertyType = p.PropertyType;
                    int flags = (p.CanRead ? 1 : 0) | (p.CanWrite ? 2 : 0) | (isStatic ? 8 : 0);
                    string declaring = DeclaringName(p);
                    Console.Write(p.Attributes.ToString());
                    var entry = Checksum.Start();
                    entry.Number(flags);
                    Bstr(ref entry, name);
                    Descriptor(ref entry, propertyType);
                    Bstr(ref entry, declaring);
                    list.Fold(entry);
                }
                foreach (FieldInfo f in fields)
                {
                    if (!f.IsPublic) continue;
                    string name = f.Name;
                    Type fieldType = f.FieldType;
                    int flags = 1 | (f.IsInitOnly ? 0 : 2) | 4 | (f.IsStatic ? 8 : 0);
                    string declaring = DeclaringName(f);
                    Console.Write(f.Attributes.ToString());
                    var entry = Checksum.Start();
                    entry.Number(flags);
                    Bstr(ref entry, name);
                    Descriptor(ref entry, fieldType);
                    Bstr(ref entry, declaring);
                    list.Fold(entry);
                }
            }
            catch (Exception)
            {
                // The members listed before the failure stay in the list.
                status = -1;
            }
            sum.Number(status);
            sum.Fold(list);
        }

        // The namespace listing, then class information, constructors, methods and
        // properties of every listed type. Returns the checksum; `bstrs` counts the
        // strings made, read by BstrsMade.
        public static long Walk(string name, string path)
        {
            bstrs = 0;
            var sum = Checksum.Start();
            Assembly assembly = Load(name, path);
            var groups = new ArrayList();
            foreach (Type t in assembly.GetExportedTypes())
            {
                string text = t.Namespace;
                if (text == null || text.Length == 0) text = "NULL";
                int group = -1;
                for (int i = 0; i < groups.Count; i++)
                    if (text.CompareTo(((NamespaceEntry)groups[i]).Name) == 0) { group = i; break; }
                var entry = new ClassEntry(t.Name, t.GetConstructors().Length > 0 ? 1 : 0);
                if (group < 0) groups.Add(new NamespaceEntry(text, entry));
                else ((NamespaceEntry)groups[group]).Classes.Add(entry);
            }
            groups.Sort();
            sum.Number(groups.Count);
            foreach (NamespaceEntry g in groups)
            {
                Bstr(ref sum, g.Name);
                sum.Number(g.Classes.Count);
                g.Classes.Sort();
                foreach (ClassEntry c in g.Classes)
                {
                    Bstr(ref sum, c.Name);
                    sum.Number(c.Flag);
                }
            }

            foreach (NamespaceEntry g in groups)
            {
                foreach (ClassEntry c in g.Classes)
                {
                    string className = g.Name == "NULL" ? c.Name : g.Name + "." + c.Name;
                    ClassInformation(ref sum, Load(name, path), className);
                    Methods(ref sum, Load(name, path), className, false);
                    Methods(ref sum, Load(name, path), className, true);
                    Properties(ref sum, Load(name, path), className);
                }
            }
            return (long)sum.Value;
        }

        public static int BstrsMade() { return bstrs; }
    }
}

// Application domains and remoting are the Mono build's alone (.NET has neither).
#if !NETCOREAPP
namespace CapstanBench
{
    // The bridge call's baselines: the same static method called by reflection with
    // boxed arguments, here and through a proxy to an object in another domain.
    public static class BridgeCalls
    {
        static MethodInfo add;
        static RemoteAdder remote;

        static MethodInfo Add(string path)
        {
            Type target = Assembly.LoadFrom(path).GetType("Capstan.Fixtures.BridgeTarget", true);
            return target.GetMethod("Add", new Type[] { typeof(int), typeof(int) });
        }

        // n calls of Add(i, 1) through MethodInfo.Invoke; the sum of the results.
        public static long Invoke(string path, int n)
        {
            if (add == null) add = Add(path);
            long sum = 0;
            for (int i = 0; i < n; i++) sum += (int)add.Invoke(null, new object[] { i, 1 });
            return sum;
        }

        static RemoteAdder Remote(string path)
        {
            if (remote == null)
            {
                AppDomain domain = AppDomain.CreateDomain("bench-remote");
                remote = (RemoteAdder)domain.CreateInstanceFromAndUnwrap(
                    typeof(RemoteAdder).Assembly.Location, typeof(RemoteAdder).FullName);
                remote.Bind(path);
            }
            return remote;
        }

        // n calls of Add(i, 1) on an object in another domain, through its proxy.
        public static long Remote(string path, int n)
        {
            RemoteAdder r = Remote(path);
            long sum = 0;
            for (int i = 0; i < n; i++) sum += r.Add(i, 1);
            return sum;
        }

        // For context, not a baseline: n proxy calls into that domain of a method that
        // takes what an agent operation takes (integers and addresses) and answers a
        // serializable class, doing nothing.
        public static long RemoteAgentShaped(string path, int n)
        {
            RemoteAdder r = Remote(path);
            long nulls = 0;
            for (int i = 0; i < n; i++)
                if (r.AgentShaped(1, IntPtr.Zero, IntPtr.Zero, i, IntPtr.Zero, 2, IntPtr.Zero, IntPtr.Zero, IntPtr.Zero) == null)
                    nulls++;
            return nulls;
        }

        // n cycles of making a domain and unloading it, as a host's own C# would for a panel.
        public static long DomainCycles(int n)
        {
            for (int i = 0; i < n; i++)
            {
                AppDomainSetup setup = new AppDomainSetup();
                setup.ShadowCopyFiles = "true";
                AppDomain.Unload(AppDomain.CreateDomain("bench-cycle", null, setup));
            }
            return n;
        }

        // For context: the same with every address as a long, as the agent's relays pass
        // them (IntPtr arguments send a proxy call down the run time's general path).
        public static long RemoteAgentShapedLong(string path, int n)
        {
            RemoteAdder r = Remote(path);
            long nulls = 0;
            for (int i = 0; i < n; i++)
                if (r.AgentShapedLong(1, 0, 0, i, 0, 2, 0, 0, 0) == null) nulls++;
            return nulls;
        }

        delegate object Operation(int invokeType, IntPtr asmName, IntPtr className, int objectInt32, IntPtr szMethName,
                                  int numParams, IntPtr paramTypes, IntPtr paramDataArray, IntPtr outParamArray);

        // For context, not a baseline: n calls of Add(i, 1) made by the domain agent's
        // InvokeMethod called directly from C#, with the same host values the library
        // passes; the sum of the results.
        public static long AgentAlone(string halyardPath, string path, int n)
        {
            Type agentType = Assembly.LoadFrom(halyardPath).GetType("Halyard.DomainAgent", true);
            object agent = Activator.CreateInstance(agentType);
            var invoke = (Operation)Delegate.CreateDelegate(typeof(Operation), agent, agentType.GetMethod("InvokeMethod"));
            IntPtr asmName = Marshal.StringToHGlobalAnsi(path);
            IntPtr className = Marshal.StringToHGlobalAnsi("Capstan.Fixtures.BridgeTarget");
            IntPtr method = Marshal.StringToHGlobalAnsi("Add");
            IntPtr intName = Marshal.StringToHGlobalAnsi("int");
            IntPtr types = Marshal.AllocHGlobal(2 * IntPtr.Size);
            IntPtr args = Marshal.AllocHGlobal(32);
            IntPtr results = Marshal.AllocHGlobal(48);
            Marshal.WriteIntPtr(types, 0, intName);
            Marshal.WriteIntPtr(types, IntPtr.Size, intName);
            long sum = 0;
            for (int i = 0; i < n; i++)
            {
                Marshal.WriteInt64(args, 0, 1);  // kind Int32, reserved 0
                Marshal.WriteInt32(args, 8, i);
                Marshal.WriteInt64(args, 16, 1);
                Marshal.WriteInt32(args, 24, 1);
                if (invoke(1, asmName, className, 0, method, 2, types, args, results) != null) return -1;
                sum += Marshal.ReadInt32(results, 8);
            }
            foreach (IntPtr p in new IntPtr[] { asmName, className, method, intName, types, args, results })
                Marshal.FreeHGlobal(p);
            return sum;
        }
    }

    [Serializable]
    public sealed class Outcome
    {
    }

    public sealed class RemoteAdder : MarshalByRefObject
    {
        Func<int, int, int> add;

        public void Bind(string path)
        {
            Type target = Assembly.LoadFrom(path).GetType("Capstan.Fixtures.BridgeTarget", true);
            MethodInfo method = target.GetMethod("Add", new Type[] { typeof(int), typeof(int) });
            add = (Func<int, int, int>)Delegate.CreateDelegate(typeof(Func<int, int, int>), method);
        }

        public int Add(int a, int b) { return add(a, b); }

        public Outcome AgentShaped(int a, IntPtr b, IntPtr c, int d, IntPtr e, int f, IntPtr g, IntPtr h, IntPtr i)
        {
            return null;
        }

        public Outcome AgentShapedLong(int a, long b, long c, int d, long e, int f, long g, long h, long i)
        {
            return null;
        }

        public override object InitializeLifetimeService() { return null; }
    }
}
#endif
