#include "host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <stdexcept>

// The host kit makes this executable a host: it defines and exports the marker and the
// two host functions (TrelGetTopLevelPanelAppDomain answers set_top_level_domain's id).
#include "capstan_host.h"

namespace capstan_cli {
namespace {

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

void set_top_level_domain(int32_t id) { capstan_host_set_top_level_domain(id); }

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

std::string library_directory(const Library& library) {
    return library.path.substr(0, library.path.find_last_of('/'));
}

std::string default_resource_directory(const Library& library) {
    const std::string lib = library_directory(library);
    const std::string installed = beside(lib, CAPSTAN_CLI_RESOURCEDIR_FROM_LIBDIR);
    return exists(installed + "/halyard.dll") ? installed : lib;
}

}  // namespace capstan_cli
