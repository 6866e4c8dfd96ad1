// Each unload case (unload_cases.cpp) in a process of its own (supervise.h).
// CAPSTAN_STRESS=1 (make stress) runs the long versions.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "paths.h"
#include "supervise.h"

namespace {

using namespace relsupervise;

// Turns the tests of a separate gtest binary into parameters of one suite here and runs each in a
// supervised child process. The names are read from the binary's own listing when the suite is
// instantiated, before any test runs. Each name then returns as the filter of its own run, whose
// verdict and output decide the result.
std::vector<std::string> unload_cases() {
    const std::string cases = testpaths::test_bin("reliability_unload_cases");
    Supervised listed = supervise({cases, "--gtest_list_tests"}, 60);
    std::vector<std::string> out;
    std::string suite;
    for (const std::string& line : lines(listed.result.out)) {
        // The listing puts suites flush left with their trailing dot and tests indented below, so
        // "UnderLoad." and "  X" join to "UnderLoad.X".
        if (line.empty() || line[0] == ' ') {
            size_t start = line.find_first_not_of(' ');
            if (start != std::string::npos && !suite.empty()) out.push_back(suite + line.substr(start));
        } else {
            suite = line;
        }
    }
    // Keeps a failed listing visible as one case that carries the child's verdict and error text,
    // instead of instantiating nothing.
    if (out.empty()) out.push_back("(none listed: " + listed.verdict() + listed.result.err + ")");
    return out;
}

class Unload : public ::testing::TestWithParam<std::string> {};

// The cases that are about what only Mono's domains have, and why; on .NET (a created
// domain is a collectible load context) they do not apply.
const char* mono_only(const std::string& name) {
    static const struct {
        const char* name;
        const char* why;
    } cases[] = {
        {"InstancesLive.EveryKindOfObjectAnswersCleanlyAfterItsDomainIsFreed",
         "proxies and copies of a domain's objects are remoting's; a load context hands out the objects themselves"},
        {"UnderLoad.UnloadedByItsOwnCodeWhileThreadsCallIntoIt",
         "the domain's own code unloading it is AppDomain.Unload, which .NET has not"},
        {"UnderLoad.AnUnloadThatTheDomainCallsOffOpensTheGateAgain",
         "a domain's own handler calling off its unload is AppDomain's; a load context's unload is not refused"},
    };
    // Matches the full name exactly, so a renamed case must be renamed here too; null means the
    // case applies.
    for (const auto& c : cases)
        if (name == c.name) return c.why;
    return nullptr;
}

bool on_dotnet() {
    const char* r = std::getenv("CAPSTAN_RUNTIME");
    return r && std::string(r) == "dotnet";
}

// Each case in a process of its own.
TEST_P(Unload, CaseEndsCleanly) {
    if (on_dotnet())
        if (const char* why = mono_only(GetParam())) GTEST_SKIP() << "Mono's alone: " << why;
    const std::string cases = testpaths::test_bin("reliability_unload_cases");
    Supervised run = supervise({cases, "--gtest_filter=" + GetParam(), "--gtest_color=no"}, stress() ? 3000 : 300);
    EXPECT_EQ(run.verdict(), "") << run.result.out << "\n" << run.tail();
    // A filter that matches no test also exits with 0, so a clean verdict alone would not prove
    // that the case ran.
    EXPECT_NE(run.result.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.result.out;
    for (const std::string& line : lines(run.result.out))
        if (line.rfind("figures: ", 0) == 0) std::printf("%s\n", line.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, Unload, ::testing::ValuesIn(unload_cases()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name;
                             // gtest takes only letters, digits and underscores here:
                             // "UnderLoad.X" becomes "UnderLoad_X". Results must stay unique.
                             for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
