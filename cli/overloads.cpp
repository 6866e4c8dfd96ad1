#include "overloads.h"

#include <algorithm>
#include <vector>

#include "host_string.h"

namespace capstan_cli {
namespace {

constexpr size_t kMostShown = 30;

// One parameter as TYPE= names it, and whether its type is an enumeration.
struct Parameter {
    std::string type;  // empty for a generic parameter, which has no name
    bool is_enum = false;
};

struct Candidate {
    std::string line;
    std::vector<Parameter> parameters;
};

// A type name up to the next ',' or ']' outside brackets, from `at`; generic arguments
// given with their assemblies ([[System.String, mscorlib, ...]]) by their names alone.
std::string shorten(const std::string& full, size_t& at) {
    std::string out;
    while (at < full.size() && full[at] != ',' && full[at] != ']') {
        if (full[at] != '[') {
            out += full[at++];
            continue;
        }
        if (at + 1 < full.size() && full[at + 1] == '[') {
            // Generic arguments: [[Name, Assembly],[Name, Assembly]].
            out += '[';
            at += 1;
            for (bool first = true; at < full.size() && full[at] == '['; first = false) {
                ++at;
                if (!first) out += ',';
                out += shorten(full, at);
                while (at < full.size() && full[at] != ']') ++at;  // the assembly's name
                if (at < full.size()) ++at;
                if (at < full.size() && full[at] == ',') ++at;
            }
            if (at < full.size() && full[at] == ']') ++at;
            out += ']';
        } else {
            // Array brackets, [] or [,]: as they are.
            while (at < full.size() && full[at] != ']') out += full[at++];
            if (at < full.size()) out += full[at++];
        }
    }
    return out;
}

// The name TYPE= takes for a type the catalogue names by its full name:
// System.Collections.Generic.List`1[System.Int32] for the run time's
// List`1[[System.Int32, mscorlib, Version=...]].
std::string type_name(const std::string& full) {
    size_t at = 0;
    std::string out = shorten(full, at);
    return at == full.size() ? out : full;
}

// An argument of a kind that converts to a parameter of `type`.
std::string sample(const Parameter& p) {
    std::string type = p.type;
    bool by_ref = !type.empty() && type.back() == '&';
    if (by_ref) type.pop_back();
    if (type.size() > 2 && type.compare(type.size() - 2, 2, "[]") == 0) {
        std::string element = type.substr(0, type.size() - 2);
        if (element == "System.String") return "string[]:a,b";
        if (element == "System.Int64" || element == "System.UInt64") return "long[]:1,2";
        if (element == "System.Double" || element == "System.Single" || element == "System.Decimal")
            return "double[]:0.5,1";
        if (element == "System.Boolean") return "bool[]:true,false";
        if (element == "System.Int32" || element == "System.Int16" || element == "System.UInt16" ||
            element == "System.Byte" || element == "System.SByte" || element == "System.UInt32")
            return "int[]:1,2";
        return "obj[]:$a,$b";
    }
    // The generic collection interfaces an array implements take one.
    for (const char* collection : {"IEnumerable`1[", "ICollection`1[", "IList`1[", "IReadOnlyCollection`1[",
                                   "IReadOnlyList`1["}) {
        std::string prefix = std::string("System.Collections.Generic.") + collection;
        if (!by_ref && type.rfind(prefix, 0) == 0 && type.back() == ']')
            return sample(Parameter{type.substr(prefix.size(), type.size() - prefix.size() - 1) + "[]", false});
    }
    if (p.is_enum) return "int:1";
    if (type == "System.Int32" || type == "System.Int16" || type == "System.UInt16" || type == "System.Byte" ||
        type == "System.SByte" || type == "System.UInt32")
        return by_ref ? "int:0" : "int:1";
    if (type == "System.Int64" || type == "System.UInt64") return by_ref ? "long:0" : "long:1";
    if (type == "System.Double" || type == "System.Single" || type == "System.Decimal") return "double:0.5";
    if (type == "System.Boolean") return "bool:true";
    if (type == "System.String" || type == "System.Object") return "string:text";
    if (type == "System.Char") return "string:c";
    return "$obj";
}

// How to name a candidate, with its own parameter types: Max System.Int32=int:1 ...
std::string example(const Candidate& c, const std::string& method) {
    std::string out = method;
    for (const Parameter& p : c.parameters) {
        out += ' ';
        // A generic parameter has no name to give; an argument without TYPE= names none.
        if (!p.type.empty()) out += p.type + "=";
        out += sample(p);
    }
    return out;
}

Candidate candidate(const VelkMethodInfo& m, const std::string& name) {
    Candidate c;
    c.line = name + "(";
    for (int32_t j = 1; j < m.numParams; ++j) {
        const VelkParamInfo& p = *m.ppParamArray[j];
        if (j > 1) c.line += ", ";
        Parameter parameter;
        if (p.typeInfo.pFullName) parameter.type = type_name(bstr_text(p.typeInfo.pFullName));
        parameter.is_enum = p.typeInfo.pEnumInfo != nullptr;
        c.line += parameter.type.empty() ? "?" : parameter.type;
        std::string name = bstr_text(p.pName);
        if (!name.empty()) c.line += " " + name;
        c.parameters.push_back(parameter);
    }
    c.line += ")";
    return c;
}

}  // namespace

std::string overload_candidates(const Library& library, const VelkAssemblyInfo& assembly,
                                const std::string& klass, const std::string& method, size_t arity) {
    const bool constructors = method.empty();
    // Only a method call takes parameter types; a constructor is chosen by the kinds.
    const std::string for_constructors =
        "\n  a constructor is chosen by the kinds of the arguments alone: pass arguments that one of them "
        "takes; capstan ctors lists them all";
    auto how = [&](const Candidate* c) {
        if (constructors) return for_constructors;
        if (!c)
            return std::string("\n  name one by its parameter types, TYPE=ARG for each argument (a by-reference "
                               "type ends in &); capstan methods lists them all");
        return "\n  name one by its parameter types, TYPE=ARG for each argument, as in: " + example(*c, method) +
               "; capstan methods lists them all";
    };
    if (klass.empty() || !library.TrelListMethodsInClass || !library.TrelFreeVelkMethList) return how(nullptr);
    VelkMethList* list = nullptr;
    int32_t status = library.TrelListMethodsInClass(assembly, klass.c_str(), &list, constructors ? 0 : 1);
    if (status != 0 || !list) {
        if (list) library.TrelFreeVelkMethList(list);
        return how(nullptr);
    }
    std::vector<Candidate> same_arity, same_name;
    try {
        for (int32_t i = 0; i < list->numMethods; ++i) {
            const VelkMethodInfo& m = *list->ppMethodArray[i];
            if (!constructors && bstr_text(m.pName) != method) continue;
            Candidate c = candidate(m, constructors ? klass : method);
            // A method hidden by one of the same signature (a `new` method, listed
            // besides the one it hides) is no candidate of its own.
            if (std::any_of(same_name.begin(), same_name.end(),
                            [&](const Candidate& seen) { return seen.line == c.line; }))
                continue;
            same_name.push_back(c);
            if (static_cast<size_t>(m.numParams - 1) == arity) same_arity.push_back(c);
        }
    } catch (...) {
        library.TrelFreeVelkMethList(list);
        throw;
    }
    library.TrelFreeVelkMethList(list);

    const std::string what = constructors ? "constructors of " + klass : "overloads of " + method;
    const std::vector<Candidate>& shown = same_arity.empty() ? same_name : same_arity;
    if (shown.empty()) return how(nullptr);
    std::string text = "\n  " + what +
                       (same_arity.empty() ? "" : " with " + std::to_string(arity) +
                                                      (arity == 1 ? " parameter" : " parameters")) +
                       ":";
    for (size_t i = 0; i < shown.size() && i < kMostShown; ++i) text += "\n    " + shown[i].line;
    if (shown.size() > kMostShown) text += "\n    ... and " + std::to_string(shown.size() - kMostShown) + " more";
    return text + how(&shown.front());
}

}  // namespace capstan_cli
