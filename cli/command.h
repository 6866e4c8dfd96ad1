// Subcommands of the CLI. Each lives in its own file and registers itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "host.h"

namespace capstan_cli {

// A parsed command line: positional words and --options (with or without a value).
struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    bool has(const std::string& option) const { return options.count(option) != 0; }
    std::string get(const std::string& option, const std::string& fallback = "") const {
        auto it = options.find(option);
        return it == options.end() ? fallback : it->second;
    }
};

// Thrown by a command for a failure the user should see; the message goes to stderr
// (and, for a command given --json, into a JSON document on stdout as well).
struct Failure {
    std::string message;
    int exit_code = 1;
    bool has_status = false;  // the failure is a library call's non-zero status
    int32_t status = 0;
    bool json_written = false;  // the command's own document already carries the status
};

// A failure of a library call, with its status.
inline Failure status_failure(const std::string& message, int32_t status) {
    return Failure{message + " (status " + std::to_string(status) + ")", 1, true, status};
}

struct Command {
    const char* name;
    const char* usage;    // arguments after the name
    const char* summary;
    std::vector<std::string> value_options;  // options that take a value
    int (*run)(const Library& library, const Args& args);
    std::vector<std::string> flag_options = {};  // options without a value (--json)
};

// Where the CLI's own output goes: standard output, unless a command has moved
// descriptor 1 away (the property listing) and set the stream it writes to instead.
FILE* cli_output();
void set_cli_output(FILE* out);

// Registers a command; returns true so it can initialise a static.
bool register_command(const Command& command);
const std::map<std::string, Command>& commands();

// The assembly a catalogue command names: ASSEMBLY [--path FILE]. A --path that names
// no file is noted on standard error: the library then loads the assembly by its name.
struct AssemblyArg {
    std::string name, path;
    bool has_path = false;
    VelkAssemblyInfo info() const {
        return VelkAssemblyInfo{name.c_str(), has_path ? path.c_str() : nullptr, 0, nullptr};
    }
};
AssemblyArg assembly_arg(const std::string& name, const Args& args);

// The start of a --json document: the request and the status; the records follow.
class JsonWriter;
void json_request(JsonWriter& json, const AssemblyArg& assembly, const char* klass, const char* kind,
                  int32_t status);

// Resolved export or a Failure naming the missing one.
template <class F>
F need(F fn, const char* name) {
    if (!fn) throw Failure{std::string("the library does not export ") + name, 1};
    return fn;
}

}  // namespace capstan_cli
