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
        std::string runtime, from;  // the start of the runtime line, a part of the from line
    };
    std::vector<Case> cases = {
        {{}, {}, "installed", "mono 6.8", "libmonosgen"},
        {{"CAPSTAN_RUNTIME=mono"}, {}, "CAPSTAN_RUNTIME", "mono 6.8", "libmonosgen"},
        {{}, {"--runtime", "mono"}, "CAPSTAN_RUNTIME", "mono 6.8", "libmonosgen"},
    };
    if (CAPSTAN_TEST_WITH_DOTNET) {
        cases.push_back({{"CAPSTAN_RUNTIME=dotnet"}, {}, "CAPSTAN_RUNTIME", "dotnet 10.", "Microsoft.NETCore.App"});
        cases.push_back({{}, {"--runtime", "dotnet"}, "CAPSTAN_RUNTIME", "dotnet 10.", "Microsoft.NETCore.App"});
    }
    for (const Case& c : cases) {
        std::vector<std::string> argv = {testpaths::cli(), "paths"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult r = run_process(argv, c.env);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(line_of(r.out, "chosen by"), c.chosen_by);
        EXPECT_EQ(line_of(r.out, "runtime").rfind(c.runtime, 0), 0u) << r.out;
        EXPECT_NE(line_of(r.out, "from").find(c.from), std::string::npos) << r.out;
    }
}

// One host executable, built once against the library, runs on either run time by the
// variable alone: the same calls answer alike, and where the run times differ (the
// library domain's name), each as it should.
TEST(RuntimeChoice, OneHostBuiltOnceRunsOnEitherRunTimeByTheVariableAlone) {
    if (!CAPSTAN_TEST_WITH_DOTNET) GTEST_SKIP() << "this build has no .NET half";
    const std::string host = testpaths::test_bin("app_base_host");
    const std::string resources = testpaths::build() + "/lib";
    const std::string target = testpaths::fixture("BridgeTarget.dll");
    struct Case {
        std::vector<std::string> args;
        std::string mono, dotnet;  // what it prints on each
    } cases[] = {
        {{"catalogue", "mscorlib"},
         "mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089\n",
         "mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089\n"},
        {{"call", "mscorlib", "System.Environment", "get_NewLine"}, "\n\n", "\n\n"},
        {{"call", target, "Capstan.Fixtures.BridgeTarget", "DomainName"}, "capstan\n", "Default\n"},
    };
    for (const Case& c : cases) {
        for (const char* runtime : {"mono", "dotnet"}) {
            std::vector<std::string> argv = {host, resources};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            ProcessResult r = run_process(argv, {std::string("CAPSTAN_RUNTIME=") + runtime});
            EXPECT_EQ(r.exit_code, 0) << runtime << " " << c.args[0] << ": " << r.err;
            EXPECT_EQ(r.out, std::string(runtime) == "mono" ? c.mono : c.dotnet) << runtime << " " << c.args.back();
        }
    }
    for (const char* runtime : {"mono", "dotnet"}) {
        ProcessResult r = run_process({host, resources, "runtime", "-"}, {std::string("CAPSTAN_RUNTIME=") + runtime});
        EXPECT_EQ(r.out.rfind(std::string(runtime) + " ", 0), 0u) << r.out;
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
