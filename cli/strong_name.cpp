// capstan strong-name ASSEMBLY [--path FILE]
#include <cstdio>

#include "command.h"
#include "host_string.h"

namespace capstan_cli {
namespace {

int run(const Library& library, const Args& args) {
    if (args.positional.size() != 1) throw Failure{"usage: capstan strong-name ASSEMBLY [--path FILE]", 2};
    std::string path = args.get("--path");
    VelkAssemblyInfo info{args.positional[0].c_str(), args.has("--path") ? path.c_str() : nullptr, 0,
                          nullptr};
    BSTR name = nullptr;
    int32_t status = need(library.TrelGetStrongAssemblyName, "TrelGetStrongAssemblyName")(info, &name);
    if (status != 0)
        throw Failure{"cannot load assembly '" + args.positional[0] + "' (status " +
                          std::to_string(status) + ")",
                      1};
    std::printf("%s\n", bstr_text(name).c_str());
    capstan_bstr_free(name);
    return 0;
}

const bool registered = register_command(
    {"strong-name", "ASSEMBLY [--path FILE]",
     "print the assembly's full display name (name, version, culture, public key token)",
     {"--path"}, run});

}  // namespace
}  // namespace capstan_cli
