// capstan namespaces ASSEMBLY [--path FILE] [--json]
#include <algorithm>
#include <cstdio>

#include "command.h"
#include "host_string.h"
#include "json.h"

namespace capstan_cli {
namespace {

// Prints an assembly's namespaces and exported types, as indented text or as one JSON document.
// run has the library fill a VelkAssemblyInfo record in place, passes it to one of the two
// printers, which only read it, and then hands the namespace tree back to the library. A wrong
// argument count or a failed listing leaves run as a thrown Failure before anything is printed.
const char* const kUsage = "usage: capstan namespaces ASSEMBLY [--path FILE] [--json]";

void print_text(const VelkAssemblyInfo& info) {
    if (info.numNameSpaces == 0) std::printf("(no exported types)\n");
    for (int32_t i = 0; i < info.numNameSpaces; ++i) {
        const VelkNamespaceInfo* ns = info.ppNameSpaceArray[i];
        std::printf("%s\n", bstr_text(ns->pNameSpaceName).c_str());
        // The width is measured afresh for each namespace over all its names, constructible or
        // not, so the marks line up: with names of 4 and 9 bytes, the shorter is padded to 9.
        size_t width = 0;
        for (int32_t k = 0; k < ns->numClasses; ++k)
            width = std::max(width, bstr_text(ns->pClassNames[k]).size());
        for (int32_t k = 0; k < ns->numClasses; ++k) {
            std::string name = bstr_text(ns->pClassNames[k]);
            if (ns->pClassFlags[k] == 1)
                std::printf("    %-*s  constructible\n", static_cast<int>(width), name.c_str());
            else
                std::printf("    %s\n", name.c_str());
        }
    }
}

// A BSTR as a JSON string, or null when absent.
void bstr_value(JsonWriter& json, BSTR text) {
    // Keeps an absent name apart from an empty one, which would both look like "" as plain
    // strings.
    if (text)
        json.value(bstr_text(text));
    else
        json.null();
}

// The record's fields under their own names, each namespace with its parallel arrays.
void print_json(const VelkAssemblyInfo& info, const AssemblyArg& assembly) {
    JsonWriter json;
    json.begin_object();
    // No class is involved, hence the null; the status is 0 because run throws on any other.
    json_request(json, assembly, nullptr, "namespaces", 0);
    json.key("numNameSpaces").value(info.numNameSpaces).key("ppNameSpaceArray").begin_array();
    for (int32_t i = 0; i < info.numNameSpaces; ++i) {
        const VelkNamespaceInfo* ns = info.ppNameSpaceArray[i];
        json.begin_object().key("pNameSpaceName");
        bstr_value(json, ns->pNameSpaceName);
        json.key("numClasses").value(ns->numClasses);
        // Entry k of pClassFlags and entry k of pClassNames describe the same type, so both loops
        // must keep the same order and length.
        json.key("pClassFlags").begin_array();
        for (int32_t k = 0; k < ns->numClasses; ++k) json.value(ns->pClassFlags[k]);
        json.end_array().key("pClassNames").begin_array();
        for (int32_t k = 0; k < ns->numClasses; ++k) bstr_value(json, ns->pClassNames[k]);
        json.end_array().end_object();
    }
    json.end_array().end_object();
    std::printf("%s\n", json.str().c_str());
}

int run(const Library& library, const Args& args) {
    if (args.positional.size() != 1) throw Failure{kUsage, 2};
    AssemblyArg assembly = assembly_arg(args.positional[0], args);
    VelkAssemblyInfo info = assembly.info();
    int32_t status =
        need(library.TrelListClassesInAssembly, "TrelListClassesInAssembly")(&info, nullptr);
    if (status == 3) throw status_failure("cannot load assembly '" + assembly.name + "'", status);
    if (status != 0) throw status_failure("cannot list the namespaces of '" + assembly.name + "'", status);
    auto release = need(library.TrelFreeNamespaceArray, "TrelFreeNamespaceArray");
    // Building the output can throw, so the tree is released on both ways out, once on either.
    try {
        if (args.has("--json"))
            print_json(info, assembly);
        else
            print_text(info);
    } catch (...) {
        release(info.ppNameSpaceArray, info.numNameSpaces);
        throw;
    }
    release(info.ppNameSpaceArray, info.numNameSpaces);
    return 0;
}

// The constant exists for its initialiser, which registers the command during static
// initialisation.
const bool registered = register_command(
    {"namespaces", "ASSEMBLY [--path FILE] [--json]",
     "list the assembly's namespaces and exported types, and which types can be constructed",
     {"--path"}, run, {"--json"}});

}  // namespace
}  // namespace capstan_cli
