// Coverage-guided fuzzing of the catalogue over assembly bytes (libFuzzer).
//
// Each input runs in a child process of its own: the child writes the bytes to a file,
// starts the run time and walks the catalogue over it (catalogue_walk.h), and reports
// back through shared memory. The parent never starts the run time, so forking is safe,
// every input meets a fresh run time (which otherwise keeps whatever it loaded once),
// and a fault of the run time ends only the child.
//
// Coverage: our code is instrumented, the run time is not. The child hands its edge
// counters back to the parent before it exits, so libFuzzer sees the child's coverage
// as its own. What the run time did is fed back as extra features: which load attempt
// succeeded and the class of each failure the run time raised, the statuses of every
// export, and the shapes of the records it produced (namespaces, classes, bases,
// members, parameters, descriptor kinds, enumeration sizes). The mutator aims most
// mutations at the metadata streams and leaves the PE and CLI headers whole, so that
// inputs reach the run time's metadata reader instead of stopping at its header checks.
//
// Outcome of a child, decided by the parent:
//   - ended normally with no broken promise: its coverage counts;
//   - broke a promise (status, record, leak), or faulted in our code or where no owner
//     can be named, or a sanitizer reported: the parent aborts, and libFuzzer keeps the
//     input as a crash;
//   - faulted or hung inside the run time: the input is kept under the findings
//     directory (one per distinct place), and fuzzing goes on.
//
// Environment: CAPSTAN_FUZZ_FINDINGS (directory for the run time's faults; default
// "fuzz-findings"), CAPSTAN_FUZZ_TIMEOUT (seconds per input; default 10),
// CAPSTAN_FUZZ_MAX_CLASSES (listed classes walked per input; default 16),
// CAPSTAN_FUZZ_PLAIN_MUTATION (set: the fuzzer's own mutations only, for comparison).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "catalogue_walk.h"
#include "crash_site.h"
#include "pe_layout.h"
#include "platform/dotnet/assembly.h"
#include "platform/dotnet/exception.h"
#include "platform/dotnet/string.h"
#include "platform/dotnet/thread_scope.h"
#include "platform/vetting/vetting.h"

extern "C" {
// The edge counters of our instrumented code, as the linker lays the section out.
extern uint8_t __start___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
extern uint8_t __stop___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);
void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));
}

namespace {

// Features of the run time's behaviour, read by libFuzzer like edge counters.
constexpr size_t kOutcomeCount = 8192;
__attribute__((section("__libfuzzer_extra_counters"), used)) uint8_t g_outcomes[kOutcomeCount];

constexpr int kBrokenPromise = 70;

struct Shared {
    std::atomic<int> done;
    int loaded;        // the strong name was read
    int refused;       // vetting refused the file
    int listed;        // the namespace listing succeeded
    int calls;         // export calls made
    int problems;      // broken promises
    char report[16384];
};

Shared* g_shared = nullptr;
uint8_t* g_counters_copy = nullptr;
size_t g_counters_size = 0;
std::string g_input_path;
std::string g_stderr_path;
std::string g_child_dir;  // each child's working directory
std::string g_findings = "fuzz-findings";
int g_timeout = 10;
size_t g_max_classes = 16;
bool g_plain_mutation = false;  // the fuzzer's own mutations only, for comparison

struct Totals {
    uint64_t runs = 0, loaded = 0, refused = 0, listed = 0, calls = 0;
    std::map<std::string, uint64_t> runtime;  // the run time's faults, hangs and excesses, by kind
    std::map<std::string, uint64_t> places;  // distinct run-time fault places, with counts
} g_totals;

uint64_t fnv(const void* p, size_t n, uint64_t h = 1469598103934665603ull) {
    for (size_t i = 0; i < n; ++i) {
        h ^= static_cast<const unsigned char*>(p)[i];
        h *= 1099511628211ull;
    }
    return h;
}

void outcome(uint32_t kind, uint64_t value) {
    uint64_t h = fnv(&value, sizeof value, fnv(&kind, sizeof kind));
    g_outcomes[h % kOutcomeCount] = 1;
}

int bucket(int32_t v) {
    if (v < 0) return -1;
    int b = 0;
    while (v > 0 && b < 16) v >>= 1, ++b;
    return b;
}

// ---- in the child ------------------------------------------------------------------

// The class of the failure with which the run time refuses the file as the first
// attempt gives it, before the walk tries every attempt: which check stopped it.
void load_outcome(const char* path) {
    using namespace capstan::dotnet;
    try {
        ThreadScope scope;
        // The run time opens only what vetting admits, here as in the library.
        std::string why;
        if (!capstan::vetting::MayOpen(path, &why)) {
            g_shared->refused = 1;
            size_t complaint = why.find(": ");
            const char* reason = complaint == std::string::npos ? why.c_str() : why.c_str() + complaint + 2;
            outcome(103, fnv(reason, std::strlen(reason)));
            return;
        }
        try {
            Assembly a = Assembly::LoadFrom(String::FromAnsi(path));
            outcome(100, a ? 1 : 2);
        } catch (const ManagedException& e) {
            outcome(101, fnv(e.what(), std::strlen(e.what())));
        }
    } catch (...) {
        outcome(102, 0);
    }
}

[[noreturn]] void child(const uint8_t* data, size_t size) {
    // The fuzzer's own handlers stay with the parent: the child's death is reported by
    // the crash handler, and told apart by the parent.
    for (int sig : {SIGINT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ}) signal(sig, SIG_DFL);
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(nullptr);
    // Standard output too: the run time writes its assertion messages there.
    int devnull = open("/dev/null", O_RDONLY);
    int err = open(g_stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (devnull >= 0) dup2(devnull, 0);
    if (err >= 0) dup2(err, 1), dup2(err, 2);
    std::setvbuf(stdout, nullptr, _IONBF, 0);  // a message printed just before an abort arrives whole
    capstan::crash::install(2);
    // Anything the inherited handlers would write into the working directory (the
    // fuzzer's artifacts) stays out of the parent's.
    if (chdir(g_child_dir.c_str()) != 0) {
        std::fprintf(stderr, "child: cannot enter %s: %s\n", g_child_dir.c_str(), std::strerror(errno));
        _exit(3);
    }
    int fd = open(g_input_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) {
        std::fprintf(stderr, "child: cannot write %s: %s\n", g_input_path.c_str(), std::strerror(errno));
        _exit(3);
    }
    close(fd);

    load_outcome(g_input_path.c_str());
    capstan::walk::Options options;
    options.name = "capstan-fuzz-input";
    options.path = g_input_path.c_str();
    options.max_classes = g_max_classes;
    options.observe = [](capstan::walk::Event e, int32_t v) {
        outcome(static_cast<uint32_t>(e), static_cast<uint64_t>(static_cast<int64_t>(bucket(v)) + 2));
        if (e <= capstan::walk::Event::PropertiesStatus) {
            ++g_shared->calls;
            outcome(200 + static_cast<uint32_t>(e), static_cast<uint64_t>(v + 100));
        }
        if (e == capstan::walk::Event::StrongNameStatus && v == 0) g_shared->loaded = 1;
        if (e == capstan::walk::Event::NamespacesStatus && v == 0) g_shared->listed = 1;
    };
    options.before = [](const std::string& call) { std::fprintf(stderr, "\ncalling: %s\n", call.c_str()); };
    capstan::walk::Result r = capstan::walk::walk(options);

    if (!r.problems.empty()) {
        std::string text;
        for (const std::string& p : r.problems) text += "  " + p + "\n";
        std::snprintf(g_shared->report, sizeof g_shared->report, "%s", text.c_str());
        g_shared->problems = static_cast<int>(r.problems.size());
        _exit(kBrokenPromise);
    }
    if (g_counters_size) std::memcpy(g_counters_copy, __start___sancov_cntrs, g_counters_size);
    std::memcpy(g_counters_copy + g_counters_size, g_outcomes, kOutcomeCount);
    g_shared->done.store(1);
    _exit(0);  // no run-time shutdown: nothing of it is under test here
}

// ---- in the parent -----------------------------------------------------------------

// The last `limit` bytes of the file: where a dying child's last words are, after
// whatever the walk printed (attribute texts of every listed property).
std::string read_text(const std::string& path, long limit = 1 << 20) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        if (std::fseek(f, 0, SEEK_END) != 0 || std::ftell(f) <= limit || std::fseek(f, -limit, SEEK_END) != 0)
            std::fseek(f, 0, SEEK_SET);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
        std::fclose(f);
    }
    return out;
}

std::string line_starting(const std::string& text, const char* start) {
    size_t at = text.find(start);
    if (at == std::string::npos) return "";
    size_t end = text.find('\n', at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The modules of the run time: Mono's, or CoreCLR's and its class library's native ones
// (as crash_site.cpp names them).
const char* const kRunTimeModules[] = {"libmono", "libcoreclr", "libclrjit", "libSystem.", "libhostfxr",
                                       "libhostpolicy"};

// Where in `text` the first frame of a run-time module begins (at the space before it).
size_t run_time_frame(const std::string& text) {
    size_t first = std::string::npos;
    for (const char* m : kRunTimeModules) first = std::min(first, text.find(std::string(" ") + m));
    return first;
}

// Where a run-time fault lay, as one short name: the run time's own assertion, else
// the first frame of the crash line.
std::string place_of(const std::string& err, const std::string& crash) {
    std::string assertion = line_starting(err, "* Assertion");
    if (assertion.empty()) assertion = line_starting(err, "* Assertion at");
    if (!assertion.empty()) return assertion;
    std::string frames = crash.substr(crash.find("frames") == std::string::npos ? 0 : crash.find("frames"));
    size_t module = run_time_frame(frames);
    if (module != std::string::npos) {
        size_t end = frames.find(' ', module + 1);
        return crash.substr(0, crash.find(':')) + " at" + frames.substr(module, end - module);
    }
    return crash;
}

// The first frame of a sanitizer's or the fuzzer's report below its `header` line that
// is neither theirs nor the C library's: the code that made the request or the access.
// With `past_allocators`, the run time's own allocation wrappers are passed over too.
std::string first_own_frame(const std::string& err, size_t header, bool past_allocators) {
    // The sanitizer's interceptors carry the C library's names, in our executable.
    static const char* const skipped[] = {"__asan", "__interceptor", "__sanitizer", "fuzzer::", " in malloc ",
                                          " in calloc ", " in realloc ", " in free ", " in memset ", " in memcpy ",
                                          " in memmove ", " in memcmp ", " in bcmp ", " in strlen ", " in strnlen ",
                                          " in strcmp ", " in strncmp ", " in strcpy ", " in strncpy ", " in strchr ",
                                          " in strrchr ", " in strstr ", " in strdup ", "libc.so"};
    static const char* const allocators[] = {" in monoeg_", " in mono_mempool_alloc", " in g_"};
    for (size_t at = header, frame; (frame = err.find("    #", at)) != std::string::npos; at = frame + 5) {
        size_t end = err.find('\n', frame);
        std::string f = err.substr(frame, end == std::string::npos ? std::string::npos : end - frame);
        bool skip = false;
        for (const char* s : skipped) skip = skip || f.find(s) != std::string::npos;
        if (past_allocators)
            for (const char* s : allocators) skip = skip || f.find(s) != std::string::npos;
        if (!skip) return f.substr(f.find(' ', 5) + 1);
    }
    return "";
}

// Whether what the child wrote before it died puts the fault inside the run time, with
// what kind of fault it was and where. The witnesses, in this order: the sanitizer's
// report of a memory error and the fuzzer's report of an allocation beyond its limit
// (the first frame outside them decides), our crash line (native faults the run time
// chained to us), and the run time's own report of a stack overflow or of a fault in
// managed code, which it does not chain (managed frames of its own libraries are the
// run time's: the catalogue runs no managed code of ours).
bool in_run_time(const std::string& err, bool hung, std::string* kind, std::string* place) {
    *kind = hung ? "hang" : "fault";
    size_t report = err.find("ERROR: AddressSanitizer: ");
    const bool memory_error = report != std::string::npos && err.compare(report + 25, 4, "SEGV") != 0 &&
                              err.compare(report + 25, 3, "BUS") != 0 && err.compare(report + 25, 3, "FPE") != 0 &&
                              err.compare(report + 25, 3, "ILL") != 0;
    size_t oom = err.find("ERROR: libFuzzer: out-of-memory");
    if (memory_error || oom != std::string::npos) {
        size_t header = memory_error ? report : oom;
        if (!memory_error) *kind = "oom";
        std::string frame = first_own_frame(err, header, /*past_allocators=*/false);
        // A place that does not move with the address space: the report's kind and the
        // first frame past the allocators, as "function (module+offset)".
        std::string what = line_starting(err.substr(header), "ERROR: ");
        std::string where = first_own_frame(err, header, /*past_allocators=*/true);
        if (where.rfind("0x", 0) == 0) where = where.substr(std::min(where.size(), where.find(' ') + 1));
        while (!where.empty() && where[0] == ' ') where.erase(0, 1);
        if (where.rfind("in ", 0) == 0) where.erase(0, 3);
        *place = what.substr(0, std::min(what.find(" ("), what.find(" on "))) + " at " +
                 where.substr(0, where.find(" (BuildId"));
        return run_time_frame(" " + frame.substr(frame.find_last_of("(/") + 1)) != std::string::npos ||
               frame.find("libmono") != std::string::npos;
    }
    const std::string crash = line_starting(err, "crash: ");
    if (!crash.empty()) {
        *place = place_of(err, crash);
        return crash.find(" in run-time: ") != std::string::npos;
    }
    // A stack overflow, or a fault in managed code: the run time reports these itself,
    // with the managed frames, and ends the process without chaining.
    const bool overflow = err.find("Stack overflow") != std::string::npos;
    if (overflow || err.find("Got a SIG") != std::string::npos) {
        // Mono indents the frames by two spaces, CoreCLR by three.
        for (size_t at = 0; (at = err.find("\n  ", at)) != std::string::npos; ++at) {
            size_t start = err.find_first_not_of(' ', at + 1);
            if (start == std::string::npos || err.compare(start, 3, "at ") != 0) continue;
            std::string frame = err.substr(start + 3, err.find('\n', start) - start - 3);
            if (frame.rfind("<unknown>", 0) == 0 || frame.rfind("<...>", 0) == 0) continue;
            *place = std::string(overflow ? "stack overflow" : "fault") + " in " + frame.substr(0, frame.find(" ["));
            return frame.rfind("System.", 0) == 0 || frame.rfind("Mono.", 0) == 0 ||
                   frame.rfind("(wrapper", 0) == 0;
        }
    }
    return false;
}

void keep_finding(const std::string& kind, const std::string& place, const uint8_t* data, size_t size,
                  const std::string& err) {
    uint64_t& seen = g_totals.places[kind + ": " + place];
    if (seen++ > 0) return;
    mkdir(g_findings.c_str(), 0755);
    char name[64];
    std::snprintf(name, sizeof name, "/%s-%016llx", kind.c_str(),
                  static_cast<unsigned long long>(fnv(place.data(), place.size())));
    std::string base = g_findings + name;
    if (FILE* f = std::fopen((base + ".dll").c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    if (FILE* f = std::fopen((base + ".txt").c_str(), "w")) {
        std::fprintf(f, "%s: %s\n\n%s", kind.c_str(), place.c_str(), err.c_str());
        std::fclose(f);
    }
    std::fprintf(stderr, "capstan-fuzz: the run time: %s on this input (kept as %s.dll): %s\n", kind.c_str(),
                 base.c_str(), place.c_str());
}

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "capstan-fuzz: %s\n%s\n", what, detail.c_str());
    std::abort();  // libFuzzer keeps the input as a crash
}

void summary() {
    std::string runtime;
    for (const auto& [kind, count] : g_totals.runtime) runtime += " " + kind + " " + std::to_string(count);
    std::fprintf(stderr,
                 "capstan-fuzz: %llu inputs, %llu loaded as assemblies, %llu refused by vetting, %llu listed, %llu export calls; "
                 "in the run time:%s (%zu distinct places); in our code: none\n",
                 static_cast<unsigned long long>(g_totals.runs), static_cast<unsigned long long>(g_totals.loaded),
                 static_cast<unsigned long long>(g_totals.refused), static_cast<unsigned long long>(g_totals.listed), static_cast<unsigned long long>(g_totals.calls),
                 runtime.empty() ? " nothing" : runtime.c_str(), g_totals.places.size());
    for (const auto& [place, count] : g_totals.places)
        std::fprintf(stderr, "capstan-fuzz:   %llu x %s\n", static_cast<unsigned long long>(count), place.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* f = std::getenv("CAPSTAN_FUZZ_FINDINGS")) g_findings = f;
    if (const char* t = std::getenv("CAPSTAN_FUZZ_TIMEOUT")) g_timeout = std::max(1, std::atoi(t));
    if (const char* m = std::getenv("CAPSTAN_FUZZ_MAX_CLASSES")) g_max_classes = std::strtoul(m, nullptr, 10);
    g_plain_mutation = std::getenv("CAPSTAN_FUZZ_PLAIN_MUTATION") != nullptr;
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    g_input_path = dir + "/capstan-fuzz-" + std::to_string(getpid()) + ".dll";
    g_stderr_path = dir + "/capstan-fuzz-" + std::to_string(getpid()) + ".err";
    g_child_dir = dir + "/capstan-fuzz-" + std::to_string(getpid()) + ".d";
    mkdir(g_child_dir.c_str(), 0755);

    if (__start___sancov_cntrs && __stop___sancov_cntrs > __start___sancov_cntrs)
        g_counters_size = static_cast<size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
    size_t bytes = sizeof(Shared) + g_counters_size + kOutcomeCount;
    void* shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        std::perror("capstan-fuzz: mmap");
        std::exit(1);
    }
    g_shared = static_cast<Shared*>(shared);
    g_counters_copy = static_cast<uint8_t*>(shared) + sizeof(Shared);
    std::atexit([] {
        summary();
        unlink(g_input_path.c_str());
        unlink(g_stderr_path.c_str());
        if (DIR* d = opendir(g_child_dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') unlink((g_child_dir + "/" + e->d_name).c_str());
            closedir(d);
        }
        rmdir(g_child_dir.c_str());
    });
    return 0;
}

namespace {

struct Ending {
    int status = 0;
    bool hung = false;
    bool clean = false;
    std::string err;  // what the child wrote, when it did not end cleanly
};

std::string describe(const Ending& e) {
    std::string how = e.hung ? "hung, then " : "";
    if (WIFSIGNALED(e.status)) return how + "died of signal " + std::to_string(WTERMSIG(e.status));
    return how + "exited with " + std::to_string(WEXITSTATUS(e.status));
}

Ending run_child(const uint8_t* data, size_t size) {
    g_shared->done.store(0);
    g_shared->loaded = g_shared->refused = g_shared->listed = g_shared->calls = g_shared->problems = 0;
    g_shared->report[0] = '\0';

    pid_t pid = fork();
    if (pid < 0) fail("fork failed", std::strerror(errno));
    if (pid == 0) child(data, size);

    // Wait with a deadline; a child still running then is asked where it is (the crash
    // handler answers SIGABRT with its frames), then killed.
    Ending e;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        pid_t got = waitpid(pid, &e.status, WNOHANG);
        if (got == pid || (got < 0 && errno != EINTR)) break;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (!e.hung && now.tv_sec - start.tv_sec >= g_timeout) {
            e.hung = true;
            syscall(SYS_tgkill, pid, pid, SIGABRT);
        } else if (e.hung && now.tv_sec - start.tv_sec >= g_timeout + 5) {
            kill(pid, SIGKILL);
            waitpid(pid, &e.status, 0);
            break;
        }
        struct timespec pause {0, 200000};
        nanosleep(&pause, nullptr);
    }
    e.clean = !e.hung && WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0 && g_shared->done.load();
    if (!e.clean) e.err = read_text(g_stderr_path);
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Ending e = run_child(data, size);
    ++g_totals.runs;
    g_totals.loaded += g_shared->loaded;
    g_totals.refused += g_shared->refused;
    g_totals.listed += g_shared->listed;
    g_totals.calls += static_cast<uint64_t>(g_shared->calls);

    if (e.clean) {
        if (g_counters_size) std::memcpy(__start___sancov_cntrs, g_counters_copy, g_counters_size);
        std::memcpy(g_outcomes, g_counters_copy + g_counters_size, kOutcomeCount);
        return 0;
    }
    if (WIFEXITED(e.status) && WEXITSTATUS(e.status) == kBrokenPromise)
        fail("the library broke a promise on this input:", g_shared->report);
    std::string kind, place;
    // A child that died without a word of where (seen rarely under heavy load) is run
    // again for the evidence; only a fault that shows itself is judged.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (in_run_time(e.err, e.hung, &kind, &place)) {
            ++g_totals.runtime[kind];
            keep_finding(kind, place, data, size, e.err);
            return 0;
        }
        if (e.err.find("crash: ") != std::string::npos || e.err.find("ERROR: ") != std::string::npos) break;
        std::fprintf(stderr, "capstan-fuzz: the child %s and said nothing of where; running it again\n",
                     describe(e).c_str());
        e = run_child(data, size);
        if (e.clean) {
            std::fprintf(stderr, "capstan-fuzz: it ran cleanly this time\n");
            ++g_totals.runtime["unexplained"];
            keep_finding("unexplained", "a child died once and then ran cleanly", data, size, "");
            return 0;
        }
    }
    fail((std::string("the walk ") + describe(e) + ", not in the run time:").c_str(), e.err);
}

// Most mutations go to one metadata stream, the table stream above all, with the file's
// layout kept; the rest go anywhere in the file.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
    if (g_plain_mutation) return LLVMFuzzerMutate(data, size, max_size);
    const capstan::pe::Layout l = capstan::pe::parse(data, size);
    if (l.managed() && !l.streams.empty() && seed % 5 != 0) {
        const capstan::pe::Stream* target = &l.streams[(seed / 5) % l.streams.size()];
        if ((seed / 7) % 2 == 0)
            for (const auto& s : l.streams)
                if (s.name == "#~") target = &s;
        if (target->offset < size && target->size > 0) {
            size_t length = std::min<size_t>(target->size, size - target->offset);
            LLVMFuzzerMutate(data + target->offset, length, length);
            return size;
        }
    }
    return LLVMFuzzerMutate(data, size, max_size);
}
