#include "platform/mono/mono_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

#define CAPSTAN_MONO_LOADER
#include "platform/mono/mono_api.h"

CapstanMonoEntryPoints capstan_mono_entry_points{};

namespace capstan::dotnet {
namespace {

constexpr char kRootDomainSymbol[] = "mono_get_root_domain";

struct Outcome {
    bool decided = false;
    bool loaded = false;
    std::string error;
    std::string path;
};

std::mutex g_mutex;
Outcome g_outcome;  // under g_mutex

std::string loader_error() {
    const char* text = dlerror();
    return text ? text : "no reason given";
}

// A Mono the process already holds, by its soname or under another name in the global
// scope (made global by the host, or carried by the host program itself). Re-opened
// with RTLD_GLOBAL: a run time loaded as a dependency of a library that the host opened
// with RTLD_LOCAL keeps its symbols local, and its own native helper library, which
// links against them, then fails to load.
void* find_loaded() {
    if (void* handle = dlopen(kMonoLibrary, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL)) return handle;
    void* root = dlsym(RTLD_DEFAULT, kRootDomainSymbol);
    if (!root) return nullptr;
    Dl_info info{};
    if (dladdr(root, &info) && info.dli_fname && *info.dli_fname) {
        if (void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL)) return handle;
    }
    return dlopen(nullptr, RTLD_NOW);  // the host program: lookups search the global scope
}

template <class Function>
bool resolve(void* handle, const char* name, Function& entry) {
    void* address = dlsym(handle, name);
    if (!address) return false;
    entry = reinterpret_cast<Function>(address);
    return true;
}

// Every entry or none; `missing` is the first that the library does not export.
bool fill(void* handle, std::string& missing) {
    CapstanMonoEntryPoints table{};
#define CAPSTAN_MONO_RESOLVE(name)                       \
    if (!resolve(handle, #name, table.name)) {           \
        missing = #name;                                 \
        return false;                                    \
    }
    CAPSTAN_MONO_FUNCTIONS(CAPSTAN_MONO_RESOLVE)
#undef CAPSTAN_MONO_RESOLVE
    capstan_mono_entry_points = table;
    return true;
}

std::string file_of(void* address) {
    Dl_info info{};
    if (dladdr(address, &info) && info.dli_fname && *info.dli_fname) return info.dli_fname;
    return "the host program";
}

void load(Outcome& outcome) {
    const std::string failed = "cannot load the Mono run time: ";
    std::string origin;
    void* handle = find_loaded();
    bool opened_here = false;
    if (!handle) {
        const char* chosen = std::getenv(kMonoLibraryVariable);
        if (chosen && *chosen) {
            origin = std::string(kMonoLibraryVariable) + "=" + chosen;
            handle = dlopen(chosen, RTLD_NOW | RTLD_GLOBAL);
            if (!handle) {
                outcome.error = failed + "none in the process, and " + origin +
                                " did not open: " + loader_error();
                return;
            }
        } else {
            origin = kMonoLibrary;
            handle = dlopen(kMonoLibrary, RTLD_NOW | RTLD_GLOBAL);
            if (!handle) {
                outcome.error = failed + "none in the process, and the loader's search for " +
                                kMonoLibrary + " (" + kMonoLibraryVariable +
                                " may name its path) did not open it: " + loader_error();
                return;
            }
        }
        opened_here = true;
    }
    std::string missing;
    if (!fill(handle, missing)) {
        void* any = dlsym(handle, kRootDomainSymbol);
        const std::string where = any ? file_of(any) : origin.empty() ? "the Mono in the process" : origin;
        outcome.error = failed + where + " does not export " + missing;
        if (opened_here) dlclose(handle);
        return;
    }
    outcome.path = file_of(reinterpret_cast<void*>(capstan_mono_entry_points.mono_get_root_domain));
    outcome.loaded = true;
}

}  // namespace

bool load_mono(std::string& error) noexcept {
    try {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_outcome.decided) {
            Outcome outcome;
            load(outcome);
            outcome.decided = true;
            g_outcome = std::move(outcome);
        }
        if (!g_outcome.loaded) error = g_outcome.error;
        return g_outcome.loaded;
    } catch (...) {
        // Out of memory while composing the answer: nothing decided, a later call tries again.
        return false;
    }
}

bool mono_in_process() noexcept {
    void* handle = dlopen(kMonoLibrary, RTLD_NOW | RTLD_NOLOAD);
    void* root = dlsym(handle ? handle : RTLD_DEFAULT, kRootDomainSymbol);
    const bool running = root && reinterpret_cast<MonoDomain* (*)()>(root)() != nullptr;
    if (handle) dlclose(handle);
    return running;
}

std::string mono_library_path() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_outcome.path;
}

}  // namespace capstan::dotnet
