/* A host that opens the library the way the command line says: "local" or "global"
 * (dlopen mode), or "linked" (linked at build time). It reads the strong name of an
 * assembly given by path, and prints it. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "capstan.h"

__attribute__((visibility("default"))) int32_t gVelkRTVersion = 1;
__attribute__((visibility("default"))) int32_t TrelGetTopLevelPanelAppDomain(void) { return 0; }
__attribute__((visibility("default"))) int32_t BSTRToVelkStr(const uint16_t* t, int32_t a, int16_t b,
                                                             void* c, int32_t d) {
    (void)t; (void)a; (void)b; (void)c; (void)d;
    return 0;
}

typedef int32_t (*InitFn)(const char*);
typedef int32_t (*StrongNameFn)(VelkAssemblyInfo, BSTR*);

static void print_bstr(BSTR b) {
    uint32_t bytes;
    memcpy(&bytes, (const char*)b - 4, 4);
    for (uint32_t i = 0; i < bytes / 2; ++i) putchar(b[i] < 0x80 ? (char)b[i] : '?');
    putchar('\n');
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: dlopen_host local|global|linked LIBRARY RESDIR ASSEMBLY_PATH\n");
        return 2;
    }
    InitFn init;
    StrongNameFn strong_name;
#ifdef CAPSTAN_LINKED
    init = InitCapstan;
    strong_name = TrelGetStrongAssemblyName;
    (void)argv[2];
#else
    int mode = strcmp(argv[1], "global") == 0 ? RTLD_GLOBAL : RTLD_LOCAL;
    void* lib = dlopen(argv[2], RTLD_NOW | mode);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 3;
    }
    init = (InitFn)dlsym(lib, "InitCapstan");
    strong_name = (StrongNameFn)dlsym(lib, "TrelGetStrongAssemblyName");
#endif
    if (init(argv[3]) != 1) {
        fprintf(stderr, "InitCapstan failed\n");
        return 4;
    }
    VelkAssemblyInfo info = {"unused", argv[4], 0, 0};
    BSTR name = 0;
    int32_t status = strong_name(info, &name);
    if (status != 0) {
        fprintf(stderr, "status %d\n", status);
        return 5;
    }
    print_bstr(name);
    return 0;
}
