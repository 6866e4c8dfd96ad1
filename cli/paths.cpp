// capstan paths: which library the CLI loaded and which resource directory it gave it,
// the directory a host passes to InitCapstan for this install.
#include <cstdio>

#include "command.h"

namespace capstan_cli {
namespace {

int run(const Library& library, const Args& args) {
    if (!args.positional.empty()) throw Failure{"usage: capstan paths", 2};
    std::printf("library    %s\n", library.path.c_str());
    std::printf("resources  %s\n", args.get("--resources", default_resource_directory(library)).c_str());
    return 0;
}

const bool registered = register_command(
    {"paths", "", "print the library loaded and the resource directory (where halyard.dll is)",
     {}, run});

}  // namespace
}  // namespace capstan_cli
