/*
 * Answers a handful of Windows-style calls through the ELF loader and stdio. GetModuleHandleA
 * turns a bare file name into a loader handle, which GetProcAddress then uses both to look up a
 * symbol and to check which object owns it. The other two calls write to standard error or end the
 * process, and no state is shared between calls.
 */
#include "platform/win32/windows.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace capstan::win32 {
namespace {

const char* file_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

struct Search {
    const char* wanted;
    std::string path;
};

// Returning 1 ends the walk, so the first object visited wins when two have the same file name.
int match_module(struct dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<Search*>(data);
    if (!info->dlpi_name || !*info->dlpi_name) return 0;  // the main program
    if (std::strcmp(file_name(info->dlpi_name), search->wanted) != 0) return 0;
    search->path = info->dlpi_name;
    return 1;
}

struct link_map* link_map_of(void* handle) {
    struct link_map* map = nullptr;
    return dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 ? map : nullptr;
}

}  // namespace

HMODULE GetModuleHandleA(const char* moduleName) {
    if (!moduleName) return dlopen(nullptr, RTLD_LAZY);
    Search search{moduleName, {}};
    if (!dl_iterate_phdr(match_module, &search)) return nullptr;
    void* handle = dlopen(search.path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    // A module handle takes no reference; the module stays as loaded as it was.
    if (handle) dlclose(handle);
    return handle;
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
    if (!module || !procName) return nullptr;
    void* symbol = dlsym(module, procName);
    if (!symbol) return nullptr;
    // dlsym also searches the module's dependencies; only the module's own count.
    Dl_info info{};
    struct link_map* owner = nullptr;
    if (!dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP)) return nullptr;
    return owner && owner == link_map_of(module) ? symbol : nullptr;
}

int MessageBoxA(HWND, const char* text, const char* caption, UINT) {
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
    std::fflush(stderr);
    return IDOK;
}

void ExitProcess(UINT exitCode) {
    std::fflush(nullptr);
    // _exit runs no atexit handlers or static destructors and does not flush stdio, hence the
    // flush before it.
    _exit(static_cast<int>(exitCode));
}

}  // namespace capstan::win32
