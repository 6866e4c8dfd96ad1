// The cost of vetting: the first catalogue call on an assembly given by path, with the
// verifier's helper run on the file first, against the same call with vetting off. Each
// sample is a fresh process (vetting's switch is read once) and a fresh copy of the file
// (verdicts are kept per file), with the run time started before the clock.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "capstan.h"
#include "report.h"

namespace bench {
namespace {

// The benchmark links the library in, so the vetting helper the build made is not beside
// it: every walk of a file by path names it (a child started below inherits the name).
const bool helper_named = [] {
    setenv("CAPSTAN_VET_HELPER", (library_dir() + "/capstan-vet").c_str(), /*overwrite=*/0);
    return true;
}();

struct Subject {
    const char* label;
    std::string file;
};

void copy(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    if (!in.good() || !out.good()) throw std::runtime_error("cannot copy " + from);
}

// Runs this executable as `--first-call FILE` with vetting on or off; its seconds.
double first_call_run(bool vetting, const std::string& file) {
    return run_self_for_seconds({"--first-call", file}, "CAPSTAN_VETTING", vetting ? nullptr : "off",
                                "the first call on " + file);
}

}  // namespace

int first_call_child(const char* file) {
    BSTR name = nullptr;
    // The run time starts before the clock: only the call on the new file is timed.
    if (TrelGetStrongAssemblyName(VelkAssemblyInfo{"mscorlib", nullptr, 0, nullptr}, &name) != 0) return 1;
    const double start = now();
    int32_t status = TrelGetStrongAssemblyName(VelkAssemblyInfo{"x", file, 0, nullptr}, &name);
    const double seconds = now() - start;
    if (status != 0) return 1;
    std::printf("%.9f\n", seconds);
    return 0;
}

void run_vetting(Report& report, int rounds) {
    char pattern[] = "/tmp/capstan-bench-vetting-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    const std::string dir = pattern;
    const Subject subjects[] = {
        {"a small assembly (BridgeTarget.dll, 4 KB)", bench_dir() + "/BridgeTarget.dll"},
        {"System.Xml.dll copied out of the cache (3 MB)", "/usr/lib/mono/4.5/System.Xml.dll"},
    };
    int copies = 0;
    for (const Subject& s : subjects) {
        std::vector<double> on, off;
        for (int r = 0; r < rounds; ++r) {
            for (bool vetting : {true, false}) {
                const std::string file = dir + "/copy" + std::to_string(copies++) + ".dll";
                copy(s.file, file);
                (vetting ? on : off).push_back(first_call_run(vetting, file));
                unlink(file.c_str());
            }
        }
        report.timing(std::string("first call by path, ") + s.label + ", vetting on vs off",
                      median(on) * 1e3, median(off) * 1e3, "ms", 0);
        report.note("strong name of a file the process has not seen; the verifier's process and its walk of "
                    "the file against none; median of " + std::to_string(rounds) + " processes each");
    }
    rmdir(dir.c_str());
}

}  // namespace bench
