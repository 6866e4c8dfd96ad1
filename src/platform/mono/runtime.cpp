#include "platform/mono/runtime.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/mono/embedded_image.h"
#include "platform/dotnet/globalization.h"
#include "platform/dotnet/thread_scope.h"
#include "platform/runtime_choice.h"
#include "platform/vetting/vetting.h"

namespace capstan::dotnet {
namespace {

constexpr const char* kOwnAssemblyName = "Capstan.Managed";

// A run time loaded as a dependency of a library that the host opened with RTLD_LOCAL
// keeps its symbols local, and its own native helper library, which links against
// them, then fails to load. Re-opening it with RTLD_GLOBAL makes them visible.
void make_runtime_symbols_global() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&mono_jit_init_version), &info) && info.dli_fname) {
        if (dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL)) return;
    }
    dlopen("libmonosgen-2.0.so.1", RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
}

// Host threads call in while the collector may be suspending threads. The default
// hybrid mode aborts when such foreign threads change state ("Cannot transition
// thread ... from STATE_BLOCKING"), so the library asks for preemptive suspension,
// the mode that needs no co-operation from host code. A mode the user already chose
// in the environment is left alone.
std::string choose_suspend_policy() {
    setenv("MONO_THREADS_SUSPEND", "preemptive", /*overwrite=*/0);
    const char* chosen = std::getenv("MONO_THREADS_SUSPEND");
    return chosen ? chosen : "";
}

// A process's first domain has, in .NET, the executable's directory as application
// base and EXE.config beside it as configuration file: assemblies named by simple
// name are probed there, and the file's binding redirects apply. A root domain started
// by the embedding API has neither, so the library gives it both. The configuration
// file need not exist. Without a readable executable path nothing is set.
void give_root_domain_application_base(MonoDomain* root) {
    std::vector<char> path(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return;
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            break;
        }
        if (path.size() >= (1u << 20)) return;
        path.resize(path.size() * 2);
    }
    const std::string exe(path.begin(), path.end());
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return;
    const std::string base = slash == 0 ? std::string("/") : exe.substr(0, slash);
    const std::string config = exe + ".config";
    mono_domain_set_config(root, base.c_str(), config.c_str());
    // Names the domain resolves there are vetted before the run time opens them.
    vetting::AddProbeDirectory(base);
}

MonoImage* load_own_image() {
    MonoImageOpenStatus status = MONO_IMAGE_OK;
    MonoImage* image = mono_image_open_from_data_with_name(
        reinterpret_cast<char*>(const_cast<unsigned char*>(capstan_managed_image)),
        static_cast<uint32_t>(capstan_managed_image_size), /*need_copy=*/true, &status,
        /*refonly=*/false, kOwnAssemblyName);
    if (!image || status != MONO_IMAGE_OK) return nullptr;
    MonoAssembly* assembly = mono_assembly_load_from_full(image, kOwnAssemblyName, &status, false);
    mono_image_close(image);  // the assembly holds its own reference
    return assembly && status == MONO_IMAGE_OK ? mono_assembly_get_image(assembly) : nullptr;
}

Runtime start() {
    // The process chose another run time, or none could stand.
    if (const char* refused = capstan_runtime_choice_error()) throw std::runtime_error(refused);
    make_runtime_symbols_global();
    Runtime rt{};
    if (MonoDomain* root = mono_get_root_domain()) {
        rt.domain = root;
        rt.started_here = false;
        const char* policy = std::getenv("MONO_THREADS_SUSPEND");
        rt.suspend_policy = policy ? policy : "";
        ThreadScope::attach_current_thread(root);
        mono_domain_set(root, false);
    } else {
        rt.suspend_policy = choose_suspend_policy();
        mono_config_parse(nullptr);
        rt.domain = mono_jit_init_version("capstan", "v4.0.30319");
        rt.started_here = true;
        if (!rt.domain) throw std::runtime_error("the .NET run time did not start");
        give_root_domain_application_base(rt.domain);
    }
    rt.own_image = load_own_image();
    if (!rt.own_image) throw std::runtime_error("the library's managed classes did not load");
    // A refused load by name answers with our own assembly: it defines none of the types
    // that the refused one would.
    vetting::Install(mono_image_get_assembly(rt.own_image));
    // Here no host thread can be inside the library yet (globalization.h says why).
    try {
        CompareInfo::RunTypeInitializerHere();
    } catch (...) {
    }
    return rt;
}

}  // namespace

const Runtime& runtime() {
    static std::once_flag once;
    static Runtime rt;
    // Every export asks, so the started case is one load: std::call_once itself sets
    // two thread-locals on every call before it looks at its flag.
    static std::atomic<bool> started{false};
    if (started.load(std::memory_order_acquire)) return rt;
    std::call_once(once, [] { rt = start(); });
    started.store(true, std::memory_order_release);
    return rt;
}

MonoClass* own_class(const char* name_space, const char* name) {
    return mono_class_from_name(runtime().own_image, name_space, name);
}

void add_internal_call(const char* name, const void* function) {
    mono_add_internal_call(name, function);
}

}  // namespace capstan::dotnet
