// capstan namespaces ASSEMBLY [--path FILE] [--json]
#include <algorithm>
#include <cstdio>

#include "command.h"
#include "host_string.h"
#include "json.h"

namespace capstan_cli {
namespace {

const char* const kUsage = "usage: capstan namespaces ASSEMBLY [--path FILE] [--json]";

void print_text(const VelkAssemblyInfo& info) {
    if (info.numNameSpaces == 0) std::printf("(no exported types)\n");
    for (int32_t i = 0; i < info.numNameSpaces; ++i) {
        const VelkNamespaceInfo* ns = info.ppNameSpaceArray[i];
        std::printf("%s\n", bstr_text(ns->pNameSpaceName).c_str());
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

void print_json(const VelkAssemblyInfo& info, const std::string& assembly) {
    JsonWriter json;
    json.begin_object().key("assembly").value(assembly);
    json.key("numNameSpaces").value(info.numNameSpaces).key("namespaces").begin_array();
    for (int32_t i = 0; i < info.numNameSpaces; ++i) {
        const VelkNamespaceInfo* ns = info.ppNameSpaceArray[i];
        json.begin_object().key("name").value(bstr_text(ns->pNameSpaceName));
        json.key("numClasses").value(ns->numClasses).key("classes").begin_array();
        for (int32_t k = 0; k < ns->numClasses; ++k)
            json.begin_object()
                .key("name").value(bstr_text(ns->pClassNames[k]))
                .key("flags").value(ns->pClassFlags[k])
                .key("constructible").value(ns->pClassFlags[k] == 1)
                .end_object();
        json.end_array().end_object();
    }
    json.end_array().end_object();
    std::printf("%s\n", json.str().c_str());
}

int run(const Library& library, const Args& args) {
    if (args.positional.size() != 1) throw Failure{kUsage, 2};
    const std::string& assembly = args.positional[0];
    std::string path = args.get("--path");
    VelkAssemblyInfo info{assembly.c_str(), args.has("--path") ? path.c_str() : nullptr, 0, nullptr};
    int32_t status =
        need(library.TrelListClassesInAssembly, "TrelListClassesInAssembly")(&info, nullptr);
    if (status == 3) throw Failure{"cannot load assembly '" + assembly + "' (status 3)", 1};
    if (status != 0)
        throw Failure{"cannot list the namespaces of '" + assembly + "' (status " +
                          std::to_string(status) + ")",
                      1};
    auto release = need(library.TrelFreeNamespaceArray, "TrelFreeNamespaceArray");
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

const bool registered = register_command(
    {"namespaces", "ASSEMBLY [--path FILE] [--json]",
     "list the assembly's namespaces and exported types, and which types can be constructed",
     {"--path"}, run});

}  // namespace
}  // namespace capstan_cli
