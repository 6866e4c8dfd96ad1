// A host that calls the library from many new threads at once, or makes the very same
// calls one after another on a single new thread, and prints what every call returned.
// Its own watchdog ends it with a report of where each thread stands when no call has
// finished for a while.
//
//   reliability_threads_worker [--threads N] [--calls M] [--serial] [--stall-seconds S]
//                              [--no-collector] [--timings] [--stray-output FILE]
//                              [--copy-first] [--only CASE]...
//
// Each of the N threads makes a domain of its own, then M calls chosen from the cases
// by a generator seeded with the thread's number, then frees its domain. With --serial
// one thread makes the N sequences in turn. A further host thread forces collections
// through the bridge all the while (not with --no-collector); --timings prints each
// case's mean time on standard error (serial runs). One line per call goes to standard
// output, "T<thread> <index> <case>: <result>"; then the number of cases, of export calls
// and of seconds, and "done". Whatever else is written to descriptor 1 (the run time's
// crash report among it) goes to FILE with --stray-output, to nowhere without.
// --only draws the calls from the named cases alone. With --copy-first, a value of the
// fixture's type is copied from the shared domain into the library's domain before the
// sequences start: the library's domain then holds the fixture's assembly from the
// shared domain's shadow copy, not from the fixture's own file.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "calls.h"
#include "capstan.h"
#include "host.h"
#include "paths.h"

namespace {

using namespace relcalls;
using Clock = std::chrono::steady_clock;

struct Options {
    int threads = 16;
    int calls = 1000;
    bool serial = false;
    bool collector = true;
    bool timings = false;
    int stall_seconds = 30;
    std::string stray_output = "/dev/null";
    bool copy_first = false;
    std::vector<std::string> only;
};

// The cases the calls are drawn from: all, or those --only names (in the list's order).
std::vector<size_t> g_drawn;

// Where each sequence stands, for the watchdog's report.
struct Progress {
    std::atomic<int> at{-1};  // index of the call being made; -1 before the first
    std::atomic<bool> finished{false};
};

std::atomic<int64_t> g_calls_done{0};
std::atomic<bool> g_stop{false};
// Seconds spent in each case and how often it ran, with --timings (serial runs only).
std::vector<double> g_seconds;
std::vector<int> g_runs;

std::string one_line(std::string text) {
    for (size_t i = 0; (i = text.find('\n', i)) != std::string::npos;) text.replace(i, 1, "\\n");
    return text;
}

std::string outcome(int32_t status, const relhost::HostString& err) {
    return status == 0 ? "ok" : failure(status, err.delivered(), err.text());
}

// The case indices of one thread's sequence: the same for a thread number in every run.
std::vector<size_t> schedule(int thread, int calls) {
    std::mt19937 generator(static_cast<uint32_t>(1000 + thread));
    std::vector<size_t> out;
    for (int i = 0; i < calls; ++i) out.push_back(g_drawn[generator() % g_drawn.size()]);
    return out;
}

void run_sequence(int thread, int calls, int32_t shared, Progress& progress, std::vector<std::string>& results,
                  int64_t& exports) {
    const std::vector<size_t> order = schedule(thread, calls);
    relhost::set_top_level_domain(0);
    int32_t own = 0;
    {
        relhost::HostString err;
        std::string name = "Own-" + std::to_string(thread);
        int32_t status = TrelCreateAppDomain(nullptr, nullptr, name.c_str(), &own, err.out());
        ++export_calls();
        results.push_back("T" + std::to_string(thread) + " create: " + outcome(status, err));
    }
    for (int i = 0; i < calls; ++i) {
        progress.at = i;
        const Case& c = cases()[order[i]];
        int32_t domain = c.where == kShared ? shared : c.where == kOwn ? own : 0;
        relhost::set_top_level_domain(domain);
        const auto began = Clock::now();
        std::string result = c.run(domain, thread * calls + i);
        if (!g_seconds.empty()) {
            g_seconds[order[i]] += std::chrono::duration<double>(Clock::now() - began).count();
            ++g_runs[order[i]];
        }
        results.push_back("T" + std::to_string(thread) + " " + std::to_string(i) + " " + c.name + ": " +
                          one_line(result));
        ++g_calls_done;
    }
    relhost::set_top_level_domain(0);
    {
        relhost::HostString err;
        int32_t status = TrelFreeAppDomain(own, err.out());
        ++export_calls();
        results.push_back("T" + std::to_string(thread) + " free: " + outcome(status, err));
    }
    exports += export_calls();
    export_calls() = 0;
    progress.finished = true;
}

// Collections forced through the bridge, on a host thread of its own, while the
// sequences run.
void collector() {
    while (!g_stop) {
        std::string r = call(0, "System.GC", "Collect", {}, {}, "mscorlib");
        if (r != "empty") std::fprintf(stderr, "collector: %s\n", r.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

[[noreturn]] void report_stall(const std::vector<std::unique_ptr<Progress>>& progress, int threads, int calls,
                               int seconds) {
    std::fprintf(stderr, "HANG: no call finished for %d s\n", seconds);
    for (int t = 0; t < threads; ++t) {
        const Progress& p = *progress[static_cast<size_t>(t)];
        if (p.finished) continue;
        int at = p.at;
        std::vector<size_t> order = schedule(t, calls);
        std::fprintf(stderr, "  thread %d at call %d (%s)\n", t, at,
                     at < 0 ? "making its domain" : cases()[order[static_cast<size_t>(at)]].name.c_str());
    }
    std::fflush(stderr);
    relhost::write_hang_stacks();
    _exit(3);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> int {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return std::atoi(argv[++i]);
        };
        if (a == "--threads") options.threads = value();
        else if (a == "--calls") options.calls = value();
        else if (a == "--serial") options.serial = true;
        else if (a == "--no-collector") options.collector = false;
        else if (a == "--timings") options.timings = true;
        else if (a == "--stall-seconds") options.stall_seconds = value();
        else if (a == "--stray-output" && i + 1 < argc) options.stray_output = argv[++i];
        else if (a == "--copy-first") options.copy_first = true;
        else if (a == "--only" && i + 1 < argc) options.only.push_back(argv[++i]);
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }

    // The property listing writes attribute texts to descriptor 1: the report goes
    // through a copy of it, and descriptor 1 elsewhere. The run time writes most of its
    // crash report to descriptor 1 as well, so that place is worth keeping.
    std::fflush(stdout);
    int report_fd = dup(1);
    int stray = open(options.stray_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (report_fd < 0 || stray < 0 || dup2(stray, 1) < 0) {
        std::fprintf(stderr, "descriptor 1 to %s: %s\n", options.stray_output.c_str(), std::strerror(errno));
        return 2;
    }
    close(stray);
    FILE* report = fdopen(report_fd, "w");
    if (!report) return 2;

    for (size_t c = 0; c < cases().size(); ++c) {
        bool named = options.only.empty();
        for (const std::string& o : options.only) named = named || cases()[c].name == o;
        if (named) g_drawn.push_back(c);
    }
    if (g_drawn.size() != (options.only.empty() ? cases().size() : options.only.size())) {
        std::fprintf(stderr, "--only names a case that does not exist\n");
        return 2;
    }

    if (InitCapstan((testpaths::build() + "/lib").c_str()) != 1) {
        std::fprintf(stderr, "InitCapstan failed\n");
        return 2;
    }
    int32_t shared = 0;
    {
        relhost::HostString err;
        // With --copy-first the shared domain is based in the fixtures' directory, as a
        // panel's domain is in its own: it then loads them from shadow copies.
        const std::string fixtures = testpaths::fixtures();
        const char* base = options.copy_first ? fixtures.c_str() : nullptr;
        int32_t status = TrelCreateAppDomain(nullptr, base, "Shared", &shared, err.out());
        if (status != 0) {
            std::fprintf(stderr, "the shared domain: %s\n", outcome(status, err).c_str());
            return 2;
        }
    }

    std::string copied;
    if (options.copy_first) {
        for (const Case& c : cases())
            if (c.name == "marshalled@shared")
                std::thread([&] {
                    relhost::set_top_level_domain(shared);
                    copied = "copied first: " + one_line(c.run(shared, 0));
                }).join();
    }

    const int n = options.threads;
    std::vector<std::unique_ptr<Progress>> progress;
    for (int t = 0; t < n; ++t) progress.push_back(std::make_unique<Progress>());
    std::vector<std::vector<std::string>> results(static_cast<size_t>(n));
    std::vector<int64_t> exports(static_cast<size_t>(n), 0);

    // A plain thread the run time never sees: it can report even when the run time is
    // stuck.
    std::thread watchdog([&] {
        int64_t last = -1;
        auto since = Clock::now();
        while (!g_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            int64_t now = g_calls_done;
            if (now != last) {
                last = now;
                since = Clock::now();
            } else if (Clock::now() - since > std::chrono::seconds(options.stall_seconds)) {
                report_stall(progress, n, options.calls, options.stall_seconds);
            }
        }
    });
    std::thread gc;
    if (options.collector) gc = std::thread(collector);
    if (options.timings && options.serial) {
        g_seconds.assign(cases().size(), 0);
        g_runs.assign(cases().size(), 0);
    }

    const auto started = Clock::now();
    if (options.serial) {
        std::thread([&] {
            for (int t = 0; t < n; ++t)
                run_sequence(t, options.calls, shared, *progress[static_cast<size_t>(t)],
                             results[static_cast<size_t>(t)], exports[static_cast<size_t>(t)]);
        }).join();
    } else {
        std::atomic<int> waiting{n};
        std::vector<std::thread> threads;
        for (int t = 0; t < n; ++t)
            threads.emplace_back([&, t] {
                for (--waiting; waiting.load() > 0;) std::this_thread::yield();
                run_sequence(t, options.calls, shared, *progress[static_cast<size_t>(t)],
                             results[static_cast<size_t>(t)], exports[static_cast<size_t>(t)]);
            });
        for (auto& thread : threads) thread.join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    g_stop = true;
    if (gc.joinable()) gc.join();
    watchdog.join();
    for (size_t c = 0; c < g_seconds.size(); ++c)
        std::fprintf(stderr, "%-32s %6d calls %8.3f ms each\n", cases()[c].name.c_str(), g_runs[c],
                     g_runs[c] ? 1000 * g_seconds[c] / g_runs[c] : 0.0);

    int64_t total = 0;
    if (!copied.empty()) std::fprintf(report, "%s\n", copied.c_str());
    for (int t = 0; t < n; ++t) {
        for (const std::string& line : results[static_cast<size_t>(t)]) std::fprintf(report, "%s\n", line.c_str());
        total += exports[static_cast<size_t>(t)];
    }
    {
        relhost::HostString err;
        int32_t status = TrelFreeAppDomain(shared, err.out());
        std::fprintf(report, "free shared: %s\n", outcome(status, err).c_str());
    }
    std::fprintf(report, "cases %zu\nexports %lld\nseconds %.2f\ndone\n", g_drawn.size(),
                 static_cast<long long>(total), seconds);
    std::fclose(report);
    return 0;
}
