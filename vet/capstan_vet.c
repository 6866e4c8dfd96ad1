/* capstan-vet: the run time's own driver with its metadata verifier switched on, running
 * the checker that lies beside this program (capstan-vet.exe) over the files it is given.
 * The embedding interface cannot switch the verifier on; the driver's entry point can.
 *
 *   capstan-vet FILE
 *   capstan-vet --serve      (files one a line on standard input: "SEQ PATH")
 *
 * The checker's verdict is the last line starting "capstan-vet: " on standard output
 * ("capstan-vet: SEQ VERDICT" for each request when serving); the verifier's own
 * complaints go to standard error. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Exported by libmonosgen-2.0 but left out of its installed headers. */
extern int mono_main(int argc, char* argv[]);
typedef void (*MonoLogCallback)(const char* domain, const char* level, const char* message,
                                int fatal, void* user_data);
extern void mono_trace_set_log_handler(MonoLogCallback callback, void* user_data);
extern void mono_trace_set_level_string(const char* value);
extern void mono_trace_set_mask_string(const char* value);

/* The verifier says why it refused an image only in the loader's log, among lines about
 * every load. Only those lines are passed on, on standard error, where the library
 * looks for the first of them. */
static void keep_refusals(const char* domain, const char* level, const char* message, int fatal,
                          void* user_data) {
    (void)domain;
    (void)user_data;
    if (fatal || (level && (strcmp(level, "error") == 0 || strcmp(level, "critical") == 0))) {
        fprintf(stderr, "%s\n", message);
        return;
    }
    if (message && strncmp(message, "Could not load image ", 21) == 0)
        fprintf(stderr, "capstan-vet: %s\n", message);
}

/* Called by the checker once the run time has started (the driver sets up the log from
 * the environment as it starts, which would undo it earlier). */
__attribute__((visibility("default"))) void capstan_vet_log_refusals(void) {
    mono_trace_set_log_handler(keep_refusals, NULL);
    mono_trace_set_mask_string("asm");
    mono_trace_set_level_string("info");
}

/* Ends a long-lived helper without the run time's shutdown, which would touch again the
 * images of files it walked, some of them changed or gone since. */
__attribute__((visibility("default"))) void capstan_vet_exit(int code) {
    fflush(stdout);
    _exit(code);
}

static const char kChecker[] = "capstan-vet.exe";

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: capstan-vet FILE...\n");
        return 64;
    }
    /* A crash is a verdict (the file is refused): reported at once, without running a
     * debugger over every thread first, which can take longer than the library waits. */
    const char* debug = getenv("MONO_DEBUG");
    if (!debug || !strstr(debug, "no-gdb-backtrace")) {
        static char setting[1024];
        snprintf(setting, sizeof setting, "%s%sno-gdb-backtrace", debug ? debug : "", debug && *debug ? "," : "");
        setenv("MONO_DEBUG", setting, 1);
    }
    static char checker[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", checker, sizeof checker - 1);
    if (n <= 0) {
        perror("capstan-vet: /proc/self/exe");
        return 70;
    }
    checker[n] = '\0';
    char* slash = strrchr(checker, '/');
    size_t dir = slash ? (size_t)(slash - checker) + 1 : 0;
    if (dir + sizeof kChecker > sizeof checker) {
        fprintf(stderr, "capstan-vet: the checker's path is too long\n");
        return 70;
    }
    memcpy(checker + dir, kChecker, sizeof kChecker);
    if (access(checker, R_OK) != 0) {
        fprintf(stderr, "capstan-vet: the checker %s cannot be read\n", checker);
        return 70;
    }

    char** args = calloc((size_t)argc + 3, sizeof *args);
    if (!args) {
        fprintf(stderr, "capstan-vet: out of memory\n");
        return 70;
    }
    int k = 0;
    args[k++] = argv[0];
    args[k++] = "--verify-all";
    args[k++] = checker;
    for (int i = 1; i < argc; ++i) args[k++] = argv[i];
    args[k] = NULL;
    return mono_main(k, args);
}
