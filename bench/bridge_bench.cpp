// Benchmark 2: a bridge call, TrelInvokeMethod of BridgeTarget.Add(int, int) with
// host values in and out, against MethodInfo.Invoke in C#; then the same through a
// domain the library made, against a C# call through a proxy into another domain and
// against the same bridge call in the library's domain; then making and freeing a
// domain, against C# making and unloading one.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "capstan.h"
#include "capstan_halyard.h"
#include "report.h"

namespace bench {
namespace {

constexpr const char* kClass = "Capstan.Fixtures.BridgeTarget";

std::string target_path() { return bench_dir() + "/BridgeTarget.dll"; }

// n bridge calls of Add(i, 1); the sum of the results, read from the host values.
int64_t bridge_adds(int32_t n) {
    static const std::string path = target_path();
    const char* types[] = {"int", "int"};
    VelkStr* text = nullptr;  // never written: the host functions here keep texts themselves
    VelkStrHandle handle = &text;
    int64_t sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        HalyardValue args[2] = {{HALYARD_INT32, 0, {i}}, {HALYARD_INT32, 0, {1}}};
        HalyardValue out[3] = {};
        int32_t status = TrelInvokeMethod(1, reinterpret_cast<const unsigned char*>(path.c_str()),
                                          reinterpret_cast<const unsigned char*>(kClass), 0, "Add", 2, types,
                                          reinterpret_cast<int32_t*>(args), reinterpret_cast<int32_t*>(out), &handle);
        if (status != 0 || out[0].kind != HALYARD_INT32)
            throw std::runtime_error("the bridge call failed with status " + std::to_string(status) + ": " +
                                     last_error());
        sum += out[0].u.i32;
    }
    return sum;
}

int64_t expected_sum(int32_t n) { return static_cast<int64_t>(n) * (n - 1) / 2 + n; }

void compare(Report& report, const std::string& name, int32_t calls, int rounds, double target,
             int64_t (*ours)(int32_t), int64_t (*theirs)(const char*, int32_t)) {
    const std::string path = target_path();
    // Warm-up: every lookup the agent and the baseline cache is made here.
    if (ours(1000) != expected_sum(1000) || theirs(path.c_str(), 1000) != expected_sum(1000))
        report.invalid(name + ": a call gave a wrong sum");
    std::vector<double> mine, base;
    for (int r = 0; r < rounds; ++r) {
        double t0 = now();
        int64_t a = ours(calls);
        double t1 = now();
        int64_t b = theirs(path.c_str(), calls);
        double t2 = now();
        if (a != expected_sum(calls) || b != expected_sum(calls)) report.invalid(name + ": a call gave a wrong sum");
        mine.push_back((t1 - t0) / calls);
        base.push_back((t2 - t1) / calls);
    }
    report.timing(name, median(mine) * 1e6, median(base) * 1e6, "us", target);
    report.note(std::to_string(calls) + " calls a round, median of " + std::to_string(rounds) + " rounds");
}

// A figure for context under a row: microseconds a call of `what`, median of rounds.
void context(Report& report, const std::string& label, int32_t calls, int rounds, int64_t expected,
             int64_t (*what)(const char*, int32_t)) {
    const std::string path = target_path();
    what(path.c_str(), 1000);
    std::vector<double> samples;
    for (int r = 0; r < rounds; ++r) {
        double t0 = now();
        int64_t got = what(path.c_str(), calls);
        samples.push_back((now() - t0) / calls);
        if (got != expected) report.invalid(label + ": wrong result");
    }
    char text[160];
    std::snprintf(text, sizeof text, "%s: %.3f us a call", label.c_str(), median(samples) * 1e6);
    report.note(text);
}

// The bridge call into a created domain (the host reporting it as its top level), and
// beside it in each round the same call in the library's domain and the C# call
// through a proxy into another domain.
void created_domain(Report& report, int32_t domain, int rounds) {
    const std::string path = target_path();
    constexpr int32_t kCalls = 100000, kProxyCalls = 10000;
    auto in = [](int32_t top_level, int32_t n) {
        set_top_level_domain(top_level);
        return bridge_adds(n);
    };
    if (in(domain, 1000) != expected_sum(1000) || in(0, 1000) != expected_sum(1000) ||
        baseline::remote_add(path.c_str(), 1000) != expected_sum(1000))
        report.invalid("created domain: a call gave a wrong sum");
    std::vector<double> created, library, proxy;
    for (int r = 0; r < rounds; ++r) {
        double t0 = now();
        int64_t a = in(domain, kCalls);
        double t1 = now();
        int64_t b = in(0, kCalls);
        double t2 = now();
        int64_t c = baseline::remote_add(path.c_str(), kProxyCalls);
        double t3 = now();
        if (a != expected_sum(kCalls) || b != expected_sum(kCalls) || c != expected_sum(kProxyCalls))
            report.invalid("created domain: a call gave a wrong sum");
        created.push_back((t1 - t0) / kCalls);
        library.push_back((t2 - t1) / kCalls);
        proxy.push_back((t3 - t2) / kProxyCalls);
    }
    set_top_level_domain(0);
    report.timing("bridge call, created domain", median(created) * 1e6, median(proxy) * 1e6, "us", 0.05);
    report.note(std::to_string(kCalls) + " calls a round (" + std::to_string(kProxyCalls) +
                " through the proxy), median of " + std::to_string(rounds) + " rounds");
    report.timing("  the same against the library's domain", median(created) * 1e6, median(library) * 1e6, "us",
                  2.0);
}

// TrelCreateAppDomain and TrelFreeAppDomain of a domain without a panel directory,
// against AppDomain.CreateDomain and AppDomain.Unload in C#.
void domain_cycle(Report& report, int rounds) {
    constexpr int32_t kCycles = 20;
    auto ours = [](int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            VelkStr* text = nullptr;
            VelkStrHandle handle = &text;
            int32_t id = 0;
            if (TrelCreateAppDomain("capstan_bench", nullptr, "BenchCycle", &id, &handle) != 0 ||
                TrelFreeAppDomain(id, &handle) != 0)
                throw std::runtime_error("a domain cycle failed: " + last_error());
        }
    };
    ours(2);
    baseline::domain_cycles(2);
    std::vector<double> mine, base;
    for (int r = 0; r < rounds; ++r) {
        double t0 = now();
        ours(kCycles);
        double t1 = now();
        if (baseline::domain_cycles(kCycles) != kCycles) report.invalid("domain cycles: the baseline miscounted");
        double t2 = now();
        mine.push_back((t1 - t0) / kCycles);
        base.push_back((t2 - t1) / kCycles);
    }
    report.timing("TrelCreateAppDomain + TrelFreeAppDomain", median(mine) * 1e3, median(base) * 1e3, "ms", 0);
    report.note(std::to_string(kCycles) + " cycles a round, median of " + std::to_string(rounds) +
                " rounds; ours also makes the agent there and gives it Init");
}

}  // namespace

int repeat_bridge(const char* side, int calls, bool created_domain) {
    if (InitCapstan(library_dir().c_str()) != 1) throw std::runtime_error("InitCapstan failed");
    const std::string which = side;
    const std::string path = target_path();
    int32_t domain = 0;
    if (created_domain && which == "ours") {
        VelkStr* text = nullptr;
        VelkStrHandle handle = &text;
        if (TrelCreateAppDomain("capstan_bench", bench_dir().c_str(), "BenchPanel", &domain, &handle) != 0)
            throw std::runtime_error("TrelCreateAppDomain failed: " + last_error());
        set_top_level_domain(domain);
    }
    double t0 = now();
    int64_t sum = which == "ours"   ? bridge_adds(calls)
                  : created_domain ? baseline::remote_add(path.c_str(), calls)
                                   : baseline::invoke_add(path.c_str(), calls);
    std::printf("%.3f us a call%s\n", (now() - t0) * 1e6 / calls, sum == expected_sum(calls) ? "" : " (wrong sum)");
    if (domain) {
        set_top_level_domain(0);
        TrelFreeAppDomain(domain, nullptr);
    }
    return 0;
}

void run_bridge(Report& report, int rounds) {
    if (InitCapstan(library_dir().c_str()) != 1) throw std::runtime_error("InitCapstan failed");

    set_top_level_domain(0);  // the default agent, in the library's domain
    compare(report, "bridge call, library's domain", 100000, rounds, 1.5, bridge_adds, baseline::invoke_add);
    context(report, "of which the agent's InvokeMethod, called from C#", 100000, rounds, expected_sum(100000),
            baseline::agent_alone);

    int32_t domain = 0;
    VelkStr* text = nullptr;
    VelkStrHandle handle = &text;
    int32_t status = TrelCreateAppDomain("capstan_bench", bench_dir().c_str(), "BenchPanel", &domain, &handle);
    if (status != 0 || domain == 0)
        throw std::runtime_error("TrelCreateAppDomain failed with status " + std::to_string(status) + ": " +
                                 last_error());
    created_domain(report, domain, rounds);
    context(report, "a proxy call shaped like an agent operation, doing nothing", 20000, rounds, 20000,
            baseline::remote_agent_shaped);
    context(report, "the same with its addresses as long, as the agent's relays pass them", 20000, rounds, 20000,
            baseline::remote_agent_shaped_long);
    TrelFreeAppDomain(domain, nullptr);

    domain_cycle(report, rounds);
}

}  // namespace bench
