/*
 * Turns the records that the member exports fill in into plain text and strings that tests can
 * compare. The canonical functions write every field of a record, for comparison with the
 * reflection dump, while brief, signature and member write a short form for tables kept by hand.
 * The broken_invariants overloads check structure and join up whatever they find, going from a
 * list down to the type of each entry. catalogue_dump drives the exports class by class and holds
 * a StdoutCapture meanwhile, so that printed text stays out of the test output. The text functions
 * copy what they read, so their results outlive the release of a list.
 */
#include "member_records.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "bstr_text.h"
#include "paths.h"
#include "platform/mono/call.h"
#include "platform/dotnet/marshal.h"
#include "platform/dotnet/thread_scope.h"
#include "platform/heap.h"

namespace members {

using testsupport::bstr_text;

VelkAssemblyInfo file_info(const std::string& path) {
    // Elements of a std::set never move, so a c_str() handed out earlier stays valid as paths are
    // added, and a repeated path reuses its element. The insertion takes no lock, so records have
    // to be made before worker threads start.
    static std::set<std::string> kept;  // the record points into these
    return VelkAssemblyInfo{"unused-name", kept.insert(path).first->c_str(), 0, nullptr};
}
std::string fixture_dll() { return testpaths::fixture("MembersFixture.dll"); }
std::string nameless_dll() { return testpaths::fixture("MembersNameless.dll"); }

namespace {

// A missing record gives "-", while an enumeration without members still shows its type, as in
// "System.Int32:". Two members A=0 and B=5 give "System.Int32:A=0,B=5".
std::string enum_text(const VelkEnumInfo* info) {
    if (!info) return "-";
    std::string out = bstr_text(info->pUnderlyingType) + ":";
    for (int32_t i = 0; i < info->numNames; ++i) {
        if (i) out += ",";
        out += bstr_text(info->pNames[i]) + "=" + std::to_string(info->pValues[i]);
    }
    return out;
}

std::string param_line(const VelkParamInfo& p) {
    // The indent and the single spaces are part of the format: the dump made by reflection is
    // compared line for line, so a changed blank here breaks every parameter line.
    return "  p " + std::to_string(p.flags) + " " + bstr_text(p.pName) + " " + canonical(p.typeInfo) +
           "\n";
}

}  // namespace

std::string canonical(const VelkTypeInfo& t) {
    // All eight slots are written even when empty, so a missing string shows up as "<null>" in its
    // own place and does not shift the ones after it.
    return "{" + bstr_text(t.pFullName) + "|" + bstr_text(t.pAsmName) + "|" +
           bstr_text(t.pQualifiedName) + "|" + bstr_text(t.pElemFullName) + "|" +
           bstr_text(t.pElemAsmName) + "|" + std::to_string(t.flags) + "|" +
           std::to_string(t.arrayRank) + "|" + enum_text(t.pEnumInfo) + "}";
}

std::string canonical(const char* kind, int32_t status, const VelkMethList* list) {
    // The status comes first and is written even without a list, so a failure reads "ctors 5" and
    // nothing more, while a class without constructors reads "ctors 0".
    std::string out = std::string(kind) + " " + std::to_string(status) + "\n";
    if (!list) return out;
    for (int32_t i = 0; i < list->numMethods; ++i) {
        const VelkMethodInfo& m = *list->ppMethodArray[i];
        out += " m " + std::to_string(m.flags) + " " + std::to_string(m.numParams) + " " +
               std::to_string(m.numOptParams) + " " + bstr_text(m.pReserved) + " " +
               bstr_text(m.pName) + " " + bstr_text(m.pDeclTypeName) + "\n";
        // Starts at 0, so the return entry gets a line too: a method with one parameter prints
        // two.
        for (int32_t j = 0; j < m.numParams; ++j) out += param_line(*m.ppParamArray[j]);
    }
    return out;
}

std::string canonical(int32_t status, const VelkPropList* list) {
    std::string out = "props " + std::to_string(status) + "\n";
    if (!list) return out;
    for (int32_t i = 0; i < list->numProps; ++i) {
        const VelkPropInfo& p = *list->ppPropArray[i];
        out += " f " + std::to_string(p.flags) + " " + bstr_text(p.pName) + " " +
               bstr_text(p.pDeclTypeName) + " " + canonical(p.typeInfo) + "\n";
    }
    return out;
}

std::string brief(const VelkTypeInfo& t) {
    std::string out = bstr_text(t.pFullName);
    if (t.flags) out += " flags=" + std::to_string(t.flags);
    if (t.arrayRank) out += " rank=" + std::to_string(t.arrayRank);
    return out;
}

std::string signature(const VelkMethodInfo& m) {
    std::string out = (m.flags & VELK_MEMBER_STATIC) ? "static " : "";
    out += bstr_text(m.pName) + "(";
    // Entry 0 describes the return value and is printed after the parentheses, so parameters start
    // at 1. A method without parameters has numParams 1 and skips the loop. The return entry must
    // exist, since it is read without a check.
    for (int32_t j = 1; j < m.numParams; ++j) {
        const VelkParamInfo& p = *m.ppParamArray[j];
        if (j > 1) out += ", ";
        out += std::to_string(p.flags) + " " + bstr_text(p.pName) + " " + brief(p.typeInfo);
    }
    out += ") " + brief(m.ppParamArray[0]->typeInfo);
    if (m.numOptParams) out += " opt=" + std::to_string(m.numOptParams);
    // Written only when the record names a declaring type; in the test tables that marks the
    // inherited members.
    if (m.pDeclTypeName) out += " decl=" + bstr_text(m.pDeclTypeName);
    return out;
}

std::string member(const VelkPropInfo& p) {
    std::string out = std::to_string(p.flags) + " " + bstr_text(p.pName) + " " + brief(p.typeInfo);
    if (p.pDeclTypeName) out += " decl=" + bstr_text(p.pDeclTypeName);
    return out;
}

std::vector<std::string> signatures(const VelkMethList* list) {
    std::vector<std::string> out;
    // The test of list inside the loop condition makes a null list give an empty vector.
    for (int32_t i = 0; list && i < list->numMethods; ++i) out.push_back(signature(*list->ppMethodArray[i]));
    return out;
}

std::vector<std::string> members(const VelkPropList* list) {
    std::vector<std::string> out;
    for (int32_t i = 0; list && i < list->numProps; ++i) out.push_back(member(*list->ppPropArray[i]));
    return out;
}

std::string broken_invariants(const VelkTypeInfo& t) {
    std::string out;
    const std::string name = bstr_text(t.pFullName);
    // At most one of the four low bits may be set, and none above them: flags 3 counts two kinds
    // and is reported, and 16 is reported because it lies outside 15.
    int kinds = 0;
    for (int bit : {1, 2, 4, 8})
        if (t.flags & bit) ++kinds;
    if (kinds > 1 || (t.flags & ~15)) out += name + ": flags " + std::to_string(t.flags) + "; ";
    // Both sides are reduced to true or false, so this reports either half without the other: a
    // rank without element names, or element names on something that is no array.
    if ((t.arrayRank != 0) != (t.pElemFullName != nullptr) ||
        (t.arrayRank != 0) != (t.pElemAsmName != nullptr))
        out += name + ": element names without rank; ";
    // Bit 1 or bit 2 goes with an enum record, and neither may appear without the other. In the
    // fixtures, Small has flags 1 and Tiny[] has flags 2.
    if (((t.flags & 3) != 0) != (t.pEnumInfo != nullptr)) out += name + ": enum record vs flags; ";
    // 10 is bits 2 and 8 together, the two that describe an array's element: Tiny[] has 2 with
    // rank 1, and IShape[,] has 8 with rank 2.
    if ((t.flags & 10) && !t.arrayRank) out += name + ": element bit without array; ";
    if (!t.pAsmName) out += name + ": no assembly name; ";
    if (const VelkEnumInfo* e = t.pEnumInfo) {
        if (!e->pUnderlyingType || !e->pNames || !e->pValues || e->numNames < 0)
            out += name + ": enum record incomplete; ";
        // Testing pNames again keeps the loop off a null array, which has already been reported
        // above.
        for (int32_t i = 0; e->pNames && i < e->numNames; ++i)
            if (!e->pNames[i]) out += name + ": enum name missing; ";
    }
    return out;
}

std::string broken_invariants(const VelkMethList* list) {
    // A null list counts as broken, so a test expecting "" cannot pass on a listing that handed
    // nothing over.
    if (!list) return "no list";
    std::string out;
    // The array is required even when the list has no methods; the property check below asks for
    // one only when there are entries.
    if (!list->ppMethodArray) out += "no method array; ";
    for (int32_t i = 0; i < list->numMethods; ++i) {
        const VelkMethodInfo& m = *list->ppMethodArray[i];
        const std::string name = bstr_text(m.pName);
        if (m.flags & ~VELK_MEMBER_STATIC) out += name + ": method flags; ";
        if (m.pReserved) out += name + ": reserved set; ";
        if (!m.pName) out += "method without name; ";
        if (m.numParams < 1 || !m.ppParamArray) {
            out += name + ": no return entry; ";
            // Without a return entry the checks below would read through a missing pointer, so the
            // remaining ones are skipped for this method only.
            continue;
        }
        const VelkParamInfo& ret = *m.ppParamArray[0];
        if (ret.flags != VELK_PARAM_OUT) out += name + ": return flags; ";
        // The return entry repeats the method's name as text but must hold a string of its own,
        // hence one comparison by content and one by address.
        if (bstr_text(ret.pName) != name || ret.pName == m.pName) out += name + ": return name; ";
        int optional = 0;
        for (int32_t j = 0; j < m.numParams; ++j) {
            const VelkParamInfo& p = *m.ppParamArray[j];
            if (p.flags & ~(1 | 2 | 4 | 16)) out += name + ": parameter flags; ";
            // The return entry at 0 is left out of the count. For Defaults, whose parameters b and
            // c carry 16, this reaches 2, which numOptParams must equal.
            if (j > 0 && (p.flags & VELK_PARAM_OPTIONAL)) ++optional;
            out += broken_invariants(p.typeInfo);
        }
        if (optional != m.numOptParams) out += name + ": optional count; ";
    }
    return out;
}

std::string broken_invariants(const VelkPropList* list) {
    if (!list) return "no list";
    std::string out;
    if (list->numProps && !list->ppPropArray) out += "no member array; ";
    bool seen_field = false;
    for (int32_t i = 0; i < list->numProps; ++i) {
        const VelkPropInfo& p = *list->ppPropArray[i];
        const std::string name = bstr_text(p.pName);
        if (p.flags & ~15) out += name + ": flags; ";
        if (p.flags & VELK_PROP_FIELD) {
            // Properties come before fields: after the first field, each later property is
            // reported.
            seen_field = true;
            if (!(p.flags & VELK_PROP_READABLE)) out += name + ": unreadable field; ";
        } else if (seen_field) {
            out += name + ": property after a field; ";
        }
        if (!p.pName) out += "member without name; ";
        out += broken_invariants(p.typeInfo);
    }
    return out;
}

// GC handles are not counted here, unlike in the Live of the listing tests.
Live live() { return Live{capstan::heap::live_blocks(), capstan::dotnet::Marshal::LiveBSTRs()}; }
std::string text(const Live& l) {
    return std::to_string(l.blocks) + " blocks, " + std::to_string(l.bstrs) + " BSTRs";
}

namespace {
void flush_console() {
    using namespace capstan::dotnet;
    ThreadScope scope;
    static MonoMethod* get_out = find_method(corlib_class("System", "Console"), "get_Out", 0);
    static MonoMethod* flush = find_method(corlib_class("System.IO", "TextWriter"), "Flush", 0);
    // get_Out is static and so gets no target; Flush goes through a virtual call, so the override
    // of the actual writer runs, not the one in TextWriter.
    invoke_virtual(flush, invoke(get_out, nullptr, nullptr), nullptr);
}
}  // namespace

StdoutCapture::StdoutCapture() {
    // mkstemp writes the final name over the X characters, so this has to be a writable array.
    char name[] = "/tmp/capstan-stdout-XXXXXX";
    int fd = mkstemp(name);
    path_ = name;
    // Text buffered before the capture must leave through the old descriptor, or it would land in
    // the file. The C library and the managed console buffer separately, so both are flushed.
    std::fflush(stdout);
    flush_console();
    saved_ = dup(1);
    dup2(fd, 1);
    // Descriptor 1 now keeps the file open, so the first descriptor is no longer needed.
    close(fd);
}

// Restores standard output when a test leaves early; after an explicit finish() this does nothing.
StdoutCapture::~StdoutCapture() { finish(); }

std::string StdoutCapture::finish() {
    // saved_ doubles as the state: -1 means the capture has ended, and a second call returns an
    // empty string.
    if (saved_ < 0) return "";
    // Both buffers are emptied while descriptor 1 still leads to the file; after the dup2 below
    // their text would go to the real output and be missing from the result.
    flush_console();
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(path_.c_str());
    return text.str();
}

std::string catalogue_dump(const std::string& assembly, const std::vector<std::string>& reflected) {
    VelkAssemblyInfo info = file_info(assembly);
    std::string out;
    StdoutCapture quiet;  // the property listing's attribute texts
    for (const std::string& line : reflected) {
        // Only lines starting with "class " are used, as the list of names to ask for. The other
        // lines are the expected answer and never influence the output.
        if (line.rfind("class ", 0) != 0) continue;
        std::string name = line.substr(6);
        out += line + "\n";
        // Constructors, then methods, then properties: the order must match the reflection dump,
        // because lines are compared by position.
        for (int methods : {0, 1}) {
            VelkMethList* list = nullptr;
            int32_t status = TrelListMethodsInClass(info, name.c_str(), &list, static_cast<uint8_t>(methods));
            out += canonical(methods ? "methods" : "ctors", status, list);
            TrelFreeVelkMethList(list);
        }
        VelkPropList* props = nullptr;
        int32_t status = TrelListPropsInClass(info, name.c_str(), &props);
        out += canonical(status, props);
        if (props) TrelFreeVelkPropList(props);
    }
    quiet.finish();
    return out;
}

}  // namespace members
