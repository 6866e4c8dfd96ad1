// capstan class ASSEMBLY CLASS [--path FILE] [--json]
#include <algorithm>
#include <cstdio>

#include "command.h"
#include "host_string.h"
#include "json.h"

namespace capstan_cli {
namespace {

const char* const kUsage = "usage: capstan class ASSEMBLY CLASS [--path FILE] [--json]";

// The full name; a generic instance over open parameters has none, so its simple name.
std::string shown_name(const VelkBaseClassInfo* base) {
    return base->pFullName ? bstr_text(base->pFullName) : bstr_text(base->pName);
}

// Walks the list twice, first for the widest name and then to print, so that the assembly names
// line up in one column.
void print_text(const VelkClassInfo& info, const std::string& name) {
    std::printf("%s\n", name.c_str());
    std::printf("  interface: %s\n", (info.flags & VELK_CLASS_INTERFACE) ? "yes" : "no");
    const VelkBaseClassList* list = info.pBaseClassList;
    if (!list) {
        std::printf("  base classes: none\n");
        return;
    }
    std::printf("  base classes:\n");
    // The width counts the UTF-8 bytes of the shown names: with System.Object (13) and
    // System.MarshalByRefObject (25), the first is padded to 25.
    size_t width = 0;
    for (int32_t i = 0; i < list->numBaseClasses; ++i)
        width = std::max(width, shown_name(list->ppBaseClassArray[i]).size());
    for (int32_t i = 0; i < list->numBaseClasses; ++i) {
        const VelkBaseClassInfo* base = list->ppBaseClassArray[i];
        // The star in the format takes an int, hence the cast. The temporary strings live until
        // printf returns, so their c_str() pointers stay valid.
        std::printf("    %-*s  %s\n", static_cast<int>(width), shown_name(base).c_str(),
                    bstr_text(base->pAsmName).c_str());
    }
}

// A BSTR as a JSON string, or null when absent.
void bstr_value(JsonWriter& json, BSTR text) {
    if (text)
        json.value(bstr_text(text));
    else
        json.null();
}

// The record's fields under their own names.
void print_json(const VelkClassInfo& info, const AssemblyArg& assembly, const std::string& name) {
    JsonWriter json;
    json.begin_object();
    // Writes into the object just opened. The status is a literal 0 because run gets here only
    // after TrelGetClassInfo returned 0.
    json_request(json, assembly, name.c_str(), "class", 0);
    json.key("flags").value(info.flags);
    json.key("pBaseClassList");
    if (const VelkBaseClassList* list = info.pBaseClassList) {
        json.begin_object().key("numBaseClasses").value(list->numBaseClasses);
        json.key("ppBaseClassArray").begin_array();
        for (int32_t i = 0; i < list->numBaseClasses; ++i) {
            const VelkBaseClassInfo* base = list->ppBaseClassArray[i];
            json.begin_object().key("pName");
            bstr_value(json, base->pName);
            // Stays null for an absent full name; the fallback to the simple name is for the text
            // output only.
            json.key("pFullName");
            bstr_value(json, base->pFullName);
            json.key("pAsmName");
            bstr_value(json, base->pAsmName);
            json.end_object();
        }
        json.end_array().end_object();
    } else {
        json.null();
    }
    json.end_object();
    std::printf("%s\n", json.str().c_str());
}

// Class information has no base classes both for a class without any (System.Object,
// an interface) and for a name the assembly does not hold; the method catalogue's
// lookup of the class tells the two apart.
bool class_exists(const Library& library, const AssemblyArg& assembly, const std::string& name) {
    auto list_fn = need(library.TrelListMethodsInClass, "TrelListMethodsInClass");
    // Resolved before the listing call, so a library lacking it fails before there is a list to
    // free.
    auto free_fn = need(library.TrelFreeVelkMethList, "TrelFreeVelkMethList");
    VelkMethList* list = nullptr;
    int32_t status = list_fn(assembly.info(), name.c_str(), &list, 0);
    if (list) free_fn(list);
    // Just status 5 counts as absent; with another non-zero status the class is taken to exist and
    // is shown without base classes.
    return status != 5;
}

int run(const Library& library, const Args& args) {
    if (args.positional.size() != 2) throw Failure{kUsage, 2};
    AssemblyArg assembly = assembly_arg(args.positional[0], args);
    const std::string& name = args.positional[1];
    VelkClassInfo info{0, nullptr};
    int32_t status =
        need(library.TrelGetClassInfo, "TrelGetClassInfo")(assembly.info(), name.c_str(), &info);
    if (status == 3) throw status_failure("cannot load assembly '" + assembly.name + "'", status);
    if (status != 0) throw status_failure("cannot describe class '" + name + "'", status);
    auto release = need(library.TrelFreeVelkClassInfo, "TrelFreeVelkClassInfo");
    // Inside the try, a failed lookup or print reaches the catch, which frees the record and
    // rethrows; success frees it after the block. Either way release runs once.
    try {
        // The second lookup runs only for a null base list, so a class with bases needs no method
        // catalogue exports.
        if (!info.pBaseClassList && !class_exists(library, assembly, name))
            throw status_failure("assembly '" + assembly.name + "' has no class '" + name + "'", 5);
        if (args.has("--json"))
            print_json(info, assembly, name);
        else
            print_text(info, name);
    } catch (...) {
        release(&info);
        throw;
    }
    release(&info);
    return 0;
}

// Initialising this static adds the command to the table. --path is listed as taking a value, so
// the parser consumes the word after it; --json stands alone.
const bool registered = register_command(
    {"class", "ASSEMBLY CLASS [--path FILE] [--json]",
     "tell whether the class is an interface, and its base classes with their assemblies",
     {"--path"}, run, {"--json"}});

}  // namespace
}  // namespace capstan_cli
