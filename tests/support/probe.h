// The host side of the probe agents (tests/fixtures/probe): what each operation is
// scripted to do, and the records of the calls the probes received.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace probe {

// One recorded call: "op", "agent", "domain", "default" (1 in the library's own domain),
// "args" and, by operation, the domain's set-up or decoded arguments.
struct Call {
    std::map<std::string, std::string> fields;
    std::string operator[](const std::string& key) const;
    std::vector<int64_t> args() const;
    bool in_default_domain() const { return (*this)["default"] == "1"; }
};

// Directives for an operation (see Probe.cs); an empty text removes them.
void script(const std::string& op, const std::string& directives);
void clear_scripts();

// Runs `hook` on the calling thread whenever a probe asks for an operation's script,
// that is, from inside every operation (a host callback); null removes it.
void on_script(void (*hook)(const char* op));

std::vector<Call> calls();
std::vector<Call> calls(const std::string& op);
void clear_calls();

// Parses one record line (tab-separated key=value fields).
Call parse(const std::string& line);

// The resource directories of the probe fixtures: "probe", "probe-noagent",
// "probe-standin", "probe-missing" (no halyard.dll).
std::string directory(const std::string& name);

// Addresses no one may touch: a page without access, so that a read or write through
// any pointer into it ends the test with a crash.
void* untouchable(size_t offset);

}  // namespace probe
