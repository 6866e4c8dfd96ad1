// capstan ctors|methods|props ASSEMBLY CLASS [--path FILE] [--json]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "command.h"
#include "json.h"
#include "member_format.h"

namespace capstan_cli {
namespace {

struct Target {
    AssemblyArg assembly;
    std::string class_name;
    bool json;
    VelkAssemblyInfo info() const { return assembly.info(); }
};

Target target(const char* command, const Args& args) {
    if (args.positional.size() != 2)
        throw Failure{std::string("usage: capstan ") + command + " ASSEMBLY CLASS [--path FILE] [--json]", 2};
    return Target{assembly_arg(args.positional[0], args), args.positional[1], args.has("--json")};
}

// `why` follows the class name: "'Name' " + why.
Failure listing_failed(const Target& t, int32_t status, const char* why) {
    std::string what = status == 3 ? "cannot load assembly '" + t.assembly.name + "'"
                                   : "class '" + t.class_name + "' " + why;
    return status_failure(what, status);
}

JsonWriter json_header(const Target& t, const char* kind, int32_t status) {
    JsonWriter json;
    json.begin_object();
    json_request(json, t.assembly, t.class_name.c_str(), kind, status);
    return json;
}

int list_methods(const Library& library, const Args& args, bool methods) {
    const char* kind = methods ? "methods" : "ctors";
    Target t = target(kind, args);
    auto list_fn = need(library.TrelListMethodsInClass, "TrelListMethodsInClass");
    auto free_fn = need(library.TrelFreeVelkMethList, "TrelFreeVelkMethList");
    VelkMethList* list = nullptr;
    int32_t status = list_fn(t.info(), t.class_name.c_str(), &list, methods ? 1 : 0);
    if (status != 0) {
        free_fn(list);  // nothing is handed over after a failure; null is harmless
        throw listing_failed(t, status,
                             status == 5 ? "not found, or its lookup failed"
                                         : "has a member that cannot be described");
    }
    std::string out;
    if (t.json) {
        JsonWriter json = json_header(t, kind, status);
        write_json(json, *list);
        json.end_object();
        out = json.str() + "\n";
    } else {
        for (int32_t i = 0; i < list->numMethods; ++i)
            for (const std::string& line : methods ? method_lines(*list->ppMethodArray[i])
                                                   : constructor_lines(*list->ppMethodArray[i]))
                out += line + "\n";
    }
    free_fn(list);
    std::fputs(out.c_str(), stdout);
    return 0;
}

// The property listing writes attribute texts to the process's standard output. The
// CLI's own output must stay clean, so standard output goes to /dev/null from here to
// the end of the process (the run time's console writer may flush whenever it likes)
// and the CLI writes through a duplicate of the real one, a failure's document too.
FILE* keep_stdout_for_ourselves() {
    std::fflush(stdout);
    int real = dup(1);
    int null = open("/dev/null", O_WRONLY);
    if (real < 0 || null < 0) throw Failure{"cannot redirect standard output", 1};
    dup2(null, 1);
    close(null);
    FILE* out = fdopen(real, "w");
    if (!out) throw Failure{"cannot redirect standard output", 1};
    set_cli_output(out);
    return out;
}

int list_props(const Library& library, const Args& args) {
    Target t = target("props", args);
    auto list_fn = need(library.TrelListPropsInClass, "TrelListPropsInClass");
    auto free_fn = need(library.TrelFreeVelkPropList, "TrelFreeVelkPropList");
    FILE* out = keep_stdout_for_ourselves();
    VelkPropList* list = nullptr;
    int32_t status = list_fn(t.info(), t.class_name.c_str(), &list);
    // 3 and 6 hand nothing over; -1 hands over an empty header for a missing class, or
    // the members listed before the failure, which are shown before the error.
    bool missing = status == -1 && list && list->numProps == 0 && !list->ppPropArray;
    if (status != 0 && (status != -1 || !list || missing)) {
        if (list) free_fn(list);
        throw listing_failed(t, status, status == 6 ? "could not be looked up" : "not found");
    }
    std::string text;
    if (t.json) {
        JsonWriter json = json_header(t, "props", status);
        write_json(json, *list);
        json.end_object();
        text = json.str() + "\n";
    } else {
        for (int32_t i = 0; i < list->numProps; ++i)
            for (const std::string& line : property_lines(*list->ppPropArray[i])) text += line + "\n";
    }
    free_fn(list);
    std::fputs(text.c_str(), out);
    std::fflush(out);
    if (status != 0) {
        Failure failure = listing_failed(t, status, "has a member that cannot be described; listed up to it");
        failure.json_written = t.json;
        throw failure;
    }
    return 0;
}

int ctors(const Library& library, const Args& args) { return list_methods(library, args, false); }
int methods(const Library& library, const Args& args) { return list_methods(library, args, true); }

const bool registered_ctors = register_command(
    {"ctors", "ASSEMBLY CLASS [--path FILE] [--json]",
     "list the class's public constructors as C# declarations (or every record field as JSON)",
     {"--path"}, ctors, {"--json"}});
const bool registered_methods = register_command(
    {"methods", "ASSEMBLY CLASS [--path FILE] [--json]",
     "list the class's public methods, indexer accessors included, with inherited ones marked",
     {"--path"}, methods, {"--json"}});
const bool registered_props = register_command(
    {"props", "ASSEMBLY CLASS [--path FILE] [--json]",
     "list the class's public properties without index parameters, then its public fields",
     {"--path"}, list_props, {"--json"}});

}  // namespace
}  // namespace capstan_cli
