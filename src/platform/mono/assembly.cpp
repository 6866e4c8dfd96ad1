#include "platform/dotnet/assembly.h"

#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/mono/call.h"
#include "platform/vetting/vetting.h"
#include "platform/dotnet/type.h"

namespace capstan::dotnet {
namespace {

MonoClass* assembly_class() {
    static MonoClass* k = corlib_class("System.Reflection", "Assembly");
    return k;
}

MonoClass* assembly_name_class() {
    static MonoClass* k = corlib_class("System.Reflection", "AssemblyName");
    return k;
}

using StaticLoad = Thunk<MonoObject*(MonoObject*)>;

const StaticLoad& load_from() {
    static const StaticLoad load(assembly_class(), "LoadFrom(string)");
    return load;
}

const StaticLoad& load_by_name() {
    static const StaticLoad load(assembly_class(), "Load(System.Reflection.AssemblyName)");
    return load;
}

}  // namespace

AssemblyName AssemblyName::New() {
    static const Thunk<void(MonoObject*)> ctor(assembly_name_class(), ".ctor()");
    MonoObject* self = mono_object_new(mono_domain_get(), assembly_name_class());
    if (!self) raise("System", "OutOfMemoryException", "AssemblyName");
    ctor(self);
    return AssemblyName(self);
}

void AssemblyName::SetName(String name) {
    static const Thunk<void(MonoObject*, MonoObject*)> set(assembly_name_class(), "set_Name(string)");
    set(object_, name.get());
}

void AssemblyName::SetCodeBase(String code_base) {
    static const Thunk<void(MonoObject*, MonoObject*)> set(assembly_name_class(),
                                                           "set_CodeBase(string)");
    set(object_, code_base.get());
}

Assembly Assembly::LoadFrom(String path) { return Assembly(load_from()(path.get())); }

Assembly Assembly::Load(AssemblyName name) { return Assembly(load_by_name()(name.get())); }

// A load that raises is an ordinary answer here: attempt drops the exception, so the reason is
// lost and `loaded` keeps what the caller had in it.
bool Assembly::TryLoadFrom(String path, Assembly& loaded) {
    MonoObject* result = nullptr;
    if (!load_from().attempt(result, path.get())) return false;
    loaded = Assembly(result);
    return true;
}

bool Assembly::TryLoad(AssemblyName name, Assembly& loaded) {
    MonoObject* result = nullptr;
    if (!load_by_name().attempt(result, name.get())) return false;
    loaded = Assembly(result);
    return true;
}

Assembly Assembly::Load(String name) {
    static const StaticLoad load(assembly_class(), "Load(string)");
    return Assembly(load(name.get()));
}

Assembly Assembly::LoadWithPartialName(String name) {
    static const StaticLoad load(assembly_class(), "LoadWithPartialName(string)");
    return Assembly(load(name.get()));
}

// Tells whether Mono already has an image under the key this path leads to, without loading
// anything.
bool Assembly::ImageLoadedFromMissing(const char* file) {
    // A bare file name that names nothing has no link to resolve: the run time's key is
    // the current directory joined with it, and asking for that saves reading a link
    // that is not there.
    const bool bare = !std::strchr(file, '/') && std::strcmp(file, ".") != 0 && std::strcmp(file, "..") != 0;
    if (bare) {
        char directory[PATH_MAX];
        // In /srv/app the file lib.dll gives the key /srv/app/lib.dll. In the root directory the
        // path already ends in a slash, so none is added and the key is /lib.dll. If getcwd fails
        // or gives no absolute path, control drops to resolving links below.
        if (getcwd(directory, sizeof directory) && directory[0] == '/') {
            std::string key = directory;
            if (key.back() != '/') key += '/';
            key += file;
            return mono_image_loaded(key.c_str()) != nullptr;
        }
    }
    char* key = mono_path_resolve_symlinks(file);
    if (!key) return true;  // unknown: as if loaded, so that the caller asks the run time
    const bool loaded = mono_image_loaded(key) != nullptr;
    // The key was allocated by Mono, so it goes back through mono_free, and only after the lookup
    // has used it.
    mono_free(key);
    return loaded;
}

String Assembly::FullName() const {
    static const VirtualThunk<MonoObject*()> get(assembly_class(), "get_FullName");
    return String(get(object_));
}

Type Assembly::GetType(String name) const {
    static const VirtualThunk<MonoObject*(MonoObject*)> get(
        find_method(assembly_class(), "GetType(string)"));
    // A name that is not found gives a null Type, as the managed GetType(string) answers null for
    // it.
    return Type(get(object_, name.get()));
}

Array<Type> Assembly::GetTypes() const {
    static const VirtualThunk<MonoObject*()> get(assembly_class(), "GetTypes");
    return Array<Type>(get(object_));
}

// Mono's mscorlib defines its classes itself; its answers by simple name stay those of
// each assembly's own types.
Array<Type> Assembly::GetTypesAndForwarded() const { return GetTypes(); }

Array<Type> Assembly::GetExportedTypes() const {
    static const VirtualThunk<MonoObject*()> get(assembly_class(), "GetExportedTypes");
    return Array<Type>(get(object_));
}

bool Assembly::IsDynamic() const {
    static const VirtualThunk<MonoBoolean()> get(assembly_class(), "get_IsDynamic");
    return get(object_) != 0;
}

MonoImage* Assembly::Image() const {
    MonoAssembly* a = Native();
    return a ? mono_assembly_get_image(a) : nullptr;
}

// The image pointer serves as the identity: two handles to the same loaded assembly give the same
// address.
const void* Assembly::Identity() const { return Image(); }

bool Assembly::IsRefusalStandIn() const { return object_ && vetting::IsStandIn(Image()); }

MonoAssembly* Assembly::Native() const {
    return object_ ? mono_reflection_assembly_get_assembly(as<MonoReflectionAssembly>()) : nullptr;
}

Assembly Assembly::Of(MonoAssembly* assembly) {
    if (!assembly) return Assembly();
    // The reflection object is made in the thread's current domain, so the result belongs to that
    // domain.
    MonoReflectionAssembly* object = mono_assembly_get_object(mono_domain_get(), assembly);
    if (!object) raise("System", "OutOfMemoryException", "Assembly");
    return Assembly(reinterpret_cast<MonoObject*>(object));
}

}  // namespace capstan::dotnet
