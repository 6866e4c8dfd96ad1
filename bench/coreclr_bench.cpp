// Benchmark: the price of one transition from native code into CoreCLR, a call through
// a function pointer to an [UnmanagedCallersOnly] entry, against C# doing the same work
// in the same process (the loop runs inside the run time, timed there).
//   - a trivial entry (returns its argument) against a non-inlined C# method;
//   - TypeFullName: a type's FullName read and pushed onto the thread's frame, the
//     frame truncated every 1,000 calls, against the same in C#.
// No target: these figures say what a call into the run time costs the facade.
// Then the catalogue walk on .NET (the C exports with CAPSTAN_RUNTIME=dotnet) against
// the same walk in C# (Baseline.cs built for net10.0), warm and cold, as on Mono; then
// the bridge's calls and memory on .NET (dotnet_bench.cpp).
// The library's archive holds one copy of its code per run time; the hosting code is
// the CoreCLR copy's, named apart from the Mono copy that the archive's users see.
#undef capstan
#define capstan capstan_coreclr
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "catalogue_walk.h"
#include "platform/coreclr/hosting.h"
#include "report.h"

namespace bench {
namespace {

using namespace capstan;

template <typename F>
F need(const char* name) {
    std::string error;
    auto f = reinterpret_cast<F>(coreclr::entry(name, error));
    if (!f) throw std::runtime_error(error);
    return f;
}

using walk_fn = int64_t (*)(const char*, const char*);
using count_fn = int (*)();

std::string baseline_assembly() { return bench_dir() + "/coreclr/CapstanBench.CoreClr.dll"; }

template <typename F>
F baseline_function(const char* method) {
    std::string error;
    auto f = reinterpret_cast<F>(
        coreclr::function(baseline_assembly().c_str(), "CapstanBench.NativeEntry, CapstanBench.CoreClr", method, error));
    if (!f) throw std::runtime_error(error);
    return f;
}

// The library's managed side is in the library's directory, and the C exports go to .NET.
bool start_dotnet(std::string& error) {
    setenv("CAPSTAN_RUNTIME", "dotnet", 1);
    setenv("CAPSTAN_CORECLR_DIR", library_dir().c_str(), /*overwrite=*/0);
    return coreclr::start(error);
}

struct WalkSubject {
    std::string label;
    const char* name;
    std::string path;
    double warm_target, cold_target;
    const char* path_or_null() const { return path.empty() ? nullptr : path.c_str(); }
};

std::vector<WalkSubject> walk_subjects() {
    return {
        {"System.Private.CoreLib", "System.Private.CoreLib", "", 0.6, 0.8},
        {"fixture by path", "WalkFixture", bench_dir() + "/WalkFixture.dll", 0, 0},
    };
}

double cold_run(const char* side, const WalkSubject& s) {
    std::vector<std::string> args = {"--cold-coreclr", side, s.name};
    if (!s.path.empty()) args.push_back(s.path);
    return run_self_for_seconds(args, "CAPSTAN_RUNTIME", "dotnet",
                                std::string("cold .NET ") + side + " walk of " + s.label);
}

void run_walks(Report& report, int rounds) {
    auto walk = baseline_function<walk_fn>("Walk");
    auto bstrs_made = baseline_function<count_fn>("BstrsMade");
    for (const WalkSubject& s : walk_subjects()) {
        WalkResult ours;
        int64_t theirs = 0;
        {
            Silence quiet;
            ours = catalogue_walk(s.name, s.path_or_null());
            theirs = walk(s.name, s.path_or_null());
        }
        if (static_cast<uint64_t>(theirs) != ours.checksum) report.invalid(s.label + ": the walks' checksums differ");
        std::vector<double> mine, base;
        for (int r = 0; r < rounds; ++r) {
            Silence quiet;
            double t0 = now();
            catalogue_walk(s.name, s.path_or_null());
            double t1 = now();
            walk(s.name, s.path_or_null());
            double t2 = now();
            mine.push_back(t1 - t0);
            base.push_back(t2 - t1);
        }
        report.timing(".NET catalogue walk, " + s.label + ", warm", median(mine) * 1e3, median(base) * 1e3, "ms",
                      s.warm_target);
        report.note(std::to_string(ours.types) + " types; " + std::to_string(bstrs_made()) +
                    " strings in the baseline's walk; median of " + std::to_string(rounds) + " rounds");
        std::vector<double> cold_mine, cold_base;
        for (int r = 0; r < 5; ++r) {
            cold_mine.push_back(cold_run("ours", s));
            cold_base.push_back(cold_run("baseline", s));
        }
        report.timing(".NET catalogue walk, " + s.label + ", cold", median(cold_mine) * 1e3,
                      median(cold_base) * 1e3, "ms", s.cold_target);
        report.note("first walk of a fresh process, run-time start-up included; median of 5 processes");
    }
}

}  // namespace

int coreclr_cold_child(const char* side, const char* name, const char* path) {
    const double start = now();
    const std::string which = side;
    {
        Silence quiet;
        std::string error;
        if (!start_dotnet(error)) throw std::runtime_error(error);
        if (which == "ours")
            catalogue_walk(name, path);
        else if (which == "baseline")
            baseline_function<walk_fn>("Walk")(name, path);
        else
            throw std::runtime_error("--cold-coreclr takes ours or baseline");
    }
    std::printf("%.9f\n", now() - start);
    return 0;
}

void run_dotnet_bridge(Report& report, int rounds, int cycles);
void run_dotnet_bridge_calls(Report& report, int rounds);

void run_coreclr_bridge(Report& report, int rounds) {
    std::string error;
    if (!coreclr::supported() || !start_dotnet(error)) {
        report.note("CoreCLR bridge calls: skipped, " + (error.empty() ? std::string("no .NET support") : error));
        return;
    }
    run_dotnet_bridge_calls(report, rounds);
}

void run_coreclr_walks(Report& report, int rounds) {
    std::string error;
    if (!coreclr::supported() || !start_dotnet(error)) {
        report.note("CoreCLR catalogue walks: skipped, " + (error.empty() ? std::string("no .NET support") : error));
        return;
    }
    run_walks(report, rounds);
}

void run_coreclr(Report& report, int rounds, int cycles) {
    if (!coreclr::supported()) {
        report.note("CoreCLR transitions: skipped, this build has no .NET support");
        return;
    }
    std::string error;
    if (!start_dotnet(error)) {
        report.note("CoreCLR transitions: skipped, " + error);
        return;
    }
    auto identity = need<int (*)(int)>("Identity");
    auto measure_identity = need<int64_t (*)(int, int64_t*)>("MeasureIdentity");
    auto make = need<int (*)(const char*, int, int*)>("StringFromUtf8");
    auto object_type = need<int (*)(int, int*)>("ObjectType");
    auto full_name = need<int (*)(int, int*)>("TypeFullName");
    auto measure_full_name = need<int64_t (*)(int, int, int*)>("MeasureTypeFullName");
    auto mark = need<int (*)()>("FrameMark");
    auto pop = need<void (*)(int)>("FramePop");

    const int base = mark();
    int thrown = 0;
    const int type = object_type(make("x", 1, &thrown), &thrown);
    if (thrown || !type) throw std::runtime_error("CoreCLR: no type to name");
    const int frame = mark();

    auto native_identity = [&](int calls) {
        int64_t sum = 0;
        for (int i = 0; i < calls; ++i) sum += identity(i);
        return sum;
    };
    auto native_full_name = [&](int calls) {
        int failures = 0;
        for (int i = 0; i < calls; ++i) {
            int t = 0;
            if (!full_name(type, &t) || t) ++failures;
            if ((i + 1) % 1000 == 0) pop(frame);
        }
        pop(frame);
        return failures;
    };

    const int identity_calls = 2000000, name_calls = 500000;
    // Warm-up: every entry compiled at its final tier on both sides.
    int64_t ignored = 0;
    native_identity(identity_calls);
    measure_identity(identity_calls, &ignored);
    native_full_name(name_calls);
    measure_full_name(type, name_calls, &thrown);

    std::vector<double> ours_identity, base_identity, ours_name, base_name;
    for (int r = 0; r < rounds; ++r) {
        double t0 = now();
        int64_t a = native_identity(identity_calls);
        double t1 = now();
        int64_t b = 0;
        int64_t managed_ns = measure_identity(identity_calls, &b);
        if (a != b) report.invalid("CoreCLR identity: the two sides summed differently");
        ours_identity.push_back((t1 - t0) * 1e9 / identity_calls);
        base_identity.push_back(double(managed_ns) / identity_calls);

        t0 = now();
        int failures = native_full_name(name_calls);
        t1 = now();
        managed_ns = measure_full_name(type, name_calls, &thrown);
        if (failures || thrown || managed_ns < 0) report.invalid("CoreCLR TypeFullName: a call failed");
        ours_name.push_back((t1 - t0) * 1e9 / name_calls);
        base_name.push_back(double(managed_ns) / name_calls);
    }
    pop(base);
    report.timing("CoreCLR entry call, trivial (C# call beside)", median(ours_identity), median(base_identity), "ns",
                  0);
    report.timing("CoreCLR entry call, Type.FullName into frame", median(ours_name), median(base_name), "ns", 0);
    report.note(coreclr::describe_line());

    run_walks(report, rounds);
    run_dotnet_bridge(report, rounds, cycles);
}

}  // namespace bench
