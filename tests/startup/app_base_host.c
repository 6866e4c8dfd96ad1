/* A host that keeps its assemblies beside its executable and names them by simple name:
 *   app_base_host RESDIR catalogue NAME          prints the strong name of NAME
 *   app_base_host RESDIR call NAME CLASS METHOD  calls the static METHOD() of CLASS in
 *                                                NAME through the default agent and
 *                                                prints the text it returns
 *   app_base_host RESDIR runtime -               prints what TrelDescribeRuntime says
 * A failure prints "status N" and exits 1. Built with OWN_RUNTIME, it starts the run time
 * itself before the library's first call, so that the library joins it. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "capstan.h"
#include "capstan_halyard.h"

#ifdef OWN_RUNTIME
#include <mono/jit/jit.h>
#include <mono/metadata/mono-config.h>
#endif

__attribute__((visibility("default"))) int32_t gVelkRTVersion = 1;
__attribute__((visibility("default"))) int32_t TrelGetTopLevelPanelAppDomain(void) { return 0; }
__attribute__((visibility("default"))) int32_t BSTRToVelkStr(const uint16_t* t, int32_t a, int16_t b,
                                                             void* c, int32_t d) {
    (void)t; (void)a; (void)b; (void)c; (void)d;
    return 0;
}

static int fail(int32_t status) {
    printf("status %d\n", status);
    return 1;
}

int main(int argc, char** argv) {
#ifdef OWN_RUNTIME
    mono_config_parse(NULL);
    if (!mono_jit_init_version("own", "v4.0.30319")) return 3;
#endif
    if (argc < 4 || InitCapstan(argv[1]) != 1) {
        fprintf(stderr, "usage: app_base_host RESDIR catalogue NAME | call NAME CLASS METHOD\n");
        return 2;
    }
    if (strcmp(argv[2], "catalogue") == 0) {
        VelkAssemblyInfo info = {argv[3], 0, 0, 0};
        BSTR name = 0;
        int32_t status = TrelGetStrongAssemblyName(info, &name);
        if (status != 0) return fail(status);
        uint32_t bytes;
        memcpy(&bytes, (const char*)name - 4, 4);
        for (uint32_t i = 0; i < bytes / 2; ++i) putchar(name[i] < 0x80 ? (char)name[i] : '?');
        putchar('\n');
        return 0;
    }
    if (strcmp(argv[2], "runtime") == 0) {
        char text[1024];
        int32_t status = TrelDescribeRuntime(text, (int32_t)sizeof text);
        if (status != 0) return fail(status);
        fputs(text, stdout);
        return 0;
    }
    if (strcmp(argv[2], "call") == 0 && argc == 6) {
        HalyardValue out[1];
        memset(out, 0, sizeof out);
        int32_t status = TrelInvokeMethod(HALYARD_STATIC_MEMBER, (const unsigned char*)argv[3],
                                          (const unsigned char*)argv[4], 0, argv[5], 0, NULL, NULL,
                                          (int32_t*)out, NULL);
        if (status != 0) return fail(status);
        printf("%s\n", out[0].kind == HALYARD_STRING && out[0].u.text ? out[0].u.text : "?");
        free((void*)out[0].u.text);
        return 0;
    }
    fprintf(stderr, "unknown command %s\n", argv[2]);
    return 2;
}
