/* The run time's own race, without the library: many threads call Assembly.LoadFrom on
 * one file while the domain already holds that file's assembly from a copy elsewhere.
 * Each call then opens the file's image anew, finds the assembly loaded, and closes the
 * image again, dropping the last reference to the file's data (Mono's "image storage").
 * Mono 6.8 drops that count outside the lock under which other threads look the storage
 * up, so a thread can find it at zero, and the process aborts:
 *   mono_refcount_increment: cannot increment a ref with value 0
 * Not a test of the suite (it shows a fault of the run time, which the library keeps
 * clear of: catalogue/assembly_loader.cpp); built so that it can be run:
 *   cp tests/fixtures/BridgeTarget.dll /tmp/a/; cp tests/fixtures/BridgeTarget.dll /tmp/b/
 *   build/tests/bin/runtime_image_storage_race /tmp/a/BridgeTarget.dll /tmp/b/BridgeTarget.dll 4 20000
 * With the same path twice (no copy) it does not fail. A further thread forces
 * collections, as the library's thread test does: a thread stopped for one between the
 * count's drop and the lock makes the window wide. */
#include <mono/jit/jit.h>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/assembly.h>
#include <mono/metadata/debug-helpers.h>
#include <mono/metadata/mono-config.h>
#include <mono/metadata/mono-gc.h>
#include <mono/metadata/threads.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static MonoMethod* g_load_from;
static const char* g_file;
static int g_calls;
static volatile int g_done;

static void load_from(const char* path) {
    void* args[1] = {mono_string_new(mono_domain_get(), path)};
    MonoObject* exc = NULL;
    MonoObject* assembly = mono_runtime_invoke(g_load_from, NULL, args, &exc);
    if (!assembly || exc) {
        fprintf(stderr, "LoadFrom(%s) failed\n", path);
        exit(2);
    }
}

static void* caller(void* unused) {
    (void)unused;
    mono_thread_attach(mono_get_root_domain());
    for (int i = 0; i < g_calls; ++i) load_from(g_file);
    return NULL;
}

static void* collector(void* unused) {
    (void)unused;
    mono_thread_attach(mono_get_root_domain());
    while (!g_done) {
        mono_gc_collect(mono_gc_max_generation());
        usleep(5000);
    }
    return NULL;
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "runtime_image_storage_race COPY FILE THREADS CALLS\n");
        return 2;
    }
    g_file = argv[2];
    int threads = atoi(argv[3]);
    g_calls = atoi(argv[4]);
    if (threads < 1 || threads > 256) threads = 16;
    setenv("MONO_THREADS_SUSPEND", "preemptive", 0); /* as the library starts it */
    mono_config_parse(NULL);
    mono_jit_init_version("race", "v4.0.30319");
    MonoMethodDesc* desc = mono_method_desc_new("System.Reflection.Assembly:LoadFrom(string)", 1);
    g_load_from = mono_method_desc_search_in_image(desc, mono_get_corlib());
    mono_method_desc_free(desc);
    if (!g_load_from) return 2;
    load_from(argv[1]); /* the domain holds the assembly from the copy */
    pthread_t t[256], gc;
    pthread_create(&gc, NULL, collector, NULL);
    for (int i = 0; i < threads; ++i) pthread_create(&t[i], NULL, caller, NULL);
    for (int i = 0; i < threads; ++i) pthread_join(t[i], NULL);
    g_done = 1;
    pthread_join(gc, NULL);
    printf("done\n");
    return 0;
}
