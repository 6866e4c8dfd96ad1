/* A host that exports nothing: neither the marker nor a host function. It hands its
 * host functions to the library by pointer (TrelSetHostFunctions), as an interpreter
 * must, and then makes the calls that need them. It may load a run-time engine first,
 * whose functions must never be entered. Every step and every host function entered is
 * printed on standard output.
 *
 * usage: handed_host LIBRARY RESDIR [ENGINE]                                      */
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

#include "capstan.h"

static VelkStrHandle g_message;

static int32_t top_a(void) {
    puts("A: TrelGetTopLevelPanelAppDomain");
    return 0;
}
static int32_t top_b(void) {
    puts("B: TrelGetTopLevelPanelAppDomain");
    return 0;
}
static int32_t bstr_a(const uint16_t *text, int32_t a, int16_t b, void *out, int32_t c) {
    printf("A: BSTRToVelkStr %d %d %s %d ", a, b, out == &g_message ? "errStrOut" : "elsewhere", c);
    uint32_t bytes = text ? ((const uint32_t *)text)[-1] : 0;
    for (uint32_t i = 0; i < bytes / 2; ++i) putchar(text[i] < 0x80 ? (char)text[i] : '?');
    putchar('\n');
    return 0;
}
static int32_t bstr_b(const uint16_t *text, int32_t a, int16_t b, void *out, int32_t c) {
    (void)text, (void)a, (void)b, (void)out, (void)c;
    puts("B: BSTRToVelkStr");
    return 0;
}

/* The threaded part counts instead of printing: which pair each call reached. */
static int g_quiet_a, g_quiet_b;
static int32_t quiet_top_a(void) {
    __atomic_add_fetch(&g_quiet_a, 1, __ATOMIC_RELAXED);
    return 0;
}
static int32_t quiet_top_b(void) {
    __atomic_add_fetch(&g_quiet_b, 1, __ATOMIC_RELAXED);
    return 0;
}

typedef int32_t (*InitFn)(const char *);
typedef int32_t (*SetFn)(TrelGetTopLevelPanelAppDomainFn, BSTRToVelkStrFn);
typedef int32_t (*MarshalFn)(int32_t, int32_t, int32_t *);
typedef int32_t (*CreateFn)(const unsigned char *, const unsigned char *, int32_t, int32_t *,
                            int32_t *, int32_t *, VelkStrHandle *);

static SetFn set_functions;
static MarshalFn marshal;
enum { kThreads = 6, kRounds = 2000 };

static void *handing(void *arg) {
    int odd = (int)(intptr_t)arg & 1;
    for (int i = 0; i < kRounds; ++i) {
        set_functions(odd ? quiet_top_a : quiet_top_b, bstr_b);
        marshal(0, 0, NULL);
    }
    return NULL;
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: handed_host LIBRARY RESDIR [ENGINE]\n");
        return 2;
    }
    if (argc > 3 && !dlopen(argv[3], RTLD_NOW | RTLD_LOCAL)) {
        fprintf(stderr, "engine: %s\n", dlerror());
        return 3;
    }
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "library: %s\n", dlerror());
        return 3;
    }
    InitFn init = (InitFn)dlsym(lib, "InitCapstan");
    set_functions = (SetFn)dlsym(lib, "TrelSetHostFunctions");
    marshal = (MarshalFn)dlsym(lib, "TrelGetMarshaledInstance");
    CreateFn create = (CreateFn)dlsym(lib, "TrelCreateInstance");
    if (!set_functions) {
        fprintf(stderr, "no TrelSetHostFunctions\n");
        return 3;
    }
    /* Half a pair is refused and changes nothing. */
    printf("set %d %d\n", set_functions(top_a, NULL), set_functions(NULL, bstr_a));
    printf("set %d\n", set_functions(top_a, bstr_a));
    printf("init %d\n", init(argv[2]));
    printf("marshal %d\n", marshal(0, 0, NULL));
    int32_t instance = 0;
    printf("create %d\n", create(NULL, NULL, 0, NULL, NULL, &instance, &g_message));
    printf("set %d %d\n", set_functions(top_b, NULL), set_functions(top_b, bstr_b));
    printf("marshal %d\n", marshal(0, 0, NULL));
    printf("create %d\n", create(NULL, NULL, 0, NULL, NULL, &instance, &g_message));

    /* Pairs handed on several threads while calls run on them. */
    pthread_t threads[kThreads];
    for (int i = 0; i < kThreads; ++i) pthread_create(&threads[i], NULL, handing, (void *)(intptr_t)i);
    for (int i = 0; i < kThreads; ++i) pthread_join(threads[i], NULL);
    printf("threads %d\n", g_quiet_a + g_quiet_b == kThreads * kRounds);
    printf("set %d\n", set_functions(top_a, bstr_a));
    printf("marshal %d\n", marshal(0, 0, NULL));
    return 0;
}
