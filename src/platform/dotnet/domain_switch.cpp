#include "platform/dotnet/domain_switch.h"

#include "platform/dotnet/call.h"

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

bool is_proxy(MonoObject* object) noexcept {
    static MonoClass* const proxy =
        mono_class_from_name(mono_get_corlib(), "System.Runtime.Remoting.Proxies", "TransparentProxy");
    return object && proxy && mono_object_get_class(object) == proxy;
}

}  // namespace capstan::dotnet
