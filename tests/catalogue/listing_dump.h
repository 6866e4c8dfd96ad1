// The listing records printed as ListingDump.cs prints its reflection walk: the namespace
// tree, then the class information of every class the walk names. Shared by the
// cross-checks on both run times.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "bstr_text.h"
#include "capstan.h"

namespace listingdump {

inline void namespaces(const VelkAssemblyInfo& info, std::ostringstream& out) {
    for (int32_t i = 0; i < info.numNameSpaces; ++i) {
        const VelkNamespaceInfo* ns = info.ppNameSpaceArray[i];
        out << "namespace " << testsupport::bstr_text(ns->pNameSpaceName) << ' ' << ns->numClasses << '\n';
        for (int32_t k = 0; k < ns->numClasses; ++k)
            out << "  " << ns->pClassFlags[k] << ' ' << testsupport::bstr_text(ns->pClassNames[k]) << '\n';
    }
}

inline void class_info(const VelkAssemblyInfo& info, const std::string& name, std::ostringstream& out) {
    VelkClassInfo record{};
    int32_t status = TrelGetClassInfo(info, name.c_str(), &record);
    out << "class " << name << " status " << status << " flags " << record.flags << '\n';
    if (const VelkBaseClassList* list = record.pBaseClassList)
        for (int32_t i = 0; i < list->numBaseClasses; ++i) {
            const VelkBaseClassInfo* b = list->ppBaseClassArray[i];
            out << "  base " << testsupport::bstr_text(b->pName) << " | " << testsupport::bstr_text(b->pFullName)
                << " | " << testsupport::bstr_text(b->pAsmName) << '\n';
        }
    TrelFreeVelkClassInfo(&record);
}

// The library's dump of an assembly (path "" : by name); the classes to describe are the
// ones the reference dump lists.
inline std::string library(const std::string& name, const std::string& path, const std::string& reference) {
    std::ostringstream out;
    out << "assembly " << name << '\n';
    VelkAssemblyInfo info{name.c_str(), path.empty() ? nullptr : path.c_str(), 0, nullptr};
    int32_t status = TrelListClassesInAssembly(&info, nullptr);
    out << "status " << status << '\n';
    if (status == 0) {
        namespaces(info, out);
        TrelFreeNamespaceArray(info.ppNameSpaceArray, info.numNameSpaces);
    }
    std::istringstream lines(reference);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("class ", 0) != 0) continue;
        size_t end = line.rfind(" status ");
        class_info(info, line.substr(6, end - 6), out);
    }
    return out.str();
}

// The first line where two dumps part ("" when they agree), for a readable failure.
inline std::string first_difference(const std::string& a, const std::string& b) {
    std::istringstream x(a), y(b);
    std::string lx, ly;
    for (int line = 1;; ++line) {
        bool more_x = static_cast<bool>(std::getline(x, lx));
        bool more_y = static_cast<bool>(std::getline(y, ly));
        if (!more_x && !more_y) return "";
        if (!more_x || !more_y || lx != ly)
            return "line " + std::to_string(line) + ":\n  run time: " + (more_x ? lx : "<end>") +
                   "\n  library:  " + (more_y ? ly : "<end>");
    }
}

}  // namespace listingdump
