#include "platform/mono/domain_switch.h"

#include "platform/mono/call.h"
#include "platform/mono/runtime.h"

namespace capstan::dotnet {
namespace {

MonoClass* app_domain_class() {
    static MonoClass* const k = corlib_class("System", "AppDomain");
    return k;
}

}  // namespace

MonoDomain* runtime_domain(const AppDomain& domain) {
    return mono_domain_get_by_id(domain.Id());
}

AppDomain current_app_domain() {
    static MonoMethod* const get = find_method(app_domain_class(), "get_CurrentDomain", 0);
    return AppDomain(invoke(get, nullptr, nullptr));
}

MonoImage* own_image_here() noexcept {
    try {
        // The image the library's domain loaded at start-up: each other domain gets its
        // own assembly of it, released when the domain goes (a fresh image made from the
        // embedded bytes for every domain would stay for good).
        MonoImage* image = runtime().own_image;
        MonoImageOpenStatus status = MONO_IMAGE_OK;
        MonoAssembly* assembly = mono_assembly_load_from_full(image, mono_image_get_name(image), &status, false);
        return assembly && status == MONO_IMAGE_OK ? mono_assembly_get_image(assembly) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

bool is_proxy(MonoObject* object) noexcept {
    static MonoClass* const proxy =
        mono_class_from_name(mono_get_corlib(), "System.Runtime.Remoting.Proxies", "TransparentProxy");
    return object && proxy && mono_object_get_class(object) == proxy;
}

}  // namespace capstan::dotnet
