// Which run time a process gets: the variable, the one already running, else the one
// installed; a choice that cannot stand is one line on standard error and failed calls,
// never an ended process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paths.h"
#include "process.h"

namespace {

using testsupport::ProcessResult;
using testsupport::run_process;

// "chosen by" and "runtime" lines of `capstan paths`.
std::string line_of(const std::string& out, const std::string& label) {
    size_t at = out.find(label);
    if (at == std::string::npos) return "";
    size_t end = out.find('\n', at);
    std::string line = out.substr(at + label.size(), end - at - label.size());
    return line.substr(line.find_first_not_of(' '));
}

TEST(RuntimeChoice, PathsSaysWhichRunTimeAndHowItWasChosen) {
    struct Case {
        std::vector<std::string> env;
        std::vector<std::string> args;
        std::string chosen_by;
    };
    const std::vector<Case> cases = {
        {{}, {}, "installed"},
        {{"CAPSTAN_RUNTIME=mono"}, {}, "CAPSTAN_RUNTIME"},
        {{}, {"--runtime", "mono"}, "CAPSTAN_RUNTIME"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {testpaths::cli(), "paths"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult r = run_process(argv, c.env);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(line_of(r.out, "chosen by"), c.chosen_by);
        EXPECT_EQ(line_of(r.out, "runtime").rfind("mono 6.8", 0), 0u) << r.out;
        EXPECT_NE(line_of(r.out, "from").find("libmonosgen"), std::string::npos) << r.out;
    }
}

TEST(RuntimeChoice, AHostThatRunsMonoAlreadyKeepsIt) {
    ProcessResult r = run_process({testpaths::test_bin("app_base_own_runtime_host"), testpaths::build() + "/lib",
                                   "runtime", "-"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\nrunning in the process\n"), std::string::npos) << r.out;
}

TEST(RuntimeChoice, AnUnknownRunTimeIsOneLineAndFailedCalls) {
    ProcessResult r = run_process({testpaths::cli(), "strong-name", "mscorlib"}, {"CAPSTAN_RUNTIME=java"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.signal, 0);
    // The library's line, then the CLI's own.
    EXPECT_EQ(r.err.find("capstan: CAPSTAN_RUNTIME is 'java'; it takes mono or dotnet\n"), 0u) << r.err;
    EXPECT_NE(r.err.find("InitCapstan failed"), std::string::npos) << r.err;

    ProcessResult cli = run_process({testpaths::cli(), "paths", "--runtime", "java"});
    EXPECT_EQ(cli.exit_code, 2);
    EXPECT_NE(cli.err.find("--runtime takes mono or dotnet"), std::string::npos) << cli.err;
}

}  // namespace
