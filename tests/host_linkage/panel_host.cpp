// A host that opens the library privately (dlopen with RTLD_LOCAL) and makes a domain
// for a panel directory: listing the directory needs the run time's native helper,
// which only loads because the library makes the run time's symbols global. Prints the
// status, the probe's records (the set-up seen inside the new domain), and the status
// of freeing the domain.
//
// usage: panel_host LIBRARY PROBE_DIR PANEL_DIR
#include <dlfcn.h>

#include <cstdio>

#include "capstan.h"
#include "probe.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: panel_host LIBRARY PROBE_DIR PANEL_DIR\n");
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "library: %s\n", dlerror());
        return 3;
    }
    auto init = reinterpret_cast<decltype(&InitCapstan)>(dlsym(lib, "InitCapstan"));
    auto create = reinterpret_cast<decltype(&TrelCreateAppDomain)>(dlsym(lib, "TrelCreateAppDomain"));
    auto release = reinterpret_cast<decltype(&TrelFreeAppDomain)>(dlsym(lib, "TrelFreeAppDomain"));
    if (init(argv[2]) != 1) return 4;
    int32_t id = 0;
    std::printf("create %d\n", create(nullptr, argv[3], "Panel", &id, nullptr));
    for (const auto& call : probe::calls()) {
        std::printf("record");
        for (const auto& [key, value] : call.fields) std::printf("\t%s=%s", key.c_str(), value.c_str());
        std::printf("\n");
    }
    std::printf("free %d\n", release(id, nullptr));
    return 0;
}
