// The facade's operations: one entry for those with an object result (Ref), one for
// those with an int result (Int), each switching on an operation number. One
// transition per facade method; the conventions are Entry.cs's.
using System;
using System.Collections;
using System.Collections.Concurrent;
using System.Globalization;
using System.IO;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;

namespace Capstan.CoreClr;

// The operation numbers: the order of src/platform/coreclr/ops.h.
public enum RefOp
{
    TypeName,
    TypeFullName,
    TypeNamespace,
    TypeAssemblyQualifiedName,
    TypeAssembly,
    TypeBaseType,
    TypeGetElementType,
    TypeGetConstructors,
    TypeGetMethods,
    TypeGetProperties,
    TypeGetFields,
    TypeDelegatorNew,
    MemberName,
    MemberDeclaringType,
    MemberReflectedType,
    MethodGetParameters,
    MethodReturnType,
    ParameterName,
    ParameterType,
    PropertyGetIndexParameters,
    PropertyGetGetMethod,
    PropertyGetSetMethod,
    PropertyGetAccessors,
    PropertyType,
    PropertyAttributes,
    FieldType,
    FieldAttributes,
    ObjectToString,
    ObjectGetType,
    AssemblyLoadFrom,
    AssemblyLoadName,
    AssemblyLoad,
    AssemblyLoadWithPartialName,
    AssemblyFullName,
    AssemblyGetType,
    AssemblyGetTypes,
    AssemblyGetExportedTypes,
    AssemblyGetTypesAndForwarded,
    AssemblyNameNew,
    EnumGetNames,
    EnumGetValues,
    EnumGetUnderlyingType,
    ArrayGetValue,
    ArrayElement,
    ArrayListNew,
    CompareInfoCurrent,
    CompareInfoName,
    CompareInfoSortKeyData,
    StringConcat,
    StringJoin,
    AppDomainCurrent,
    DirectoryGetDirectories,
    DirectoryGetCurrentDirectory,
    EnumNumberText,
}

public enum IntOp
{
    TypeLoaded,
    TypeFlags,
    TypeGetArrayRank,
    TypeEquals,
    MethodFlags,
    ParameterFlags,
    PropertyCanRead,
    PropertyCanWrite,
    FieldIsPublic,
    FieldIsInitOnly,
    FieldIsStatic,
    ObjectEquals,
    Same,
    AssemblyIsDynamic,
    AssemblyNameSetName,
    AssemblyNameSetCodeBase,
    ConvertToInt32,
    ArrayLength,
    ArrayListAdd,
    ArrayListIndexOf,
    StringCompareTo,
    DirectoryExists,
    FileExists,
}

public enum PartsOp
{
    MethodAt,
    MethodListed,
    ParameterAt,
    PropertyAt,
    FieldAt,
}

public static unsafe partial class Entry
{
    private static T Get<T>(int local) where T : class => Frame.Get<T>(local);

#pragma warning disable SYSLIB0044 // AssemblyName.CodeBase: kept as data, opened below when the name finds nothing
    private static Assembly LoadByName(AssemblyName name)
    {
        try
        {
            return Assembly.Load(name);
        }
        catch (FileNotFoundException) when (!string.IsNullOrEmpty(name.CodeBase))
        {
            return Assembly.LoadFrom(name.CodeBase!);
        }
    }

    // A facade's own types are few or none: the classes it answers for by name are those
    // it forwards. GetForwardedTypes loads each target; those that fail to load are left
    // out (the exception carries the rest), and forwarders that cannot be read at all
    // leave the assembly's own types alone.
    private static Type[] TypesAndForwarded(Assembly assembly)
    {
        Type[] own = assembly.GetTypes();
        Type[] forwarded;
        try
        {
            forwarded = assembly.GetForwardedTypes();
        }
        catch (ReflectionTypeLoadException e)
        {
            forwarded = Array.FindAll(e.Types, t => t is not null)!;
        }
        catch (Exception)
        {
            return own;
        }
        if (forwarded.Length == 0) return own;
        var all = new Type[own.Length + forwarded.Length];
        own.CopyTo(all, 0);
        forwarded.CopyTo(all, own.Length);
        return all;
    }

    private static object? RefOperation(RefOp op, int self, int arg)
    {
        switch (op)
        {
            case RefOp.TypeName: return Get<Type>(self).Name;
            case RefOp.TypeFullName: return Get<Type>(self).FullName;
            case RefOp.TypeNamespace: return Get<Type>(self).Namespace;
            case RefOp.TypeAssemblyQualifiedName: return Get<Type>(self).AssemblyQualifiedName;
            case RefOp.TypeAssembly: return Get<Type>(self).Assembly;
            case RefOp.TypeBaseType: return Get<Type>(self).BaseType;
            case RefOp.TypeGetElementType: return Get<Type>(self).GetElementType();
            case RefOp.TypeGetConstructors: return Get<Type>(self).GetConstructors();
            case RefOp.TypeGetMethods: return Get<Type>(self).GetMethods();
            case RefOp.TypeGetProperties: return Get<Type>(self).GetProperties();
            case RefOp.TypeGetFields: return Get<Type>(self).GetFields();
            case RefOp.TypeDelegatorNew: return new TypeDelegator(Get<Type>(self));
            case RefOp.MemberName: return Get<MemberInfo>(self).Name;
            case RefOp.MemberDeclaringType: return Get<MemberInfo>(self).DeclaringType;
            case RefOp.MemberReflectedType: return Get<MemberInfo>(self).ReflectedType;
            case RefOp.MethodGetParameters: return Get<MethodBase>(self).GetParameters();
            case RefOp.MethodReturnType: return Get<MethodInfo>(self).ReturnType;
            case RefOp.ParameterName: return Get<ParameterInfo>(self).Name;
            case RefOp.ParameterType: return Get<ParameterInfo>(self).ParameterType;
            case RefOp.PropertyGetIndexParameters: return Get<PropertyInfo>(self).GetIndexParameters();
            case RefOp.PropertyGetGetMethod: return Get<PropertyInfo>(self).GetGetMethod();
            case RefOp.PropertyGetSetMethod: return Get<PropertyInfo>(self).GetSetMethod();
            case RefOp.PropertyGetAccessors: return Get<PropertyInfo>(self).GetAccessors();
            case RefOp.PropertyType: return Get<PropertyInfo>(self).PropertyType;
            case RefOp.PropertyAttributes: return Get<PropertyInfo>(self).Attributes;
            case RefOp.FieldType: return Get<FieldInfo>(self).FieldType;
            case RefOp.FieldAttributes: return Get<FieldInfo>(self).Attributes;
            case RefOp.ObjectToString: return Get<object>(self).ToString();
            case RefOp.ObjectGetType: return Get<object>(self).GetType();
            case RefOp.AssemblyLoadFrom: return Assembly.LoadFrom(Get<string>(self));
            case RefOp.AssemblyLoadName: return LoadByName(Get<AssemblyName>(self));
            case RefOp.AssemblyLoad: return Assembly.Load(Get<string>(self));
            case RefOp.AssemblyLoadWithPartialName:
                // .NET has none: a load by simple name, null when that fails.
                try
                {
                    return Assembly.Load(new AssemblyName(Get<string>(self)).Name!);
                }
                catch (Exception e) when (e is FileNotFoundException || e is FileLoadException ||
                                          e is BadImageFormatException || e is ArgumentException)
                {
                    return null;
                }
            case RefOp.AssemblyFullName: return Get<Assembly>(self).FullName;
            case RefOp.AssemblyGetType: return Get<Assembly>(self).GetType(Get<string>(arg));
            case RefOp.AssemblyGetTypes: return Get<Assembly>(self).GetTypes();
            case RefOp.AssemblyGetExportedTypes: return Get<Assembly>(self).GetExportedTypes();
            case RefOp.AssemblyGetTypesAndForwarded: return TypesAndForwarded(Get<Assembly>(self));
            case RefOp.AssemblyNameNew: return new AssemblyName();
            case RefOp.EnumGetNames: return Enum.GetNames(Get<Type>(self));
            case RefOp.EnumGetValues: return Enum.GetValues(Get<Type>(self));
            case RefOp.EnumGetUnderlyingType: return Enum.GetUnderlyingType(Get<Type>(self));
            case RefOp.ArrayGetValue: return Get<Array>(self).GetValue(arg);
            case RefOp.ArrayElement:
                {
                    Array a = Get<Array>(self);
                    return a is object?[] refs ? refs[arg] : a.GetValue(arg);
                }
            case RefOp.ArrayListNew: return new ArrayList();
            case RefOp.CompareInfoCurrent: return CultureInfo.CurrentCulture.CompareInfo;
            case RefOp.CompareInfoName: return Get<CompareInfo>(self).Name;
            case RefOp.CompareInfoSortKeyData: return Get<CompareInfo>(self).GetSortKey(Get<string>(arg)).KeyData;
            case RefOp.StringConcat: return string.Concat(Frame.Get(self) as string, Frame.Get(arg) as string);
            case RefOp.StringJoin: return string.Join(Frame.Get(self) as string, Get<string?[]>(arg));
            case RefOp.AppDomainCurrent: return AppDomain.CurrentDomain;
            case RefOp.DirectoryGetDirectories: return Directory.GetDirectories(Get<string>(self));
            case RefOp.DirectoryGetCurrentDirectory: return Directory.GetCurrentDirectory();
            // A member's value in decimal, whatever its underlying type.
            case RefOp.EnumNumberText: return Get<Enum>(self).ToString("D");
            default: throw new ArgumentOutOfRangeException(nameof(op), (int)op, "no such operation");
        }
    }
#pragma warning restore SYSLIB0044

    private static int Flag(bool value) => value ? 1 : 0;

    private static int IntOperation(IntOp op, int self, int arg)
    {
        switch (op)
        {
            case IntOp.TypeLoaded:
                try
                {
                    _ = Get<Type>(self).BaseType;
                    return 1;
                }
                catch (Exception e) when (e is TypeLoadException || e is FileNotFoundException || e is FileLoadException)
                {
                    return 0;
                }
            case IntOp.TypeFlags:
                {
                    Type t = Get<Type>(self);
                    return Flag(t.IsEnum) | Flag(t.IsInterface) << 1 | Flag(t.IsArray) << 2;
                }
            case IntOp.TypeGetArrayRank: return Get<Type>(self).GetArrayRank();
            case IntOp.TypeEquals: return Flag(Get<Type>(self).Equals(Frame.Get(arg) as Type));
            case IntOp.MethodFlags:
                {
                    return MethodFlags(Get<MethodBase>(self));
                }
            case IntOp.ParameterFlags:
                {
                    ParameterInfo p = Get<ParameterInfo>(self);
                    return Flag(p.IsIn) | Flag(p.IsOut) << 1 | Flag(p.IsLcid) << 2 | Flag(p.IsOptional) << 3;
                }
            case IntOp.PropertyCanRead: return Flag(Get<PropertyInfo>(self).CanRead);
            case IntOp.PropertyCanWrite: return Flag(Get<PropertyInfo>(self).CanWrite);
            case IntOp.FieldIsPublic: return Flag(Get<FieldInfo>(self).IsPublic);
            case IntOp.FieldIsInitOnly: return Flag(Get<FieldInfo>(self).IsInitOnly);
            case IntOp.FieldIsStatic: return Flag(Get<FieldInfo>(self).IsStatic);
            case IntOp.ObjectEquals: return Flag(Get<object>(self).Equals(Frame.Get(arg)));
            case IntOp.Same: return Flag(ReferenceEquals(Frame.Get(self), Frame.Get(arg)));
            case IntOp.AssemblyIsDynamic: return Flag(Get<Assembly>(self).IsDynamic);
#pragma warning disable SYSLIB0044
            case IntOp.AssemblyNameSetName: Get<AssemblyName>(self).Name = Frame.Get(arg) as string; return 0;
            case IntOp.AssemblyNameSetCodeBase: Get<AssemblyName>(self).CodeBase = Frame.Get(arg) as string; return 0;
#pragma warning restore SYSLIB0044
            case IntOp.ConvertToInt32: return Convert.ToInt32(Frame.Get(self));
            case IntOp.ArrayLength: return Get<Array>(self).Length;
            case IntOp.ArrayListAdd: return Get<ArrayList>(self).Add(Frame.Get(arg));
            case IntOp.ArrayListIndexOf: return Get<ArrayList>(self).IndexOf(Frame.Get(arg));
            case IntOp.StringCompareTo: return Get<string>(self).CompareTo(Frame.Get(arg) as string);
            case IntOp.DirectoryExists: return Flag(Directory.Exists(Frame.Get(self) as string));
            case IntOp.FileExists: return Flag(File.Exists(Frame.Get(self) as string));
            default: throw new ArgumentOutOfRangeException(nameof(op), (int)op, "no such operation");
        }
    }

    [UnmanagedCallersOnly]
    public static int Ref(int op, int self, int arg, int* thrown)
    {
        try
        {
            int local = Frame.Push(RefOperation((RefOp)op, self, arg));
            Ok(thrown);
            return local;
        }
        catch (Exception e)
        {
            return Fail(thrown, e);
        }
    }

    [UnmanagedCallersOnly]
    public static int Int(int op, int self, int arg, int* thrown)
    {
        try
        {
            int result = IntOperation((IntOp)op, self, arg);
            Ok(thrown);
            return result;
        }
        catch (Exception e)
        {
            return Fail(thrown, e);
        }
    }

    private static int MethodFlags(MethodBase m) =>
        Flag(m.IsPublic) | Flag(m.IsConstructor) << 1 | Flag(m.IsSpecialName) << 2 | Flag(m.IsAbstract) << 3 |
        Flag(m.IsStatic) << 4;

    // Each reads what the native code would otherwise read in several calls, in the order
    // it read them, so that a failure comes at the same point.
    private static int PartsOperation(PartsOp op, int self, int arg, int* outs)
    {
        switch (op)
        {
            // Element `arg` of an array of methods (out[0]); its flags as MethodFlags.
            case PartsOp.MethodAt:
                {
                    MethodBase m = Get<MethodBase[]>(self)[arg];
                    int flags = MethodFlags(m);
                    outs[0] = Frame.Push(m);
                    return flags;
                }
            // What a listing reads of a method it lists (arg 1): its name (out[0]), the
            // name of the declaring type when that is not the reflected type (out[1], else
            // null), the return type (out[2]); then, of a constructor too (arg 0), the
            // parameters (out[3]). The number of parameters.
            case PartsOp.MethodListed:
                {
                    MethodBase m = Get<MethodBase>(self);
                    outs[0] = outs[1] = outs[2] = 0;
                    if (arg != 0)
                    {
                        outs[0] = Frame.Push(m.Name);
                        Type declaring = m.DeclaringType!;
                        if (!declaring.Equals(m.ReflectedType)) outs[1] = Frame.Push(declaring.Name);
                        outs[2] = Frame.Push(((MethodInfo)m).ReturnType);
                    }
                    ParameterInfo[] parameters = m.GetParameters();
                    outs[3] = Frame.Push(parameters);
                    return parameters.Length;
                }
            // Element `arg` of an array of parameters (out[0]) with its name (out[1]) and
            // type (out[2]); its flags as ParameterFlags.
            case PartsOp.ParameterAt:
                {
                    ParameterInfo p = Get<ParameterInfo[]>(self)[arg];
                    int flags = Flag(p.IsIn) | Flag(p.IsOut) << 1 | Flag(p.IsLcid) << 2 | Flag(p.IsOptional) << 3;
                    outs[0] = Frame.Push(p);
                    outs[1] = Frame.Push(p.Name);
                    outs[2] = Frame.Push(p.ParameterType);
                    return flags;
                }
            // Property `arg` of an array of properties as a property listing reads it: -1
            // for an indexed property, nothing more read; else its name (out[0]), type
            // (out[1]), the declaring type's name when that is not the reflected type
            // (out[2], else null) and, when out[3] is 1 on entry, its attributes' text
            // (out[3], else null); CanRead, CanWrite and whether an accessor is static
            // as bits 1, 2 and 4.
            case PartsOp.PropertyAt:
                {
                    PropertyInfo p = Get<PropertyInfo[]>(self)[arg];
                    bool withAttributes = outs[3] == 1;
                    outs[0] = outs[1] = outs[2] = outs[3] = 0;
                    if (p.GetIndexParameters().Length != 0) return -1;
                    bool isStatic = false;
                    foreach (MethodInfo a in p.GetAccessors())
                        if (a.IsStatic) { isStatic = true; break; }
                    outs[0] = Frame.Push(p.Name);
                    outs[1] = Frame.Push(p.PropertyType);
                    int flags = Flag(p.CanRead) | Flag(p.CanWrite) << 1 | Flag(isStatic) << 2;
                    Type declaring = p.DeclaringType!;
                    if (!declaring.Equals(p.ReflectedType)) outs[2] = Frame.Push(declaring.Name);
                    if (withAttributes) outs[3] = Frame.Push(p.Attributes.ToString());
                    return flags;
                }
            // Field `arg` of an array of fields, the same way: -1 for a field that is not
            // public; else IsInitOnly and IsStatic as bits 1 and 2.
            case PartsOp.FieldAt:
                {
                    FieldInfo f = Get<FieldInfo[]>(self)[arg];
                    bool withAttributes = outs[3] == 1;
                    outs[0] = outs[1] = outs[2] = outs[3] = 0;
                    if (!f.IsPublic) return -1;
                    outs[0] = Frame.Push(f.Name);
                    outs[1] = Frame.Push(f.FieldType);
                    int flags = Flag(f.IsInitOnly) | Flag(f.IsStatic) << 1;
                    Type declaring = f.DeclaringType!;
                    if (!declaring.Equals(f.ReflectedType)) outs[2] = Frame.Push(declaring.Name);
                    if (withAttributes) outs[3] = Frame.Push(f.Attributes.ToString());
                    return flags;
                }
            default: throw new ArgumentOutOfRangeException(nameof(op), (int)op, "no such operation");
        }
    }

    [UnmanagedCallersOnly]
    public static int Parts(int op, int self, int arg, int* outs, int* thrown)
    {
        try
        {
            int result = PartsOperation((PartsOp)op, self, arg, outs);
            Ok(thrown);
            return result;
        }
        catch (Exception e)
        {
            return Fail(thrown, e);
        }
    }

    // The names of the operations in order, '\n' after each, as UTF-8 into `buffer`: what
    // a test compares with the native list. Returns the byte length (copied when it fits).
    [UnmanagedCallersOnly]
    public static int OperationNames(byte* buffer, int capacity)
    {
        try
        {
            var text = new StringBuilder();
            foreach (string name in Enum.GetNames<RefOp>()) text.Append("Ref.").Append(name).Append('\n');
            foreach (string name in Enum.GetNames<IntOp>()) text.Append("Int.").Append(name).Append('\n');
            foreach (string name in Enum.GetNames<PartsOp>()) text.Append("Parts.").Append(name).Append('\n');
            byte[] bytes = Encoding.UTF8.GetBytes(text.ToString());
            if (bytes.Length <= capacity) bytes.CopyTo(new Span<byte>(buffer, capacity));
            return bytes.Length;
        }
        catch
        {
            return -1;
        }
    }

    // String.Compare(a, indexA, b, indexB, length) with the current culture.
    [UnmanagedCallersOnly]
    public static int StringCompare(int a, int indexA, int b, int indexB, int length, int* thrown)
    {
        try
        {
            int result = string.Compare(Frame.Get(a) as string, indexA, Frame.Get(b) as string, indexB, length);
            Ok(thrown);
            return result;
        }
        catch (Exception e)
        {
            return Fail(thrown, e);
        }
    }

    // A byte[]'s bytes copied into `buffer` when they fit; its length.
    [UnmanagedCallersOnly]
    public static int BytesCopy(int local, byte* buffer, int capacity, int* thrown)
    {
        try
        {
            byte[] bytes = Get<byte[]>(local);
            if (bytes.Length <= capacity && bytes.Length > 0) bytes.CopyTo(new Span<byte>(buffer, capacity));
            Ok(thrown);
            return bytes.Length;
        }
        catch (Exception e)
        {
            return Fail(thrown, e);
        }
    }

    // A new exception of the named class (namespace-qualified, in the core library) with
    // the message, as a local.
    [UnmanagedCallersOnly]
    public static int NewException(int type_name, int message, int* thrown)
    {
        try
        {
            Type type = typeof(object).Assembly.GetType(Get<string>(type_name), throwOnError: true)!;
            object? e = Activator.CreateInstance(type, Frame.Get(message) as string);
            int local = Frame.Push(e as Exception ?? throw new InvalidCastException(type.FullName + " is no exception"));
            Ok(thrown);
            return local;
        }
        catch (Exception e)
        {
            return Fail(thrown, e);
        }
    }

    // ---- assemblies as keys ----

    // One strong handle per assembly, for as long as the process runs: assemblies of the
    // default context never unload.
    private static readonly ConcurrentDictionary<Assembly, IntPtr> s_assemblyKeys = new();

    [UnmanagedCallersOnly]
    public static IntPtr AssemblyKey(int assembly, int* thrown)
    {
        try
        {
            Assembly a = Get<Assembly>(assembly);
            IntPtr key = s_assemblyKeys.GetOrAdd(a, x => GCHandle.ToIntPtr(GCHandle.Alloc(x)));
            Ok(thrown);
            return key;
        }
        catch (Exception e)
        {
            Fail(thrown, e);
            return IntPtr.Zero;
        }
    }

    // ---- the assembly-resolution event ----

    private static delegate* unmanaged<int, int> s_resolver;
    private static int s_subscribed;

    // Subscribes, once, a handler on the current domain's AssemblyResolve that asks the
    // native resolver (a later resolver replaces the earlier one).
    [UnmanagedCallersOnly]
    public static void SetAssemblyResolver(IntPtr resolver, int* thrown)
    {
        try
        {
            s_resolver = (delegate* unmanaged<int, int>)resolver;
            if (System.Threading.Interlocked.Exchange(ref s_subscribed, 1) == 0)
            {
                AppDomain.CurrentDomain.AssemblyResolve += Resolve;
                System.Runtime.Loader.AssemblyLoadContext.Default.Resolving += BesideTheProgram;
            }
            Ok(thrown);
        }
        catch (Exception e)
        {
            Fail(thrown, e);
        }
    }

    // A host's own assemblies, found by simple name beside its executable, as in the
    // application base of Mono's domain (the default context has no directory of its own).
    private static Assembly? BesideTheProgram(System.Runtime.Loader.AssemblyLoadContext context, AssemblyName name)
    {
        string? program = Environment.ProcessPath;
        string? directory = program is null ? null : Path.GetDirectoryName(program);
        if (directory is null || name.Name is null) return null;
        foreach (string extension in new[] { ".dll", ".exe" })
        {
            string file = Path.Combine(directory, name.Name + extension);
            if (File.Exists(file)) return context.LoadFromAssemblyPath(file);
        }
        return null;
    }

    private static Assembly? Resolve(object? sender, ResolveEventArgs args)
    {
        delegate* unmanaged<int, int> resolver = s_resolver;
        if (resolver == null) return null;
        int mark = Frame.Mark;
        try
        {
            int answer = resolver(Frame.Push(args.Name));
            return Frame.Get(answer) as Assembly;
        }
        finally
        {
            Frame.Pop(mark);
        }
    }
}
