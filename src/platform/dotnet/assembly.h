// System.Reflection.Assembly and AssemblyName.
#pragma once

#include "platform/dotnet/array.h"
#include "platform/dotnet/object.h"
#include "platform/dotnet/string.h"

namespace capstan::dotnet {

class Type;

// The run time's own record of a loaded assembly (opaque here).
#ifdef CAPSTAN_ON_MONO
using NativeAssembly = MonoAssembly;
#else
struct NativeAssembly;
#endif

class AssemblyName : public Object {
public:
    using Object::Object;
    static AssemblyName New();  // new AssemblyName()
    void SetName(String name);
    void SetCodeBase(String code_base);
};

class Assembly : public Object {
public:
    using Object::Object;

    static Assembly LoadFrom(String path);
    static Assembly Load(AssemblyName name);
    // As LoadFrom and Load, for a caller that goes on to another way when they raise:
    // false then, with `loaded` unchanged.
    static bool TryLoadFrom(String path, Assembly& loaded);
    static bool TryLoad(AssemblyName name, Assembly& loaded);
    static Assembly Load(String name);
    static Assembly LoadWithPartialName(String name);  // may answer null
    // Whether the run time holds an image opened from `file`, which names nothing on
    // disk, not even a link (as LoadFrom would name it: relative to the current
    // directory, the links of its directories resolved). LoadFrom of such a file
    // answers with that image even though the file is gone.
    static bool ImageLoadedFromMissing(const char* file);

    String FullName() const;
    Type GetType(String name) const;  // namespace-qualified; null when absent
    Array<Type> GetTypes() const;
    Array<Type> GetExportedTypes() const;
    // What a lookup by simple name searches, in order: GetTypes(), then on .NET the
    // classes the assembly forwards to others (a facade such as mscorlib defines almost
    // none itself); forwarders whose target does not load are left out. On Mono,
    // GetTypes().
    Array<Type> GetTypesAndForwarded() const;
    bool IsDynamic() const;  // made by reflection emit: its types may still grow

    // The same key for every object of one loaded assembly, for as long as the
    // assembly stays loaded; distinct assemblies have distinct keys.
    const void* Identity() const;

    // The run time's own record of the assembly, and the object for it in the current
    // domain: an assembly of a domain that is never unloaded can be kept as the record,
    // with no managed reference held.
    NativeAssembly* Native() const;
    static Assembly Of(NativeAssembly* assembly);  // null for null

    // Made by the library itself for a load that vetting refused (vetting.h): a
    // caller takes it as a failed load.
    bool IsRefusalStandIn() const;

#ifdef CAPSTAN_ON_MONO
    MonoImage* Image() const;  // the run time's image of this assembly
#else
    // An assembly has one local while it is in the frame: the same assembly, the same local.
    using Object::same;
    bool same(const Assembly& other) const { return object_ == other.object_; }
#endif
};

}  // namespace capstan::dotnet
