#include "platform/runtime_choice.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

// No name of the library's namespace here: both copies' flags compile this file.
namespace {

constexpr const char* kMonoLibrary = "libmonosgen-2.0.so.1";

struct Choice {
    int runtime = CAPSTAN_RUNTIME_MONO;
    std::string error;
    const char* reason = "";
};

#ifdef CAPSTAN_WITH_CORECLR
constexpr bool kHaveCoreClr = true;
#else
constexpr bool kHaveCoreClr = false;
#endif

// A Mono that a host already started: its library is loaded and has a root domain.
bool MonoRunning() {
    void* library = dlopen(kMonoLibrary, RTLD_LAZY | RTLD_NOLOAD);
    void* symbol = library ? dlsym(library, "mono_get_root_domain") : dlsym(RTLD_DEFAULT, "mono_get_root_domain");
    if (library) dlclose(library);
    if (!symbol) return false;
    using RootDomain = void* (*)();
    return reinterpret_cast<RootDomain>(symbol)() != nullptr;
}

bool CoreClrRunning() {
    void* library = dlopen("libcoreclr.so", RTLD_LAZY | RTLD_NOLOAD);
    if (library) dlclose(library);
    return library != nullptr;
}

// Whether Mono's library can be had, where the start looks for it: already in the
// process, else the one the variable names, else by the loader's search. It stays
// loaded: the start that follows opens it anyway.
bool MonoInstalled() {
    if (void* loaded = dlopen(kMonoLibrary, RTLD_LAZY | RTLD_NOLOAD)) {
        dlclose(loaded);
        return true;
    }
    if (dlsym(RTLD_DEFAULT, "mono_get_root_domain")) return true;
    const char* named = std::getenv("CAPSTAN_MONO_LIBRARY");
    return dlopen(named && *named ? named : kMonoLibrary, RTLD_LAZY | RTLD_GLOBAL) != nullptr;
}

Choice Choose() {
    Choice c;
    const char* asked = std::getenv("CAPSTAN_RUNTIME");
    if (asked && *asked) {
        c.reason = "CAPSTAN_RUNTIME";
        if (std::strcmp(asked, "mono") == 0) {
            c.runtime = CAPSTAN_RUNTIME_MONO;
        } else if (std::strcmp(asked, "dotnet") == 0) {
            c.runtime = CAPSTAN_RUNTIME_CORECLR;
        } else {
            c.error = std::string("CAPSTAN_RUNTIME is '") + asked + "'; it takes mono or dotnet";
        }
    } else if (MonoRunning()) {
        c = {CAPSTAN_RUNTIME_MONO, "", "running in the process"};
    } else if (CoreClrRunning()) {
        c = {CAPSTAN_RUNTIME_CORECLR, "", "running in the process"};
    } else if (MonoInstalled()) {
        c = {CAPSTAN_RUNTIME_MONO, "", "installed"};
    } else {
        c = {kHaveCoreClr ? CAPSTAN_RUNTIME_CORECLR : CAPSTAN_RUNTIME_MONO, "", "the remaining one"};
    }
    if (c.runtime == CAPSTAN_RUNTIME_CORECLR && !kHaveCoreClr) {
        c.runtime = CAPSTAN_RUNTIME_MONO;
        c.error = "the .NET run time was chosen, but this build of the library has no support for it";
    }
    return c;
}

// Every export asks, so the decided case is one load (std::call_once itself sets
// thread-locals on every call before it looks at its flag).
const Choice& chosen() {
    static Choice choice;
    static std::once_flag once;
    static std::atomic<bool> decided{false};
    if (decided.load(std::memory_order_acquire)) return choice;
    std::call_once(once, [] {
        try {
            choice = Choose();
        } catch (...) {
            choice.error = "no run time could be chosen (out of memory)";
        }
    });
    decided.store(true, std::memory_order_release);
    capstan_runtime_choice::g_known.store(choice.runtime, std::memory_order_release);
    return choice;
}

}  // namespace

std::atomic<int> capstan_runtime_choice::g_known{0};

extern "C" int capstan_chosen_runtime(void) { return chosen().runtime; }

extern "C" const char* capstan_runtime_choice_error(void) {
    const Choice& c = chosen();
    return c.error.empty() ? nullptr : c.error.c_str();
}

extern "C" const char* capstan_runtime_choice_reason(void) { return chosen().reason; }

extern "C" void capstan_report_start_failure(const char* why) {
    static std::atomic<bool> reported{false};
    if (!why || reported.exchange(true)) return;
    try {
        const std::string line = std::string("capstan: ") + why + "\n";
        // One write, so that the line is not interleaved with the host's own output.
        ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
        (void)ignored;
    } catch (...) {
    }
}
