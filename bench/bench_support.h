// What the benchmarks share: the host's answers, clocks, figures, standard output sent
// away, resident memory, the machine, and the C# baselines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// What TrelGetTopLevelPanelAppDomain answers (host.cpp).
void set_top_level_domain(int32_t id);
// The last error text the library delivered on this thread.
std::string last_error();

// Monotonic seconds.
double now();

// The median of the samples (the lower middle for an even count).
double median(std::vector<double> samples);

// Sends file descriptor 1 to /dev/null until destroyed; the run time's console writer
// and C's stdout are flushed on both edges, so nothing written inside leaks out later.
class Silence {
public:
    Silence();
    ~Silence();
    Silence(const Silence&) = delete;
    Silence& operator=(const Silence&) = delete;

private:
    int saved_ = -1;
};

// Runs this executable again with `args` (after argv[0]), with `env_name` set to
// `env_value` (unset when it is null), and returns the number of seconds the child
// prints on its standard output; throws with `what` when the child fails.
double run_self_for_seconds(const std::vector<std::string>& args, const char* env_name, const char* env_value,
                            const std::string& what);

// Resident set size of this process, in bytes.
int64_t resident_bytes();

// "15 cores, AMD EPYC 7B13, 23.4 GiB".
std::string machine();

// The directory of the benchmark's own outputs (the baseline assembly) and of the
// library's (halyard.dll).
std::string bench_dir();
std::string library_dir();

// The C# baselines in CapstanBench.dll, run in the library's application domain.
namespace baseline {
// The catalogue walk; returns its checksum.
uint64_t catalogue_walk(const char* name, const char* path);
// Strings the last walk made as BSTRs.
int32_t bstrs_made();
void flush_console();
// n calls of BridgeTarget.Add(i, 1) by MethodInfo.Invoke, and through a proxy to an
// object in another domain; each returns the sum of the results.
int64_t invoke_add(const char* target_path, int32_t n);
int64_t remote_add(const char* target_path, int32_t n);
// For context: n proxy calls into that domain shaped like an agent operation, doing
// nothing (returns n); n calls of Add(i, 1) by the agent's InvokeMethod called
// directly from C# (returns the sum).
int64_t remote_agent_shaped(const char* target_path, int32_t n);
// The same with the addresses as long.
int64_t remote_agent_shaped_long(const char* target_path, int32_t n);
int64_t agent_alone(const char* target_path, int32_t n);
// n cycles of AppDomain.CreateDomain and AppDomain.Unload (returns n).
int64_t domain_cycles(int32_t n);
}  // namespace baseline

}  // namespace bench
