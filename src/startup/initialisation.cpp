#include "startup/initialisation.h"

#include <cstring>
#include <mutex>

#include "platform/dotnet/appdomain.h"
#include "platform/dotnet/assembly.h"
#include "platform/dotnet/call.h"
#include "platform/dotnet/runtime.h"
#include "platform/vetting/vetting.h"

namespace capstan::startup {

using namespace capstan::dotnet;

char gHalyardDLLPath[kHalyardPathSize];

namespace {

MonoObject* resolve_icall(MonoString* name) { return ResolveSibling(name); }

// The delegate for Capstan.MyResolveEventHandler; a new one for each subscription.
Delegate make_resolve_handler() {
    static std::once_flag registered;
    std::call_once(registered, [] { add_internal_call("Capstan::Resolve", reinterpret_cast<const void*>(&resolve_icall)); });
    static MonoClass* capstan = own_class("", "Capstan");
    static MonoMethod* handler = find_method(capstan, "MyResolveEventHandler", 2);
    static MonoClass* handler_type = corlib_class("System", "ResolveEventHandler");
    return Delegate::CreateDelegate(Type::Of(handler_type), MethodInfo::Of(handler));
}

}  // namespace

int32_t InitCapstan(const char* resDir) {
    if (!resDir) return 0;
    // The path must fit the buffer; a longer directory changes nothing.
    size_t length = strnlen(resDir, kMaxResourceDirLength + 1);
    if (length > kMaxResourceDirLength) return 0;

    AppDomain domain = AppDomain::CurrentDomain();
    std::memcpy(gHalyardDLLPath, resDir, length + 1);
    std::strcat(gHalyardDLLPath, kHalyardFileName);
    vetting::SetResourceDirectory(resDir);
    domain.add_AssemblyResolve(make_resolve_handler());
    return 1;
}

MonoObject* ResolveSibling(MonoString* requested_name) noexcept {
    try {
        static constexpr char kSibling[] = "Halyard";
        String path = String::FromAnsi(gHalyardDLLPath, strnlen(gHalyardDLLPath, kHalyardPathSize));
        String sibling = String::FromAnsi(kSibling);
        if (String::Compare(String(requested_name), 0, sibling, 0, sibling.Length()) != 0)
            return nullptr;
        return Assembly::LoadFrom(path).get();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace capstan::startup
