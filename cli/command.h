// Subcommands of the CLI. Each lives in its own file and registers itself.
#pragma once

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

// Thrown by a command for a failure the user should see; the message goes to stderr.
struct Failure {
    std::string message;
    int exit_code = 1;
};

struct Command {
    const char* name;
    const char* usage;    // arguments after the name
    const char* summary;
    std::vector<std::string> value_options;  // options that take a value
    int (*run)(const Library& library, const Args& args);
};

// Registers a command; returns true so it can initialise a static.
bool register_command(const Command& command);
const std::map<std::string, Command>& commands();

// Resolved export or a Failure naming the missing one.
template <class F>
F need(F fn, const char* name) {
    if (!fn) throw Failure{std::string("the library does not export ") + name, 1};
    return fn;
}

}  // namespace capstan_cli
