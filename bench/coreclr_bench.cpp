// Benchmark: the price of one transition from native code into CoreCLR, a call through
// a function pointer to an [UnmanagedCallersOnly] entry, against C# doing the same work
// in the same process (the loop runs inside the run time, timed there).
//   - a trivial entry (returns its argument) against a non-inlined C# method;
//   - TypeFullName: a type's FullName read and pushed onto the thread's frame, the
//     frame truncated every 1,000 calls, against the same in C#.
// No target: these figures say what a call into the run time costs the facade.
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

}  // namespace

void run_coreclr(Report& report, int rounds) {
    if (!coreclr::supported()) {
        report.note("CoreCLR transitions: skipped, this build has no .NET support");
        return;
    }
    // The benchmark holds the library's code itself; its managed side is in the library's directory.
    setenv("CAPSTAN_CORECLR_DIR", library_dir().c_str(), /*overwrite=*/0);
    std::string error;
    if (!coreclr::start(error)) {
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
}

}  // namespace bench
