// capstan_bench: the library against C# doing the same work in the same run.
//
//   capstan_bench [catalogue|bridge|memory|callbacks|coreclr|coreclr-walk|coreclr-bridge|all] [--rounds N] [--cycles N]
// (coreclr: the rows on .NET; coreclr-walk: only its catalogue walks; coreclr-bridge: only
// its two bridge-call rows; all: every one on
// Mono, then coreclr in a child process, since CoreCLR does not share a process with Mono)
// For profilers, one side alone:
//   capstan_bench --repeat ours|baseline ASSEMBLY TIMES [PATH]   catalogue walks
//   capstan_bench --repeat-bridge ours|baseline CALLS            bridge calls, library's domain
//   capstan_bench --repeat-bridge-domain ours|baseline CALLS     bridge calls, created domain
//   capstan_bench --repeat-callbacks mono|dotnet CALLS           callback round trips
// For bench/python_bench.py, the C side of its comparisons:
//   capstan_bench --python-c-side max|walk|sort COUNT
//   capstan_bench --repeat-dotnet-bridge CALLS                   bridge calls on .NET, library's context
//
// Each figure is printed beside the baseline's figure measured in the same run, and
// the ratio of the two; nothing is compared with a fixed time.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "bench_support.h"
#include "catalogue_walk.h"
#include "report.h"

namespace bench {
void run_catalogue(Report& report, int rounds);
void run_memory(Report& report, int cycles);
void run_bridge(Report& report, int rounds);
int cold_child(const char* side, const char* name, const char* path);
void run_vetting(Report& report, int rounds);
void run_coreclr(Report& report, int rounds, int cycles);
void run_coreclr_walks(Report& report, int rounds);
void run_coreclr_bridge(Report& report, int rounds);
int coreclr_cold_child(const char* side, const char* name, const char* path);
int first_call_child(const char* file, const char* warm);
int repeat_walk(const char* side, const char* name, int times, const char* path);
int repeat_bridge(const char* side, int calls, bool created_domain);
int python_c_side(const char* what, int count);
int repeat_dotnet_bridge(int calls);
void run_callbacks(Report& report, int rounds, bool dotnet);
int repeat_callbacks(const char* runtime, int calls);
}  // namespace bench

namespace {

// Runs this executable again with `args`, its output going where ours goes; true when
// it ended with status 0.
bool run_child(const std::vector<std::string>& args) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::vector<char*> argv;
    static char self[] = "/proc/self/exe";
    argv.push_back(self);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        execv(self, argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int usage() {
    std::fprintf(stderr, "usage: capstan_bench [catalogue|vetting|bridge|memory|callbacks|coreclr|coreclr-walk|coreclr-bridge|all] [--rounds N] [--cycles N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc >= 3 && std::strcmp(argv[1], "--first-call") == 0) return bench::first_call_child(argv[2], argc >= 4 ? argv[3] : nullptr);
        if (argc >= 4 && std::strcmp(argv[1], "--cold-coreclr") == 0)
            return bench::coreclr_cold_child(argv[2], argv[3], argc >= 5 ? argv[4] : nullptr);
        if (argc >= 4 && std::strcmp(argv[1], "--cold") == 0)
            return bench::cold_child(argv[2], argv[3], argc >= 5 ? argv[4] : nullptr);

        // For profilers: one side's walk, repeated, and nothing else.
        if (argc >= 5 && std::strcmp(argv[1], "--repeat") == 0)
            return bench::repeat_walk(argv[2], argv[3], std::atoi(argv[4]), argc >= 6 ? argv[5] : nullptr);

        // The C side of bench/python_bench.py.
        if (argc >= 4 && std::strcmp(argv[1], "--python-c-side") == 0)
            return bench::python_c_side(argv[2], std::atoi(argv[3]));

        if (argc >= 4 && std::strcmp(argv[1], "--repeat-bridge") == 0)
            return bench::repeat_bridge(argv[2], std::atoi(argv[3]), false);
        if (argc >= 4 && std::strcmp(argv[1], "--repeat-bridge-domain") == 0)
            return bench::repeat_bridge(argv[2], std::atoi(argv[3]), true);
        if (argc >= 4 && std::strcmp(argv[1], "--repeat-callbacks") == 0)
            return bench::repeat_callbacks(argv[2], std::atoi(argv[3]));
        if (argc >= 3 && std::strcmp(argv[1], "--repeat-dotnet-bridge") == 0)
            return bench::repeat_dotnet_bridge(std::atoi(argv[2]));

        std::string which = "all";
        int rounds = 5, cycles = 100000;
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            if (a == "--rounds" && i + 1 < argc) {
                rounds = std::atoi(argv[++i]);
            } else if (a == "--cycles" && i + 1 < argc) {
                cycles = std::atoi(argv[++i]);
            } else if (a == "catalogue" || a == "vetting" || a == "bridge" || a == "memory" || a == "coreclr" ||
                       a == "coreclr-walk" || a == "coreclr-bridge" || a == "callbacks" || a == "all") {
                which = a;
            } else {
                return usage();
            }
        }
        if (rounds < 1 || cycles < 2000) return usage();

        bench::Report report(bench::machine());
        if (which == "all" || which == "catalogue") bench::run_catalogue(report, rounds);
        if (which == "all" || which == "catalogue" || which == "vetting") bench::run_vetting(report, rounds);
        if (which == "all" || which == "bridge") bench::run_bridge(report, rounds);
        if (which == "all" || which == "memory") bench::run_memory(report, cycles);
        // `callbacks` alone runs on the run time CAPSTAN_RUNTIME names.
        const char* runtime = std::getenv("CAPSTAN_RUNTIME");
        const bool on_dotnet = which == "callbacks" && runtime && std::strcmp(runtime, "dotnet") == 0;
        if (which == "all" || which == "callbacks") bench::run_callbacks(report, rounds, on_dotnet);
        // Only on request: it starts CoreCLR, which must not share a process with the
        // Mono that the others start.
        if (which == "coreclr") {
            bench::run_coreclr(report, rounds, cycles);
            bench::run_callbacks(report, rounds, true);
        }
        if (which == "coreclr-walk") bench::run_coreclr_walks(report, rounds);
        if (which == "coreclr-bridge") bench::run_coreclr_bridge(report, rounds);
        report.finish();
        bool fine = report.valid();
        if (which == "all") {
            std::printf("\n.NET, in a child process:\n");
            fine = run_child({"coreclr", "--rounds", std::to_string(rounds), "--cycles", std::to_string(cycles)}) &&
                   fine;
        }
        return fine ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "capstan_bench: %s\n", e.what());
        return 3;
    }
}
