// The library links no run time: it joins a Mono already in the process, else opens the
// one CAPSTAN_MONO_LIBRARY names, else libmonosgen-2.0.so.1 by the loader's search. When
// none can be had, the host keeps running: InitCapstan answers 0, every other export its
// failure status, and one line on standard error says what was looked for and why it failed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "paths.h"
#include "process.h"

namespace {

using testsupport::ProcessResult;

const std::string kAssembly = "/usr/lib/mono/4.5/System.Xml.dll";

ProcessResult run_host(const std::vector<std::string>& env) {
    return testsupport::run_process(
        {testpaths::test_bin("mono_location_host"), testpaths::build() + "/lib", kAssembly}, env);
}

// What the host prints: whether Mono was loaded before the first call, both InitCapstan
// answers, and the two catalogue statuses.
std::string report(const char* before, int init, int strong_name, int listing) {
    return std::string("mono before: ") + before + "\n" + "InitCapstan: " + std::to_string(init) +
           "\n" + "InitCapstan again: " + std::to_string(init) + "\n" + "strong name: " +
           std::to_string(strong_name) + "\n" + "list classes: " + std::to_string(listing) + "\n";
}

// The catalogue's answers when the run time is missing: its general failure, and the
// listing's own.
constexpr int kFailed = -1;
constexpr int kListingFailed = 4;

TEST(MonoLocation, ARunTimeThatCannotBeLoadedIsToldOnceAndEveryCallFails) {
    const std::string not_mono = testpaths::test_bin("velkrt.dll");
    struct Case {
        std::string library;
        std::string line;
    } cases[] = {
        {"/nonexistent",
         "capstan: cannot load the Mono run time: none in the process, and "
         "CAPSTAN_MONO_LIBRARY=/nonexistent did not open: /nonexistent: cannot open shared "
         "object file: No such file or directory\n"},
        // A library that opens but is not Mono: the first entry point it lacks is named.
        {not_mono, "capstan: cannot load the Mono run time: CAPSTAN_MONO_LIBRARY=" + not_mono +
                       " does not export mono_add_internal_call\n"},
    };
    for (const Case& c : cases) {
        // Mono by name: with no Mono to be had the library would otherwise choose .NET.
        ProcessResult r = run_host({"CAPSTAN_RUNTIME=mono", "CAPSTAN_MONO_LIBRARY=" + c.library});
        EXPECT_EQ(r.exit_code, 0) << c.library << ": " << r.err;
        EXPECT_EQ(r.out, report("no", 0, kFailed, kListingFailed)) << c.library;
        EXPECT_EQ(r.err, c.line) << c.library;
    }
}

TEST(MonoLocation, TheRunTimeIsFoundInTheProcessByTheVariableOrByTheLoadersSearch) {
    const std::string mono = CAPSTAN_TEST_MONO_LIBRARY;
    ASSERT_EQ(access(mono.c_str(), R_OK), 0) << mono;
    struct Case {
        const char* what;
        std::vector<std::string> env;
        const char* before;
    } cases[] = {
        {"loader's search", {}, "no"},
        {"variable", {"CAPSTAN_MONO_LIBRARY=" + mono}, "no"},
        // One already in the process comes first, whatever the variable names.
        {"in the process", {"LD_PRELOAD=" + mono, "CAPSTAN_MONO_LIBRARY=/nonexistent"}, "yes"},
    };
    for (const Case& c : cases) {
        ProcessResult r = run_host(c.env);
        EXPECT_EQ(r.exit_code, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, report(c.before, 1, 0, 0)) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
    }
}

}  // namespace
