// capstan paths: which library the CLI loaded and which resource directory it gave it,
// the directory a host passes to InitCapstan for this install.
#include <cstdio>
#include <string>

#include "command.h"

namespace capstan_cli {
namespace {

int run(const Library& library, const Args& args) {
    if (!args.positional.empty()) throw Failure{"usage: capstan paths", 2};
    std::printf("library    %s\n", library.path.c_str());
    std::printf("resources  %s\n", args.get("--resources", default_resource_directory(library)).c_str());
    // Name and version, the file it came from, and how it was chosen: a line each.
    char described[1024];
    if (library.TrelDescribeRuntime && library.TrelDescribeRuntime(described, sizeof described) != -1) {
        std::string text(described);
        const char* labels[] = {"runtime", "from", "chosen by"};
        size_t start = 0;
        for (const char* label : labels) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) break;
            std::printf("%-10s %s\n", label, text.substr(start, end - start).c_str());
            start = end + 1;
        }
    }
    return 0;
}

const bool registered = register_command(
    {"paths", "", "print the library loaded, the resource directory (where halyard.dll is) and the run time",
     {}, run});

}  // namespace
}  // namespace capstan_cli
