#include "overloads.h"

#include <algorithm>
#include <vector>

#include "host_string.h"

namespace capstan_cli {
namespace {

constexpr size_t kMostShown = 30;

// Name(Type name, ...) with each type's full name, the spelling TYPE= matches exactly
// (a by-reference type ends in '&'); a generic parameter has none and shows as '?'.
std::string signature(const VelkMethodInfo& m, const std::string& name) {
    std::string line = name + "(";
    for (int32_t j = 1; j < m.numParams; ++j) {
        const VelkParamInfo& p = *m.ppParamArray[j];
        if (j > 1) line += ", ";
        line += p.typeInfo.pFullName ? bstr_text(p.typeInfo.pFullName) : "?";
        std::string name = bstr_text(p.pName);
        if (!name.empty()) line += " " + name;
    }
    return line + ")";
}

}  // namespace

std::string overload_candidates(const Library& library, const VelkAssemblyInfo& assembly,
                                const std::string& klass, const std::string& method, size_t arity) {
    const bool constructors = method.empty();
    // Only a method call takes parameter types; a constructor is chosen by the kinds.
    const std::string how =
        constructors ? "\n  a constructor is chosen by the kinds of the arguments alone: pass arguments "
                       "that one of them takes; capstan ctors lists them all"
                     : "\n  name one by its parameter types, TYPE=ARG for each argument: System.Int32=int:3 "
                       "(System.Int32&=int:0 for ref and out); capstan methods lists them all";
    if (klass.empty() || !library.TrelListMethodsInClass || !library.TrelFreeVelkMethList) return how;
    VelkMethList* list = nullptr;
    int32_t status = library.TrelListMethodsInClass(assembly, klass.c_str(), &list, constructors ? 0 : 1);
    if (status != 0 || !list) {
        if (list) library.TrelFreeVelkMethList(list);
        return how;
    }
    std::vector<std::string> same_arity, same_name;
    try {
        for (int32_t i = 0; i < list->numMethods; ++i) {
            const VelkMethodInfo& m = *list->ppMethodArray[i];
            if (!constructors && bstr_text(m.pName) != method) continue;
            std::string line = signature(m, constructors ? klass : method);
            // A method hidden by one of the same signature (a `new` method, listed
            // besides the one it hides) is no candidate of its own.
            if (std::find(same_name.begin(), same_name.end(), line) != same_name.end()) continue;
            same_name.push_back(line);
            if (static_cast<size_t>(m.numParams - 1) == arity) same_arity.push_back(line);
        }
    } catch (...) {
        library.TrelFreeVelkMethList(list);
        throw;
    }
    library.TrelFreeVelkMethList(list);

    const std::string what = constructors ? "constructors of " + klass : "overloads of " + method;
    const std::vector<std::string>& shown = same_arity.empty() ? same_name : same_arity;
    if (shown.empty()) return how;
    std::string text = "\n  " + what +
                       (same_arity.empty() ? "" : " with " + std::to_string(arity) +
                                                      (arity == 1 ? " parameter" : " parameters")) +
                       ":";
    for (size_t i = 0; i < shown.size() && i < kMostShown; ++i) text += "\n    " + shown[i];
    if (shown.size() > kMostShown) text += "\n    ... and " + std::to_string(shown.size() - kMostShown) + " more";
    return text + how;
}

}  // namespace capstan_cli
