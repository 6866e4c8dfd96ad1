// The cost of vetting: the first catalogue call on an assembly given by path, with the
// verifier's helper run on the file first, against the same call with vetting off. Each
// sample is a fresh process (vetting's switch is read once) and a fresh copy of the file
// (verdicts are kept per file), with the run time started before the clock.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

// Runs this executable as `--first-call FILE [WARM]` with vetting on or off; its seconds.
double first_call_run(bool vetting, const std::string& file, const std::string& warm = "") {
    std::vector<std::string> args{"--first-call", file};
    if (!warm.empty()) args.push_back(warm);
    return run_self_for_seconds(args, "CAPSTAN_VETTING", vetting ? nullptr : "off", "the first call on " + file);
}

// A verdict store of its own for the children started until the next call.
std::string fresh_store(const std::string& dir, int n) {
    std::string store = dir + "/store" + std::to_string(n);
    mkdir(store.c_str(), 0700);
    setenv("XDG_CACHE_HOME", store.c_str(), 1);
    return store;
}

void remove_tree(const std::string& dir) {
    std::string command = "rm -rf '" + dir + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", dir.c_str());
}

std::string ms(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
    return text;
}

}  // namespace

int first_call_child(const char* file, const char* warm) {
    BSTR name = nullptr;
    // The run time starts before the clock: only the call on the new file is timed.
    if (TrelGetStrongAssemblyName(VelkAssemblyInfo{"mscorlib", nullptr, 0, nullptr}, &name) != 0) return 1;
    // A file vetted first starts the long-lived helper: what a later new file meets.
    if (warm && TrelGetStrongAssemblyName(VelkAssemblyInfo{"x", warm, 0, nullptr}, &name) != 0) return 1;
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
    const char* kept_store = std::getenv("XDG_CACHE_HOME");
    const std::string previous_store = kept_store ? kept_store : "";
    int stores = 0;
    fresh_store(dir, stores++);
    const Subject subjects[] = {
        {"a small assembly (BridgeTarget.dll, 4 KB)", bench_dir() + "/BridgeTarget.dll"},
        {"System.Xml.dll copied out of the cache (3 MB)", "/usr/lib/mono/4.5/System.Xml.dll"},
    };
    int copies = 0;
    for (const Subject& s : subjects) {
        std::vector<double> on, off;
        for (int r = 0; r < rounds; ++r) {
            for (bool vetting : {true, false}) {
                fresh_store(dir, stores++);  // content no process has seen
                const std::string file = dir + "/copy" + std::to_string(copies++) + ".dll";
                copy(s.file, file);
                (vetting ? on : off).push_back(first_call_run(vetting, file));
                unlink(file.c_str());
            }
        }
        report.timing(std::string("first call by path, ") + s.label + ", vetting on vs off",
                      median(on) * 1e3, median(off) * 1e3, "ms", 0);
        report.note("strong name of a file no process has seen, in a fresh process: the helper's start, its walk "
                    "of the file and the hash against none; median of " + std::to_string(rounds) + " processes each");
    }

    // A file another process vetted before: its verdict in the store, the file unchanged
    // (a stat and two small reads), or a copy of it (a hash).
    const Subject& xml = subjects[1];
    for (bool copied : {false, true}) {
        std::vector<double> on, off;
        for (int r = 0; r < rounds; ++r) {
            fresh_store(dir, stores++);
            const std::string file = dir + "/seen" + std::to_string(copies++) + ".dll";
            copy(xml.file, file);
            first_call_run(true, file);  // another process vets it first
            std::string asked = file;
            if (copied) {
                asked = dir + "/seen" + std::to_string(copies++) + ".dll";
                copy(file, asked);
            }
            on.push_back(first_call_run(true, asked));
            off.push_back(first_call_run(false, asked));
            unlink(file.c_str());
            unlink(asked.c_str());
        }
        report.timing(std::string("first call by path, ") + xml.label + (copied ? ", a copy of one" : "") +
                          " vetted by another process, vs unvetted",
                      median(on) * 1e3, median(off) * 1e3, "ms", copied ? 0 : 2);
        report.note(copied ? "the verdict found by the copy's SHA-256 in the store, no helper run; no target"
                           : "the verdict found by the file's identity in the store, no hash and no helper run");
    }

    // A never-seen file in a process whose long-lived helper runs already (it vetted
    // another file first): the walk alone, no run time started for it.
    const struct {
        const Subject& subject;
        double target_ms;
    } warm_rows[] = {{subjects[0], 20}, {subjects[1], 250}};
    for (const auto& row : warm_rows) {
        std::vector<double> on, off;
        for (int r = 0; r < rounds; ++r) {
            fresh_store(dir, stores++);
            const std::string warm = dir + "/warm" + std::to_string(copies++) + ".dll";
            const std::string file = dir + "/new" + std::to_string(copies++) + ".dll";
            copy(bench_dir() + "/WalkFixture.dll", warm);
            copy(row.subject.file, file);
            on.push_back(first_call_run(true, file, warm));
            off.push_back(first_call_run(false, file, warm));
            unlink(warm.c_str());
            unlink(file.c_str());
        }
        const double ours = median(on);
        report.check(std::string("never-seen ") + row.subject.label + ", helper running (unvetted " +
                         ms(median(off)) + ")",
                     ms(ours), "<= " + std::to_string(int(row.target_ms)) + " ms", ours * 1e3 <= row.target_ms);
    }
    if (previous_store.empty())
        unsetenv("XDG_CACHE_HOME");
    else
        setenv("XDG_CACHE_HOME", previous_store.c_str(), 1);
    remove_tree(dir);
}

}  // namespace bench
