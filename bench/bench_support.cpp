/*
 * Process-level helpers for the benchmarks, plus native wrappers around C# baseline methods. The
 * helpers go straight to the operating system: the clock, descriptor 1, /proc and a re-executed
 * copy of this program. Each baseline wrapper opens a ThreadScope, resolves its managed method
 * once into a function-local static, and then calls it with freshly made managed strings or plain
 * integers. The two halves meet in Silence, which calls the managed console flush as well as C's
 * before it switches descriptor 1.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/dotnet/assembly.h"
#include "platform/mono/call.h"
#include "platform/dotnet/string.h"
#include "platform/dotnet/thread_scope.h"

namespace bench {

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    // Four samples give index (4 - 1) / 2 = 1, the second smallest; five give index 2, the true
    // middle.
    return samples[(samples.size() - 1) / 2];
}

Silence::Silence() {
    baseline::flush_console();
    std::fflush(stdout);
    // The duplicate keeps the original output open once dup2 replaces descriptor 1, so the
    // destructor can put it back.
    saved_ = dup(1);
    int null = open("/dev/null", O_WRONLY);
    if (saved_ < 0 || null < 0) throw std::runtime_error("cannot send standard output away");
    dup2(null, 1);
    close(null);
}

Silence::~Silence() {
    // Both flushes must run while descriptor 1 is still /dev/null; after the dup2 below, buffered
    // text would reach the real output.
    baseline::flush_console();
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
}

int64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    // statm counts in pages, hence the multiplication. If the file cannot be read, the result is
    // 0.
    return resident * sysconf(_SC_PAGESIZE);
}

std::string machine() {
    std::string model = "unknown CPU";
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0) {
            size_t colon = line.find(':');
            if (colon != std::string::npos) model = line.substr(line.find_first_not_of(' ', colon + 1));
            break;
        }
    }
    double gib = 0;
    std::ifstream meminfo("/proc/meminfo");
    for (std::string line; std::getline(meminfo, line);) {
        if (line.rfind("MemTotal:", 0) == 0) {
            // MemTotal is given in kB, so two divisions by 1024 make GiB: 16777216 kB becomes
            // 16.0.
            gib = std::stod(line.substr(9)) / (1024.0 * 1024.0);
            break;
        }
    }
    char memory[32];
    std::snprintf(memory, sizeof memory, "%.1f GiB", gib);
    std::ostringstream out;
    out << sysconf(_SC_NPROCESSORS_ONLN) << " cores, " << model << ", " << memory;
    return out.str();
}

double run_self_for_seconds(const std::vector<std::string>& args, const char* env_name, const char* env_value,
                            const std::string& what) {
    char self[4096];
    // readlink adds no terminator, so one byte is held back for the one written below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) throw std::runtime_error("cannot find this executable");
    self[n] = '\0';
    std::vector<const char*> argv = {self};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        // A null env_name leaves the inherited environment as it is; a null env_value with a name
        // removes that variable.
        if (env_name && env_value)
            setenv(env_name, env_value, 1);
        else if (env_name)
            unsetenv(env_name);
        execv(self, const_cast<char* const*>(argv.data()));
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and 127 makes the parent throw.
        _exit(127);
    }
    // While the parent holds this write end, the read loop would never see end of file.
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
    close(out[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, because a child blocked on a full pipe would never
    // exit.
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) throw std::runtime_error(what + " failed");
    return std::stod(text);
}

std::string bench_dir() { return CAPSTAN_BENCH_DIR; }
std::string library_dir() { return CAPSTAN_LIBRARY_DIR; }

namespace baseline {
namespace {

using namespace capstan::dotnet;

MonoClass* baseline_class(const char* name) {
    Assembly a = Assembly::LoadFrom(String::FromAnsi((bench_dir() + "/CapstanBench.dll").c_str()));
    MonoClass* found = a ? mono_class_from_name(a.Image(), "CapstanBench", name) : nullptr;
    if (!found) throw std::runtime_error(std::string("CapstanBench.dll has no ") + name);
    return found;
}

MonoClass* walk_class() {
    // If the lookup throws, the static stays uninitialised and the next call tries again.
    static MonoClass* k = baseline_class("CatalogueWalk");
    return k;
}

MonoClass* bridge_class() {
    static MonoClass* k = baseline_class("BridgeCalls");
    return k;
}

}  // namespace

uint64_t catalogue_walk(const char* name, const char* path) {
    ThreadScope scope;
    static const Thunk<int64_t(MonoObject*, MonoObject*)> walk(walk_class(), "Walk(string,string)");
    // The temporary String objects live until the end of the full expression, so they outlast the
    // call.
    return static_cast<uint64_t>(walk(String::FromAnsi(name).get(), String::FromAnsi(path).get()));
}

int32_t bstrs_made() {
    ThreadScope scope;
    static const Thunk<int32_t()> made(walk_class(), "BstrsMade()");
    return made();
}

int64_t invoke_add(const char* target_path, int32_t n) {
    ThreadScope scope;
    static const Thunk<int64_t(MonoObject*, int32_t)> invoke(bridge_class(), "Invoke(string,int)");
    return invoke(String::FromAnsi(target_path).get(), n);
}

int64_t remote_add(const char* target_path, int32_t n) {
    ThreadScope scope;
    static const Thunk<int64_t(MonoObject*, int32_t)> remote(bridge_class(), "Remote(string,int)");
    return remote(String::FromAnsi(target_path).get(), n);
}

int64_t remote_agent_shaped(const char* target_path, int32_t n) {
    ThreadScope scope;
    static const Thunk<int64_t(MonoObject*, int32_t)> shaped(bridge_class(), "RemoteAgentShaped(string,int)");
    return shaped(String::FromAnsi(target_path).get(), n);
}

int64_t remote_agent_shaped_long(const char* target_path, int32_t n) {
    ThreadScope scope;
    static const Thunk<int64_t(MonoObject*, int32_t)> shaped(bridge_class(), "RemoteAgentShapedLong(string,int)");
    return shaped(String::FromAnsi(target_path).get(), n);
}

int64_t agent_alone(const char* target_path, int32_t n) {
    ThreadScope scope;
    static const Thunk<int64_t(MonoObject*, MonoObject*, int32_t)> alone(bridge_class(),
                                                                        "AgentAlone(string,string,int)");
    const std::string halyard = library_dir() + "/halyard.dll";
    return alone(String::FromAnsi(halyard.c_str()).get(), String::FromAnsi(target_path).get(), n);
}

int64_t domain_cycles(int32_t n) {
    ThreadScope scope;
    static const Thunk<int64_t(int32_t)> cycles(bridge_class(), "DomainCycles(int)");
    return cycles(n);
}

void flush_console() {
    ThreadScope scope;
    // The method handles are cached, but get_Out runs on each call, so a replaced Console.Out is
    // followed. Flush is looked up on the base TextWriter and therefore needs virtual dispatch to
    // reach the actual writer.
    static MonoMethod* get_out = find_method(corlib_class("System", "Console"), "get_Out", 0);
    static MonoMethod* flush = find_method(corlib_class("System.IO", "TextWriter"), "Flush", 0);
    invoke_virtual(flush, invoke(get_out, nullptr, nullptr), nullptr);
}

}  // namespace baseline
}  // namespace bench
