// The bridge commands end to end with the real agent (build/lib/halyard.dll, the CLI's
// default resource directory), in the library's own domain and in a domain made for
// the session.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "paths.h"
#include "process.h"

namespace {

const std::string kFixture = testpaths::fixture("BridgeTarget.dll");
const std::string kTarget = "Capstan.Fixtures.BridgeTarget";

enum class Where { LibraryDomain, PanelDomain };

class CliWithHalyard : public ::testing::TestWithParam<Where> {
protected:
    void SetUp() override {
        char name[] = "/tmp/capstan-cli-halyard-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        mkdir((dir_ + "/panel").c_str(), 0755);
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::vector<std::string> where() const {
        if (GetParam() == Where::LibraryDomain) return {};
        return {"--domain", dir_ + "/panel", "--name", "Panel"};
    }

    testsupport::ProcessResult capstan(const std::string& command, std::vector<std::string> args) {
        std::vector<std::string> argv = {testpaths::cli(), command};
        for (const auto& a : where()) argv.push_back(a);
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::run_process(argv);
    }

    testsupport::ProcessResult script(const std::string& text) {
        std::string path = dir_ + "/ops.txt";
        std::ofstream(path) << text;
        return capstan("script", {path});
    }

    std::string dir_;
};

TEST_P(CliWithHalyard, CallPrintsTheResult) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"mscorlib", "System.Math", "Max", "int:3", "int:4"}, "4\n"},
        {{kFixture, kTarget, "Add", "double:1", "double:2"}, "3.5\n"},
        {{kFixture, kTarget, "Echo", "string:h\xc3\xa9llo w\xc3\xb6rld"}, "h\xc3\xa9llo w\xc3\xb6rld\n"},
        {{kFixture, kTarget, "Not", "bool:true"}, "false\n"},
        {{kFixture, kTarget, "Nothing"}, ""},
        {{kFixture, kTarget, "Void"}, ""},
        {{kFixture, kTarget, "MakeLong", "int:2"}, "20000000000\n"},  // an object, as its ToString()
        {{kFixture, kTarget, "Pick", "System.Int64=int:2"}, "long\n"},
        {{kFixture, kTarget, "Split", "int:7", "int&=int:0", "int&=int:0"}, "argument 2: 3\nargument 3: 4\n"},
        {{kFixture, kTarget, "DomainName"}, GetParam() == Where::PanelDomain ? "Panel\n" : "capstan\n"},
    };
    for (const Case& c : cases) {
        auto r = capstan("call", c.args);
        EXPECT_EQ(r.exit_code, 0) << c.args[2] << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[2];
        EXPECT_EQ(r.err, "") << c.args[2];
    }
}

TEST_P(CliWithHalyard, FailuresEndWithTheAgentsMessage) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{kFixture, kTarget, "NoSuch"},
         "capstan: type Capstan.Fixtures.BridgeTarget has no public static method 'NoSuch' (status 5)\n"},
        {{"mscorlib", "System.Math", "Max", "string:x", "string:y"},
         "capstan: no overload of method System.Math.Max takes (string, string) (status 6)\n"},
        {{kFixture, kTarget, "Fail", "string:thrown by the target"},
         "capstan: thrown by the target (status 9)\n"},
    };
    for (const Case& c : cases) {
        auto r = capstan("call", c.args);
        EXPECT_EQ(r.exit_code, 1) << c.args[2];
        EXPECT_EQ(r.out, "") << c.args[2];
        EXPECT_EQ(r.err, c.err) << c.args[2];
    }
}

TEST_P(CliWithHalyard, ScriptWorksOnObjects) {
    auto r = script(
        "sb = new mscorlib System.Text.StringBuilder\n"
        "_ = call $sb Append string:hello\n"
        "call $sb Append \"string: world\"\n"
        "n = get $sb Length\n"
        "print $n\n"
        "call $sb ToString\n"
        "isa $sb mscorlib System.Object\n"
        "isa $sb mscorlib System.String\n"
        "close $sb\n"
        "t = new " + kFixture + " Capstan.Fixtures.DerivedTarget int:5\n"
        "getfield $t Count\n"
        "setfield $t Count int:12\n"
        "getfield $t Count\n"
        "set $t Name \"string:a name\"\n"
        "get $t Name\n"
        "call $t Describe\n"
        "isa $t " + kFixture + " Capstan.Fixtures.BridgeTarget\n"
        "isa $t " + kFixture + " Capstan.Fixtures.IDescribed\n"
        "setfield " + kFixture + " " + kTarget + " StaticLabel string:shared\n"
        "getfield " + kFixture + " " + kTarget + " StaticLabel\n"
        "p = call $t Self\n"
        "call $p Scale int:2\n"
        "close $t\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "hello world\n11\nhello world\ntrue\nfalse\n"
              "5\n12\na name\nDerivedTarget 12\ntrue\ntrue\nshared\n-24\n");
    EXPECT_EQ(r.err, "");
}

TEST_P(CliWithHalyard, ScriptStopsAtTheFirstFailure) {
    auto r = script(
        "t = new " + kFixture + " " + kTarget + "\n"
        "call $t FailOnInstance\n"
        "print string:never\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "capstan: line 2: instance failure (status 9)\n");

    // A closed object is gone for the agent too, not only for the script.
    r = script(
        "t = new " + kFixture + " " + kTarget + "\n"
        "u = call $t Self\n"
        "close $t\n"
        "call $u Describe\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "BridgeTarget 0\n");
}

INSTANTIATE_TEST_SUITE_P(Domains, CliWithHalyard, ::testing::Values(Where::LibraryDomain, Where::PanelDomain),
                         [](const auto& info) {
                             return info.param == Where::LibraryDomain ? "LibraryDomain" : "PanelDomain";
                         });

}  // namespace
