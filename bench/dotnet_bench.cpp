// Benchmarks of the bridge on .NET, run in the child that `capstan_bench coreclr` is
// (CoreCLR does not share a process with the Mono of the other benchmarks):
//   - TrelInvokeMethod of the static Math.Max(int, int) in the library's load context,
//     with host values in and the result out, against MethodInfo.Invoke with boxing in
//     C# on .NET (bench/coreclr/NativeEntry.cs), in the same process;
//   - the same call in a load context made by TrelCreateAppDomain (the host reporting
//     it as its top level) against the same call in the library's context;
//   - memory over many cycles of objects made and freed and catalogue records listed
//     and freed (domains made and freed, fewer): resident memory flat, GC handles,
//     heap blocks and BSTRs back at their starting counts.
#undef capstan
#define capstan capstan_coreclr
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "live_counts.h"
#include "capstan.h"
#include "capstan_halyard.h"
#include "catalogue/type_name_index.h"
#include "platform/coreclr/hosting.h"
#include "platform/dotnet/gc_handle.h"
#include "platform/dotnet/marshal.h"
#include "platform/heap.h"
#include "report.h"

namespace bench {
namespace {

using namespace capstan;

const unsigned char* text(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

using invoke_fn = int64_t (*)(int32_t);

template <typename F>
F baseline_entry(const char* method) {
    std::string error;
    const std::string assembly = bench_dir() + "/coreclr/CapstanBench.CoreClr.dll";
    auto f = reinterpret_cast<F>(
        coreclr::function(assembly.c_str(), "CapstanBench.NativeEntry, CapstanBench.CoreClr", method, error));
    if (!f) throw std::runtime_error(error);
    return f;
}

// n bridge calls of Math.Max(i, 1) named as a host written for Mono names it; the sum
// of the results, read from the host values.
int64_t bridge_max(int32_t n) {
    const char* types[] = {"int", "int"};
    VelkStr* message = nullptr;
    VelkStrHandle handle = &message;
    int64_t sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        HalyardValue args[2] = {{HALYARD_INT32, 0, {i}}, {HALYARD_INT32, 0, {1}}};
        HalyardValue out[3] = {};
        int32_t status = TrelInvokeMethod(1, text("mscorlib"), text("System.Math"), 0, "Max", 2, types,
                                          reinterpret_cast<int32_t*>(args), reinterpret_cast<int32_t*>(out), &handle);
        if (status != 0 || out[0].kind != HALYARD_INT32)
            throw std::runtime_error("the bridge call failed with status " + std::to_string(status) + ": " +
                                     last_error());
        sum += out[0].u.i32;
    }
    return sum;
}

// Max(i, 1) summed over i < n.
int64_t expected_max(int32_t n) { return n <= 1 ? n : static_cast<int64_t>(n) * (n - 1) / 2 + 1; }

// Calls for half a second: the run time compiles a method again, optimised, only after
// its first calls and a pause without new compilation, so a short warm-up would time
// code that is still being replaced.
template <typename F>
void warm(F&& calls) {
    const double until = now() + 0.5;
    while (now() < until) calls(10000);
}

void library_context(Report& report, int rounds) {
    constexpr int32_t kCalls = 200000;
    auto invoke = baseline_entry<invoke_fn>("InvokeMax");
    set_top_level_domain(0);
    warm(bridge_max);
    warm(invoke);
    if (bridge_max(1000) != expected_max(1000) || invoke(1000) != expected_max(1000))
        report.invalid(".NET bridge call: a call gave a wrong sum");
    std::vector<double> mine, base;
    for (int r = 0; r < rounds; ++r) {
        double t0 = now();
        int64_t a = bridge_max(kCalls);
        double t1 = now();
        int64_t b = invoke(kCalls);
        double t2 = now();
        if (a != expected_max(kCalls) || b != expected_max(kCalls))
            report.invalid(".NET bridge call: a call gave a wrong sum");
        mine.push_back((t1 - t0) / kCalls);
        base.push_back((t2 - t1) / kCalls);
    }
    report.timing(".NET bridge call, library's context", median(mine) * 1e6, median(base) * 1e6, "us", 1.0);
    report.note("Math.Max(int, int) against MethodInfo.Invoke on .NET; " + std::to_string(kCalls) +
                " calls a round, median of " + std::to_string(rounds) + " rounds");
}

void created_context(Report& report, int rounds) {
    constexpr int32_t kCalls = 200000;
    VelkStr* message = nullptr;
    VelkStrHandle handle = &message;
    int32_t domain = 0;
    if (TrelCreateAppDomain("capstan_bench", bench_dir().c_str(), "BenchPanel", &domain, &handle) != 0 || !domain)
        throw std::runtime_error("TrelCreateAppDomain failed: " + last_error());
    auto in = [](int32_t top_level, int32_t n) {
        set_top_level_domain(top_level);
        return bridge_max(n);
    };
    warm([&](int32_t n) { return in(domain, n); });
    if (in(domain, 1000) != expected_max(1000) || in(0, 1000) != expected_max(1000))
        report.invalid(".NET created context: a call gave a wrong sum");
    std::vector<double> created, library;
    for (int r = 0; r < rounds; ++r) {
        double t0 = now();
        int64_t a = in(domain, kCalls);
        double t1 = now();
        int64_t b = in(0, kCalls);
        double t2 = now();
        if (a != expected_max(kCalls) || b != expected_max(kCalls))
            report.invalid(".NET created context: a call gave a wrong sum");
        created.push_back((t1 - t0) / kCalls);
        library.push_back((t2 - t1) / kCalls);
    }
    set_top_level_domain(0);
    if (TrelFreeAppDomain(domain, &handle) != 0) report.invalid("TrelFreeAppDomain failed: " + last_error());
    report.timing(".NET bridge call, created context vs library's", median(created) * 1e6, median(library) * 1e6,
                  "us", 2.0);
    report.note("the same call in a load context made by TrelCreateAppDomain, beside the library's in each round");
}

// An object made and freed, and the catalogue's records of a class listed and freed.
void cycle(const VelkAssemblyInfo& info) {
    int32_t instance = 0;
    if (TrelCreateInstance(text("mscorlib"), text("System.Text.StringBuilder"), 0, nullptr, nullptr, &instance,
                           nullptr) != 0 ||
        !instance)
        throw std::runtime_error("TrelCreateInstance failed: " + last_error());
    if (TrelCloseInstance(0, instance) != 0) throw std::runtime_error("TrelCloseInstance failed");
    VelkMethList* methods = nullptr;
    if (TrelListMethodsInClass(info, "System.String", &methods, 1) != 0) throw std::runtime_error("method listing failed");
    TrelFreeVelkMethList(methods);
    VelkPropList* props = nullptr;
    if (TrelListPropsInClass(info, "System.String", &props) != 0) throw std::runtime_error("property listing failed");
    TrelFreeVelkPropList(props);
    VelkClassInfo by_simple_name{};
    if (TrelGetClassInfo(info, "ArrayList", &by_simple_name) != 0 || !by_simple_name.pBaseClassList)
        throw std::runtime_error("class information by simple name failed");
    TrelFreeVelkClassInfo(&by_simple_name);
}

void domain_cycle() {
    VelkStr* message = nullptr;
    VelkStrHandle handle = &message;
    int32_t id = 0;
    if (TrelCreateAppDomain("capstan_bench", nullptr, "BenchCycle", &id, &handle) != 0 ||
        TrelFreeAppDomain(id, &handle) != 0)
        throw std::runtime_error("a domain cycle failed: " + last_error());
}

void memory(Report& report, int cycles) {
    auto collect = [] {
        static const auto full = coreclr::entry_as<void (*)()>("Collect");
        if (!full) throw std::runtime_error("the library's managed side has no Collect");
        full();
    };
    // By its own name: a class by its simple name is not found through the mscorlib facade.
    const VelkAssemblyInfo info{"System.Private.CoreLib", nullptr, 0, nullptr};
    const int settle = 1000, domains = 200, domain_settle = 20;
    Counts start{}, after{};
    int64_t settled = 0, end = 0;
    double seconds = 0, domain_seconds = 0;
    {
        Silence quiet;  // the property listing's attribute texts
        start = counts();
        for (int i = 0; i < settle; ++i) cycle(info);
        for (int i = 0; i < domain_settle; ++i) domain_cycle();
        collect();
        settled = resident_bytes();
        double t0 = now();
        for (int i = settle; i < cycles; ++i) cycle(info);
        seconds = now() - t0;
        t0 = now();
        for (int i = domain_settle; i < domains; ++i) domain_cycle();
        domain_seconds = now() - t0;
        collect();
        end = resident_bytes();
        after = counts();
    }
    const double growth_mib = static_cast<double>(end - settled) / (1024.0 * 1024.0);
    char value[32];
    std::snprintf(value, sizeof value, "%.2f MiB", growth_mib);
    report.check(".NET memory: resident growth after " + std::to_string(settle) + " of " + std::to_string(cycles),
                 value, "<= 1 MiB", end - settled <= 1024 * 1024);
    char rate[160];
    std::snprintf(rate, sizeof rate, "%.2f us a cycle; %d domains made and freed (%d before), %.1f ms each",
                  seconds * 1e6 / (cycles - settle), domains, domain_settle,
                  domain_seconds * 1e3 / (domains - domain_settle));
    report.note("each cycle: a StringBuilder made and freed, String's methods and properties and ArrayList's "
                "class information listed and freed");
    report.note("resident " + std::to_string(settled / 1024) + " KiB after the first cycles, " +
                std::to_string(end / 1024) + " KiB at the end; " + rate);
    const bool bounded = after.index_handles <= capstan::catalogue::TypeNameIndex::kMaxHandles;
    report.check(".NET memory: handles, blocks, BSTRs back to start", after == start && bounded ? "yes" : "no",
                 "equal", after == start && bounded);
    report.note("start " + text(start) + "; end " + text(after));
}

}  // namespace

void run_dotnet_bridge(Report& report, int rounds, int cycles) {
    if (InitCapstan(library_dir().c_str()) != 1) throw std::runtime_error("InitCapstan failed on .NET");
    library_context(report, rounds);
    created_context(report, rounds);
    memory(report, cycles);
}

void run_dotnet_bridge_calls(Report& report, int rounds) {
    if (InitCapstan(library_dir().c_str()) != 1) throw std::runtime_error("InitCapstan failed on .NET");
    library_context(report, rounds);
    created_context(report, rounds);
}

}  // namespace bench

namespace bench {

// For profilers: n bridge calls on .NET in the library's context, and nothing else.
int repeat_dotnet_bridge(int calls) {
    setenv("CAPSTAN_RUNTIME", "dotnet", 1);
    // As the benchmark's own start does: the library's managed side lies beside it.
    setenv("CAPSTAN_CORECLR_DIR", library_dir().c_str(), /*overwrite=*/0);
    if (InitCapstan(library_dir().c_str()) != 1) throw std::runtime_error("InitCapstan failed on .NET");
    set_top_level_domain(0);
    bridge_max(calls / 10);
    const double t0 = now();
    const int64_t sum = bridge_max(calls);
    std::printf("%.3f us a call%s\n", (now() - t0) * 1e6 / calls, sum == expected_max(calls) ? "" : " (wrong sum)");
    return 0;
}

}  // namespace bench
