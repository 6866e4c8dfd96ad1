// Benchmarks of .NET calling the host back, on whichever run time the process uses
// (Mono in the main process, .NET in the `coreclr` child):
//   - List<int>.Sort of 100,000 numbers with a host function as the Comparison<int>
//     (TrelCreateDelegate), against the same sort of the same numbers with the C# lambda
//     (a, b) => a.CompareTo(b);
//   - one round trip: C# invoking the host's delegate in a loop, the host function
//     answering at once, against the same loop invoking a C# lambda; target 0.5 us a
//     round trip, measured beside the ratio.
// Both sides are timed inside the run time (bench/CallbackBaseline.cs), each started by
// one bridge call, so the bridge's own call is no part of either figure.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "capstan.h"
#include "capstan_callbacks.h"
#include "capstan_halyard.h"
#include "report.h"

namespace bench {
namespace {

constexpr const char* kClass = "CapstanBench.CallbackRuns";
constexpr int32_t kSorted = 100000, kTrips = 1000000;

const unsigned char* text(const char* s) { return reinterpret_cast<const unsigned char*>(s); }
std::string assembly() { return bench_dir() + "/CallbackBench.dll"; }

// The comparison both sides make: a.CompareTo(b). The context counts the calls.
int32_t compare(void* context, int32_t argc, const HalyardValue* args, HalyardValue* result, char* message,
                int32_t size) {
    if (argc != 2 || args[0].kind != HALYARD_INT32 || args[1].kind != HALYARD_INT32) {
        std::snprintf(message, static_cast<size_t>(size), "expected two Int32 arguments");
        return 1;
    }
    ++*static_cast<int64_t*>(context);
    const int32_t a = args[0].u.i32, b = args[1].u.i32;
    result->kind = HALYARD_INT32;
    result->u.i32 = (a > b) - (a < b);
    return 0;
}

HalyardValue int_value(int32_t v) {
    HalyardValue h{HALYARD_INT32, 0, {0}};
    h.u.i32 = v;
    return h;
}
HalyardValue object_value(int32_t handle) {
    HalyardValue h{HALYARD_OBJECT, 0, {0}};
    h.u.i32 = handle;
    return h;
}

// A static method of CallbackRuns that answers a double (seconds).
double seconds_of(const char* method, std::vector<HalyardValue> args) {
    static const std::string path = assembly();
    VelkStr* message = nullptr;
    VelkStrHandle handle = &message;
    std::vector<HalyardValue> out(args.size() + 1);
    const int32_t status = TrelInvokeMethod(1, text(path.c_str()), text(kClass), 0, method,
                                            static_cast<int32_t>(args.size()), nullptr,
                                            reinterpret_cast<int32_t*>(args.data()),
                                            reinterpret_cast<int32_t*>(out.data()), &handle);
    if (status != 0 || out[0].kind != HALYARD_DOUBLE)
        throw std::runtime_error(std::string("CallbackRuns.") + method + " failed with status " +
                                 std::to_string(status) + ": " + last_error());
    return out[0].u.f64;
}

int64_t last_sum() {
    static const std::string path = assembly();
    VelkStr* message = nullptr;
    VelkStrHandle handle = &message;
    HalyardValue value{};
    if (TrelGetSetField(1, text(path.c_str()), text(kClass), 0, "LastSum", reinterpret_cast<int32_t*>(&value), 1,
                        &handle) != 0 ||
        value.kind != HALYARD_INT64)
        throw std::runtime_error("CallbackRuns.LastSum could not be read: " + last_error());
    return value.u.i64;
}

// A Comparison<int> delegate calling `compare` with the counter.
int32_t host_comparison(int64_t* counter) {
    VelkStr* message = nullptr;
    VelkStrHandle handle = &message;
    int32_t delegate = 0;
    const int32_t status = TrelCreateDelegate(text("mscorlib"), text("System.Comparison`1[System.Int32]"), compare,
                                              counter, &delegate, &handle);
    if (status != 0 || delegate <= 0)
        throw std::runtime_error("TrelCreateDelegate failed with status " + std::to_string(status) + ": " +
                                 last_error());
    return delegate;
}

// Runs `both` (one round of each side) for half a second: .NET compiles a method again,
// optimised, only after a pause in compiling, and a shorter warm-up would time code that
// is being replaced. Mono compiles once; the half second costs it nothing but time.
template <typename F>
void warm(F&& both) {
    const double until = now() + 0.5;
    while (now() < until) both();
}

void sort(Report& report, const std::string& prefix, int rounds) {
    int64_t comparisons = 0;
    const int32_t delegate = host_comparison(&comparisons);
    auto host = [&](int32_t n) { return seconds_of("HostSort", {object_value(delegate), int_value(n)}); };
    auto lambda = [](int32_t n) { return seconds_of("LambdaSort", {int_value(n)}); };
    warm([&] {
        host(2000);
        lambda(2000);
    });
    std::vector<double> mine, base;
    int64_t per_sort = 0;
    for (int r = 0; r < rounds; ++r) {
        comparisons = 0;
        const double a = host(kSorted);
        per_sort = comparisons;
        const double b = lambda(kSorted);
        if (a < 0 || b < 0) report.invalid(prefix + "sort: the list did not come out in order");
        mine.push_back(a);
        base.push_back(b);
    }
    TrelCloseInstance(0, delegate);
    report.timing(prefix + "List<int>.Sort, host comparison", median(mine) * 1e3, median(base) * 1e3, "ms", 0);
    char line[200];
    std::snprintf(line, sizeof line,
                  "%d numbers, the same on both sides; %lld host calls a sort, %.3f us each; median of %d rounds",
                  kSorted, static_cast<long long>(per_sort), median(mine) * 1e6 / static_cast<double>(per_sort),
                  rounds);
    report.note(line);
}

void round_trip(Report& report, const std::string& prefix, int rounds) {
    int64_t calls = 0;
    const int32_t delegate = host_comparison(&calls);
    auto host = [&](int32_t n) { return seconds_of("HostTrips", {object_value(delegate), int_value(n)}); };
    auto lambda = [](int32_t n) { return seconds_of("LambdaTrips", {int_value(n)}); };
    warm([&] {
        host(20000);
        lambda(20000);
    });
    std::vector<double> mine, base;
    for (int r = 0; r < rounds; ++r) {
        calls = 0;
        const double a = host(kTrips);
        const int64_t host_sum = last_sum();
        const double b = lambda(kTrips);
        if (calls != kTrips || host_sum != last_sum())
            report.invalid(prefix + "round trip: the host's delegate did not answer as the lambda did");
        mine.push_back(a / kTrips);
        base.push_back(b / kTrips);
    }
    TrelCloseInstance(0, delegate);
    const double us = median(mine) * 1e6;
    report.timing(prefix + "callback round trip vs C# delegate call", us, median(base) * 1e6, "us", 0);
    report.note(std::to_string(kTrips) + " invocations of a Comparison<int> a round, timed in C#; median of " +
                std::to_string(rounds) + " rounds");
    char value[32];
    std::snprintf(value, sizeof value, "%.3f us", us);
    report.check(prefix + "callback round trip", value, "<= 0.5 us", us <= 0.5);
}

}  // namespace

// The rows on the run time this process uses; `dotnet` names them for .NET.
void run_callbacks(Report& report, int rounds, bool dotnet) {
    const std::string prefix = dotnet ? ".NET " : "";
    if (dotnet) setenv("CAPSTAN_CORECLR_DIR", library_dir().c_str(), /*overwrite=*/0);
    if (InitCapstan(library_dir().c_str()) != 1) {
        report.note(prefix + "callbacks: skipped, InitCapstan failed");
        return;
    }
    set_top_level_domain(0);  // the default agent, in the library's domain
    sort(report, prefix, rounds);
    round_trip(report, prefix, rounds);
}

// For profilers: `calls` round trips, the host's delegate alone, on Mono or .NET.
int repeat_callbacks(const char* runtime, int calls) {
    if (std::string(runtime) == "dotnet") {
        setenv("CAPSTAN_RUNTIME", "dotnet", 1);
        setenv("CAPSTAN_CORECLR_DIR", library_dir().c_str(), /*overwrite=*/0);
    }
    if (InitCapstan(library_dir().c_str()) != 1) throw std::runtime_error("InitCapstan failed");
    set_top_level_domain(0);
    int64_t counter = 0;
    const int32_t delegate = host_comparison(&counter);
    const double seconds = seconds_of("HostTrips", {object_value(delegate), int_value(calls)});
    std::printf("%.3f us a round trip%s\n", seconds * 1e6 / calls, counter == calls ? "" : " (calls missing)");
    TrelCloseInstance(0, delegate);
    return 0;
}

}  // namespace bench
