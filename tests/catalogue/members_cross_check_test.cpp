// The catalogue against the run time itself: MemberDump.exe walks each assembly with
// reflection alone, following the same rules; the records that the exports build for
// every exported type, reduced to the same text, must agree with it line for line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capstan.h"
#include "member_records.h"
#include "paths.h"
#include "process.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line, and an empty text gives no lines at all.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(CrossCheck, CatalogueAgreesWithReflection) {
    const std::string gac = "/usr/lib/mono/4.5/";
    const std::string assemblies[] = {gac + "mscorlib.dll", gac + "System.Xml.dll", members::fixture_dll(),
                                      members::nameless_dll()};
    for (const std::string& assembly : assemblies) {
        SCOPED_TRACE(assembly);
        // The process id keeps test runs going on side by side from writing to the same file.
        std::string file = testpaths::build() + "/tests/member-dump-" + std::to_string(getpid()) + ".txt";
        auto r = testsupport::run_process({"/usr/bin/mono", testpaths::test_bin("MemberDump.exe"), assembly, file});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::remove(file.c_str());
        std::vector<std::string> reflected = lines_of(text.str());
        // Without this an empty dump would pass: it names no classes, so the catalogue's text
        // would be empty as well and the two would agree.
        ASSERT_GT(reflected.size(), 10u);

        // Reflection runs in a process of its own, so these counters see only what the exports do.
        members::Live before = members::live();
        std::vector<std::string> catalogued = lines_of(members::catalogue_dump(assembly, reflected));
        EXPECT_EQ(members::live(), before);

        size_t classes = 0, mismatches = 0;
        // Runs to the end of the longer side, with "<end>" standing in for the shorter one, so
        // that missing or extra lines count as mismatches.
        for (size_t i = 0; i < std::max(reflected.size(), catalogued.size()); ++i) {
            const std::string& want = i < reflected.size() ? reflected[i] : "<end>";
            const std::string& got = i < catalogued.size() ? catalogued[i] : "<end>";
            if (want.rfind("class ", 0) == 0) ++classes;
            if (want == got) continue;
            // One lost line shifts all that follow, so only the first five differences are
            // printed, while the count goes on: 12 mismatches show 5 and report 12.
            if (++mismatches <= 5) ADD_FAILURE() << "line " << i + 1 << "\n reflection: " << want << "\n catalogue:  " << got;
        }
        EXPECT_EQ(mismatches, 0u) << "of " << reflected.size() << " lines, " << classes << " classes";
    }
}

}  // namespace
