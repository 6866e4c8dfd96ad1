// capstan strong-name ASSEMBLY [--path FILE]
#include <cstdio>

#include "command.h"
#include "host_string.h"

namespace capstan_cli {
namespace {

// Prints the full display name of one assembly: run gets it from the library as a BSTR, copies it
// into a std::string and gives the BSTR back before printing.
int run(const Library& library, const Args& args) {
    if (args.positional.size() != 1) throw Failure{"usage: capstan strong-name ASSEMBLY [--path FILE]", 2};
    AssemblyArg assembly = assembly_arg(args.positional[0], args);
    BSTR name = nullptr;
    int32_t status =
        need(library.TrelGetStrongAssemblyName, "TrelGetStrongAssemblyName")(assembly.info(), &name);
    if (status != 0) throw status_failure("cannot load assembly '" + assembly.name + "'", status);
    // Released by the run time that made it.
    auto release = need(library.TrelFreeBSTR, "TrelFreeBSTR");
    std::string text;
    // The conversion can throw, so the BSTR is released on that path too; text holds its own copy
    // and stays valid after the release.
    try {
        text = bstr_text(name);
    } catch (...) {
        release(name);
        throw;
    }
    release(name);
    std::printf("%s\n", text.c_str());
    return 0;
}

const bool registered = register_command(
    {"strong-name", "ASSEMBLY [--path FILE]",
     "print the assembly's full display name (name, version, culture, public key token)",
     {"--path"}, run});

}  // namespace
}  // namespace capstan_cli
