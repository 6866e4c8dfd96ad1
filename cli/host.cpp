#include "host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "host_string.h"

// What makes this executable a host to the library: the marker symbol and the two
// host functions, exported from the executable.
extern "C" {
__attribute__((visibility("default"))) int32_t gVelkRTVersion = 0x01000000;

__attribute__((visibility("default"))) int32_t TrelGetTopLevelPanelAppDomain(void);
__attribute__((visibility("default"))) int32_t BSTRToVelkStr(const uint16_t* text, int32_t,
                                                             int16_t, void* errStrOut, int32_t);
}

namespace capstan_cli {
namespace {
std::atomic<int32_t> g_top_level_domain{0};

std::string executable_directory() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    buffer[n] = '\0';
    std::string path(buffer);
    return path.substr(0, path.find_last_of('/'));
}

// `relative` taken from `base`, unless it is absolute already.
std::string beside(const std::string& base, const std::string& relative) {
    return !relative.empty() && relative[0] == '/' ? relative : base + "/" + relative;
}

bool exists(const std::string& file) { return access(file.c_str(), F_OK) == 0; }

// Installed, the library lies where the install layout puts it relative to bin/; in the
// build tree it is in ../lib. The first that exists is used; with neither, the error
// names the installed location.
std::string default_library() {
    const std::string exe = executable_directory();
    const std::string installed = beside(exe, CAPSTAN_CLI_LIBDIR_FROM_BINDIR) + "/libcapstan.so";
    const std::string built = exe + "/../lib/libcapstan.so";
    if (!exists(installed) && exists(built)) return built;
    return installed;
}
}  // namespace

void set_top_level_domain(int32_t id) { g_top_level_domain.store(id); }

const Library& load_library(const std::string& path) {
    static Library library;
    std::string file = path.empty() ? default_library() : path;
    // Hosts usually open it privately; the library copes with that.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw std::runtime_error(std::string("cannot load the library: ") + dlerror());
#define CAPSTAN_CLI_EXPORT(name) \
    library.name = reinterpret_cast<decltype(library.name)>(dlsym(handle, #name));
#include "exports.def"
#undef CAPSTAN_CLI_EXPORT
    char resolved[PATH_MAX];
    library.path = realpath(file.c_str(), resolved) ? resolved : file;
    return library;
}

void free_bstr(BSTR bstr) {
    using Free = void (*)(void*);
    static Free release = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "mono_free_bstr"));
    if (bstr && release) release(bstr);
}

std::string library_directory(const Library& library) {
    return library.path.substr(0, library.path.find_last_of('/'));
}

std::string default_resource_directory(const Library& library) {
    const std::string lib = library_directory(library);
    const std::string installed = beside(lib, CAPSTAN_CLI_RESOURCEDIR_FROM_LIBDIR);
    return exists(installed + "/halyard.dll") ? installed : lib;
}

}  // namespace capstan_cli

int32_t TrelGetTopLevelPanelAppDomain(void) { return capstan_cli::g_top_level_domain.load(); }

int32_t BSTRToVelkStr(const uint16_t* text, int32_t, int16_t, void* errStrOut, int32_t) {
    if (!errStrOut) return -1;
    auto* handle = static_cast<VelkStrHandle*>(errStrOut);
    std::string utf8 = capstan_cli::bstr_text(const_cast<BSTR>(text));
    size_t bytes = sizeof(VelkStr) + utf8.size();
    auto* s = static_cast<VelkStr*>(std::realloc(**handle, bytes));
    if (!s) return -1;
    s->cnt = static_cast<int32_t>(utf8.size());
    std::memcpy(s->str, utf8.data(), utf8.size());
    **handle = s;
    return 0;
}
