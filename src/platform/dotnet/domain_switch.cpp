/*
 * Ties managed application domains to Mono's own structures: finds the MonoDomain behind an
 * AppDomain object by its id, loads the embedded managed image as an assembly, and tells remoting
 * proxies from ordinary objects. Class and method lookups sit in function-local statics, so a
 * finished lookup is not repeated.
 */
#include "platform/dotnet/domain_switch.h"

#include "platform/dotnet/call.h"
#include "platform/dotnet/embedded_image.h"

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
    static constexpr char kName[] = "Capstan.Managed";
    MonoImageOpenStatus status = MONO_IMAGE_OK;
    // The run time keeps one image for the name and gives each domain its assembly.
    MonoImage* image = mono_image_open_from_data_with_name(
        reinterpret_cast<char*>(const_cast<unsigned char*>(capstan_managed_image)),
        static_cast<uint32_t>(capstan_managed_image_size), /*need_copy=*/true, &status, /*refonly=*/false, kName);
    if (!image || status != MONO_IMAGE_OK) return nullptr;
    MonoAssembly* assembly = mono_assembly_load_from_full(image, kName, &status, false);
    mono_image_close(image);  // the assembly holds its own reference
    // The load has overwritten the status of the open, so this tests the load alone.
    return assembly && status == MONO_IMAGE_OK ? mono_assembly_get_image(assembly) : nullptr;
}

bool is_proxy(MonoObject* object) noexcept {
    static MonoClass* const proxy =
        mono_class_from_name(mono_get_corlib(), "System.Runtime.Remoting.Proxies", "TransparentProxy");
    // Compares the exact class; a null object, or a corlib without the proxy class, gives false.
    return object && proxy && mono_object_get_class(object) == proxy;
}

}  // namespace capstan::dotnet
