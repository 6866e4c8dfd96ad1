// One catalogue walk in a process of its own, so that a fault of the run time on a bad
// file ends only this process and says where it lay.
//
//   malformed_probe NAME [--path PATH] [--class CLASS]... [--max-classes N] [--memory-mb N]
//                   [--deadline SECONDS]
//
// --memory-mb caps the address space, so that an input on which the run time asks for
// gigabytes fails at once instead of taking the machine's memory. --deadline ends a
// walk that has not finished by then with SIGABRT on the walking thread, so that the
// crash handler says where it was stuck.
//
// Prints "line: ..." for each export call and "problem: ..." for each broken promise on
// the standard output it was given, and "calling: ..." on standard error before each
// call. What else reaches standard output (attribute texts of property listings, the
// run time's own messages) goes to standard error.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <chrono>

#include "catalogue_walk.h"
#include "crash_site.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s NAME [--path PATH] [--class CLASS]... [--max-classes N] [--memory-mb N] "
                     "[--deadline SECONDS]\n", argv[0]);
        return 2;
    }
    capstan::walk::Options options;
    options.name = argv[1];
    unsigned long memory_mb = 0;
    unsigned long deadline = 0;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--path") == 0)
            options.path = argv[i + 1];
        else if (std::strcmp(argv[i], "--class") == 0)
            options.classes.emplace_back(argv[i + 1]);
        else if (std::strcmp(argv[i], "--max-classes") == 0)
            options.max_classes = std::strtoul(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--memory-mb") == 0)
            memory_mb = std::strtoul(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--deadline") == 0)
            deadline = std::strtoul(argv[i + 1], nullptr, 10);
        else
            return 2;
    }

    if (memory_mb) {
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(memory_mb) << 20;
        if (setrlimit(RLIMIT_AS, &limit) != 0) return 2;
    }
    int results = dup(1);
    if (results < 0 || dup2(2, 1) < 0) return 2;
    // Unbuffered, so that a message the run time prints just before it aborts arrives whole.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    FILE* out = fdopen(results, "w");
    if (!out) return 2;

    capstan::crash::install(2);
    if (deadline) {
        const long walker = syscall(SYS_gettid);
        std::thread([deadline, walker] {
            std::this_thread::sleep_for(std::chrono::seconds(deadline));
            std::fprintf(stderr, "\nprobe: still walking after %lu s\n", deadline);
            syscall(SYS_tgkill, getpid(), walker, SIGABRT);
        }).detach();
    }
    options.before = [](const std::string& call) { std::fprintf(stderr, "\ncalling: %s\n", call.c_str()); };
    capstan::walk::Result r = capstan::walk::walk(options);
    for (const std::string& l : r.lines) std::fprintf(out, "line: %s\n", l.c_str());
    for (const std::string& p : r.problems) std::fprintf(out, "problem: %s\n", p.c_str());
    std::fclose(out);
    return 0;
}
