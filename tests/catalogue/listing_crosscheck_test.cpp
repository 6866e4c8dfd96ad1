// The library's records against the run time's own reflection: ListingDump.exe walks each
// assembly in C# by the same rules and prints a canonical dump; the same dump is printed
// here from the records that the exports return. The two must agree line for line.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

#include "capstan.h"
#include "listing_dump.h"
#include "listing_support.h"
#include "process.h"

namespace {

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

class CrossCheck : public ::testing::TestWithParam<Subject> {};

TEST_P(CrossCheck, LibraryAgreesWithTheRunTime) {
    const Subject& s = GetParam();
    listingtest::Live before = listingtest::Live::now();
    std::string reference = reference_dump(s);
    std::string head = std::string("assembly ") + s.name + "\nstatus " + std::to_string(s.status) + "\n";
    ASSERT_EQ(reference.rfind(head, 0), 0u) << reference.substr(0, 200);
    std::string mine = listingdump::library(s.name, s.path, reference);
    EXPECT_EQ(listingdump::first_difference(reference, mine), "");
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
