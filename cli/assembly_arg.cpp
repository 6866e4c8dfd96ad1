/*
 * Builds an assembly argument from a name and --path, and writes it into a command's JSON.
 */
#include <unistd.h>

#include <cstdio>

#include "command.h"
#include "json.h"

namespace capstan_cli {

AssemblyArg assembly_arg(const std::string& name, const Args& args) {
    AssemblyArg a{name, args.get("--path"), args.has("--path")};
    // A missing file only earns a note on stderr: has_path stays true and the path is returned
    // unchanged.
    if (a.has_path && access(a.path.c_str(), F_OK) != 0)
        std::fprintf(stderr, "capstan: note: --path '%s' names no file; the assembly is loaded by its name '%s'\n",
                     a.path.c_str(), a.name.c_str());
    return a;
}

// Adds to an object the caller has opened; without --path the path is null, while a null klass
// omits its key.
void json_request(JsonWriter& json, const AssemblyArg& assembly, const char* klass, const char* kind,
                  int32_t status) {
    json.key("assembly").value(assembly.name);
    json.key("path");
    if (assembly.has_path)
        json.value(assembly.path);
    else
        json.null();
    if (klass) json.key("class").value(klass);
    json.key("kind").value(kind);
    json.key("status").value(status);
}

}  // namespace capstan_cli
