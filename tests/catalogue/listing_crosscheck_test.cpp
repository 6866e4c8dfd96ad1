// The library's records against the run time's own reflection: ListingDump.exe walks each
// assembly in C# by the same rules and prints a canonical dump; the same dump is printed
// here from the records that the exports return. The two must agree line for line.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

#include "capstan.h"
#include "listing_support.h"
#include "process.h"

namespace {

using testsupport::bstr_text;

struct Subject {
    const char* name;
    std::string path;  // "" : by name
    int32_t status;    // of the listing, so that two failed loads cannot pass for agreement
};
void PrintTo(const Subject& s, std::ostream* out) { *out << s.name; }

std::string reference_dump(const Subject& s) {
    std::vector<std::string> argv = {MONO_RUNTIME, LISTING_DUMP_EXE, s.name};
    if (!s.path.empty()) argv.push_back(s.path);
    auto r = testsupport::run_process(argv, {}, 300);
    EXPECT_EQ(r.exit_code, 0) << s.name << ": " << r.err;
    return r.out;
}

void dump_namespaces(const VelkAssemblyInfo& info, std::ostringstream& out) {
    for (int32_t i = 0; i < info.numNameSpaces; ++i) {
        const VelkNamespaceInfo* ns = info.ppNameSpaceArray[i];
        out << "namespace " << bstr_text(ns->pNameSpaceName) << ' ' << ns->numClasses << '\n';
        for (int32_t k = 0; k < ns->numClasses; ++k)
            out << "  " << ns->pClassFlags[k] << ' ' << bstr_text(ns->pClassNames[k]) << '\n';
    }
}

void dump_class(const VelkAssemblyInfo& info, const std::string& name, std::ostringstream& out) {
    VelkClassInfo record{};
    int32_t status = TrelGetClassInfo(info, name.c_str(), &record);
    out << "class " << name << " status " << status << " flags " << record.flags << '\n';
    if (const VelkBaseClassList* list = record.pBaseClassList)
        for (int32_t i = 0; i < list->numBaseClasses; ++i) {
            const VelkBaseClassInfo* b = list->ppBaseClassArray[i];
            out << "  base " << bstr_text(b->pName) << " | " << bstr_text(b->pFullName) << " | "
                << bstr_text(b->pAsmName) << '\n';
        }
    TrelFreeVelkClassInfo(&record);
}

// The library's dump; the classes to describe are the ones the reference lists.
std::string library_dump(const Subject& s, const std::string& reference) {
    std::ostringstream out;
    out << "assembly " << s.name << '\n';
    VelkAssemblyInfo info{s.name, s.path.empty() ? nullptr : s.path.c_str(), 0, nullptr};
    int32_t status = TrelListClassesInAssembly(&info, nullptr);
    out << "status " << status << '\n';
    if (status == 0) {
        dump_namespaces(info, out);
        TrelFreeNamespaceArray(info.ppNameSpaceArray, info.numNameSpaces);
    }
    std::istringstream lines(reference);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("class ", 0) != 0) continue;
        size_t end = line.rfind(" status ");
        dump_class(info, line.substr(6, end - 6), out);
    }
    return out.str();
}

// The first line where the dumps part, for a readable failure.
std::string first_difference(const std::string& a, const std::string& b) {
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

class CrossCheck : public ::testing::TestWithParam<Subject> {};

TEST_P(CrossCheck, LibraryAgreesWithTheRunTime) {
    const Subject& s = GetParam();
    listingtest::Live before = listingtest::Live::now();
    std::string reference = reference_dump(s);
    std::string head = std::string("assembly ") + s.name + "\nstatus " + std::to_string(s.status) + "\n";
    ASSERT_EQ(reference.rfind(head, 0), 0u) << reference.substr(0, 200);
    std::string mine = library_dump(s, reference);
    EXPECT_EQ(first_difference(reference, mine), "");
    EXPECT_EQ(listingtest::Live::now(), before) << listingtest::describe(listingtest::Live::now());
}

// The two large ones show that the walk holds beyond the fixtures; the fixtures hold
// every rule (and ListingOrphan the failed listing).
INSTANTIATE_TEST_SUITE_P(
    Assemblies, CrossCheck,
    ::testing::Values(Subject{"mscorlib", "", 0}, Subject{"System.Xml", "", 0},
                      Subject{"ListingTree", listingtest::fixture("ListingTree"), 0},
                      Subject{"ListingBase", listingtest::fixture("ListingBase"), 0},
                      Subject{"ListingEmpty", listingtest::fixture("ListingEmpty"), 0},
                      Subject{"ListingOrphan", listingtest::fixture("ListingOrphan"), 4}),
    [](const ::testing::TestParamInfo<Subject>& info) {
        std::string n = info.param.name;
        for (char& c : n)
            if (c == '.') c = '_';
        return n;
    });

}  // namespace
