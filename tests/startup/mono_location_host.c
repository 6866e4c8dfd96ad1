/* A host linked with the library that reports, one line each, what the library answers
 * wherever the environment lets it find Mono:
 *   mono_location_host RESDIR ASSEMBLY_PATH
 * prints whether Mono was in the process before the first call (the library alone pulls
 * none in), the first and a second InitCapstan, and the status of two catalogue calls.
 * It always exits 0 when it gets that far: nothing the library does ends it. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

#include "capstan.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: mono_location_host RESDIR ASSEMBLY_PATH\n");
        return 2;
    }
    void* mono = dlopen("libmonosgen-2.0.so.1", RTLD_NOW | RTLD_NOLOAD);
    printf("mono before: %s\n", mono ? "yes" : "no");
    printf("InitCapstan: %d\n", InitCapstan(argv[1]));
    printf("InitCapstan again: %d\n", InitCapstan(argv[1]));

    VelkAssemblyInfo info = {"unused", argv[2], 0, 0};
    BSTR name = 0;
    printf("strong name: %d\n", TrelGetStrongAssemblyName(info, &name));
    int32_t listed = TrelListClassesInAssembly(&info, NULL);
    printf("list classes: %d\n", listed);
    if (listed == 0) TrelFreeNamespaceArray(info.ppNameSpaceArray, info.numNameSpaces);
    fflush(stdout);
    return 0;
}
