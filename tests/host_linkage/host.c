/* A host for the linkage tests, built in variants:
 *   HOST_MARKER  the marker it exports: 1 "gVelkRTVersion", 2 "VZNewHandle", 0 none
 *   HOST_BSTR    1 when it exports BSTRToVelkStr
 * It always exports TrelGetTopLevelPanelAppDomain. It may load a run-time engine
 * first, then opens the library privately, asks it twice for something that needs the
 * top-level domain (TrelGetMarshaledInstance with no output), and then makes it deliver
 * a message (an object call whose default agent cannot be made from RESDIR). Every
 * step and every host function entered is printed on standard output.
 *
 * usage: host LIBRARY RESDIR [ENGINE]                                             */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

#include "capstan.h"

#define EXPORT __attribute__((visibility("default")))

#if HOST_MARKER == 1
EXPORT int32_t gVelkRTVersion = 1;
#elif HOST_MARKER == 2
EXPORT int32_t VZNewHandle(void) { return 0; }
#endif

static VelkStrHandle g_message;

EXPORT int32_t TrelGetTopLevelPanelAppDomain(void) {
    puts("exe: TrelGetTopLevelPanelAppDomain");
    return 0;
}

#if HOST_BSTR
EXPORT int32_t BSTRToVelkStr(const uint16_t* text, int32_t a, int16_t b, void* out, int32_t c) {
    printf("exe: BSTRToVelkStr %d %d %s %d ", a, b, out == &g_message ? "errStrOut" : "elsewhere", c);
    uint32_t bytes = text ? ((const uint32_t*)text)[-1] : 0;
    for (uint32_t i = 0; i < bytes / 2; ++i) putchar(text[i] < 0x80 ? (char)text[i] : '?');
    putchar('\n');
    return 0;
}
#endif

typedef int32_t (*InitFn)(const char*);
typedef int32_t (*MarshalFn)(int32_t, int32_t, int32_t*);
typedef int32_t (*CreateFn)(const unsigned char*, const unsigned char*, int32_t, int32_t*, int32_t*,
                            int32_t*, VelkStrHandle*);

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: host LIBRARY RESDIR [ENGINE]\n");
        return 2;
    }
    if (argc > 3 && !dlopen(argv[3], RTLD_NOW | RTLD_LOCAL)) {
        fprintf(stderr, "engine: %s\n", dlerror());
        return 3;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "library: %s\n", dlerror());
        return 3;
    }
    InitFn init = (InitFn)dlsym(lib, "InitCapstan");
    MarshalFn marshal = (MarshalFn)dlsym(lib, "TrelGetMarshaledInstance");
    CreateFn create = (CreateFn)dlsym(lib, "TrelCreateInstance");
    printf("init %d\n", init(argv[2]));
    printf("marshal %d\n", marshal(0, 0, NULL));
    printf("marshal %d\n", marshal(0, 0, NULL));
    int32_t instance = 0;
    printf("create %d\n", create(NULL, NULL, 0, NULL, NULL, &instance, &g_message));
    return 0;
}
