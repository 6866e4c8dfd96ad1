// Benchmark 1: the catalogue walk through the C interface against the same walk in
// C#, warm (in this process, after a warm-up) and cold (the first walk of a fresh
// process, run-time start-up included).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "catalogue_walk.h"
#include "platform/fault.h"
#include "report.h"

namespace bench {
namespace {

struct Subject {
    std::string label;
    const char* name;
    std::string path;  // empty: named only
    double warm_target, cold_target;
    const char* path_or_null() const { return path.empty() ? nullptr : path.c_str(); }
};

// Two library assemblies named as a host names them, and one of the host's own given by
// its path (some hundred types: the name is not even looked at).
std::vector<Subject> subjects() {
    return {
        {"mscorlib", "mscorlib", "", 0.6, 0.8},
        {"System.Xml", "System.Xml", "", 0.6, 0.8},
        {"fixture by path", "WalkFixture", bench_dir() + "/WalkFixture.dll", 0, 0},
    };
}

int64_t bstr_requests() { return capstan::fault::requests(capstan::fault::Site::Bstr); }

// Runs this executable as `--cold SIDE NAME` and reads the seconds it reports.
double cold_run(const char* side, const Subject& s) {
    std::vector<std::string> args = {"--cold", side, s.name};
    if (!s.path.empty()) args.push_back(s.path);
    return run_self_for_seconds(args, nullptr, nullptr, std::string("cold ") + side + " walk of " + s.label);
}

}  // namespace

int cold_child(const char* side, const char* name, const char* path) {
    const double start = now();
    const std::string which = side;
    {
        Silence quiet;
        if (which == "ours")
            catalogue_walk(name, path);
        else if (which == "baseline")
            baseline::catalogue_walk(name, path);
        else
            throw std::runtime_error("--cold takes ours or baseline");
    }
    std::printf("%.9f\n", now() - start);
    return 0;
}

int repeat_walk(const char* side, const char* name, int times, const char* path) {
    const std::string which = side;
    std::vector<double> seconds;
    {
        Silence quiet;
        for (int i = 0; i < times; ++i) {
            double t0 = now();
            if (which == "ours")
                catalogue_walk(name, path);
            else
                baseline::catalogue_walk(name, path);
            seconds.push_back(now() - t0);
        }
    }
    for (double s : seconds) std::printf("%.1f ms\n", s * 1e3);
    return 0;
}

void run_catalogue(Report& report, int rounds) {
    for (const Subject& s : subjects()) {
        // Warm-up of both sides, which also shows that they do the same work.
        WalkResult ours;
        uint64_t theirs = 0;
        int64_t ours_bstrs = 0;
        {
            Silence quiet;
            int64_t before = bstr_requests();
            ours = catalogue_walk(s.name, s.path_or_null());
            ours_bstrs = bstr_requests() - before;
            theirs = baseline::catalogue_walk(s.name, s.path_or_null());
        }
        const int32_t theirs_bstrs = baseline::bstrs_made();

        std::vector<double> mine, base;
        for (int r = 0; r < rounds; ++r) {
            Silence quiet;
            double t0 = now();
            catalogue_walk(s.name, s.path_or_null());
            double t1 = now();
            baseline::catalogue_walk(s.name, s.path_or_null());
            double t2 = now();
            mine.push_back(t1 - t0);
            base.push_back(t2 - t1);
        }
        report.timing("catalogue walk, " + s.label + ", warm", median(mine) * 1e3, median(base) * 1e3, "ms",
                      s.warm_target);
        report.note(std::to_string(ours.types) + " types, " + std::to_string(ours_bstrs) +
                    " strings per walk; median of " + std::to_string(rounds) + " rounds");
        if (ours.checksum != theirs)
            report.invalid("the walks' checksums differ");
        if (ours_bstrs != theirs_bstrs)
            report.invalid("the walks made " + std::to_string(ours_bstrs) + " and " + std::to_string(theirs_bstrs) +
                           " strings");

        std::vector<double> cold_mine, cold_base;
        for (int r = 0; r < 5; ++r) {
            cold_mine.push_back(cold_run("ours", s));
            cold_base.push_back(cold_run("baseline", s));
        }
        report.timing("catalogue walk, " + s.label + ", cold", median(cold_mine) * 1e3, median(cold_base) * 1e3,
                      "ms", s.cold_target);
        report.note("first walk of a fresh process, run-time start-up included; median of 5 processes");
    }
}

}  // namespace bench
