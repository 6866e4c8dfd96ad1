/*
 * Keeps a process-wide store of the directives tests set for each operation and of the lines the
 * probes record. A test calls script(), runs code that reaches the probes, then reads the parsed
 * records through calls(). The probes use the same store through the two exported C functions.
 * Scripts and records stay until they are cleared, so a test that counts calls must clear them
 * first.
 */
#include "probe.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "paths.h"

namespace probe {
namespace {

// Guards g_scripts and g_lines. It is not recursive, so no function may call another that locks
// while holding it.
std::mutex g_mutex;
std::map<std::string, std::string> g_scripts;
std::vector<std::string> g_lines;
std::atomic<void (*)(const char*)> g_script_hook{nullptr};

}  // namespace

std::string Call::operator[](const std::string& key) const {
    auto it = fields.find(key);
    return it == fields.end() ? std::string("<absent>") : it->second;
}

std::vector<int64_t> Call::args() const {
    std::vector<int64_t> out;
    std::string list = (*this)["args"];
    if (list.empty() || list == "<absent>") return out;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(std::stoll(item));
    return out;
}

void script(const std::string& op, const std::string& directives) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (directives.empty())
        g_scripts.erase(op);
    else
        g_scripts[op] = directives;
}

void on_script(void (*hook)(const char* op)) { g_script_hook.store(hook); }

void clear_scripts() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_scripts.clear();
}

Call parse(const std::string& line) {
    Call call;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) {
        // Splits at the first '=' only, so "a=b=c" gives key "a" and value "b=c"; a field without
        // '=' is dropped.
        size_t eq = field.find('=');
        if (eq != std::string::npos) call.fields[field.substr(0, eq)] = field.substr(eq + 1);
    }
    return call;
}

std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<Call> out;
    for (const auto& line : g_lines) out.push_back(parse(line));
    return out;
}

std::vector<Call> calls(const std::string& op) {
    std::vector<Call> out;
    // Takes no lock here, because calls() locks for itself.
    for (Call& c : calls())
        if (c["op"] == op) out.push_back(std::move(c));
    return out;
}

void clear_calls() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
}

std::string directory(const std::string& name) { return testpaths::fixture(name); }

void* untouchable(size_t offset) {
    static void* page = [] {
        void* p = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        return p;
    }();
    // The offset wraps within the page: 4100 gives byte 4.
    return static_cast<char*>(page) + (offset % 4096);
}

}  // namespace probe

// Called by the probes through platform invoke, from any domain and thread.
extern "C" {
__attribute__((visibility("default"))) void probe_record(const char* line) {
    std::lock_guard<std::mutex> lock(probe::g_mutex);
    probe::g_lines.emplace_back(line ? line : "");
}

__attribute__((visibility("default"))) const char* probe_script(const char* op) {
    // Runs before the lock is taken, so the hook may call script() itself, and the lookup below
    // sees the change.
    if (auto hook = probe::g_script_hook.load()) hook(op);
    // One per thread: the returned pointer stays valid until the same thread asks again, even if
    // the script is replaced meanwhile.
    thread_local std::string answer;
    std::lock_guard<std::mutex> lock(probe::g_mutex);
    auto it = probe::g_scripts.find(op ? op : "");
    answer = it == probe::g_scripts.end() ? std::string() : it->second;
    return answer.c_str();
}
}
