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
        {{kFixture, kTarget, "MakeLong", "int:2"}, "20000000000\n"},  // an Int64
        {{kFixture, "Capstan.Fixtures.ValueTarget", "Range", "int:3"}, "[0, 1, 2]\n"},
        // params parameters, their elements one by one
        {{"mscorlib", "System.String", "Format", "string:{0}-{1}-{2}-{3}", "int:1", "int:2", "int:3", "int:4"},
         "1-2-3-4\n"},
        {{"mscorlib", "System.String", "Join", "string:,", "string:a", "string:b", "string:c"}, "a,b,c\n"},
        {{kFixture, "Capstan.Fixtures.ValueTarget", "Names", "int:3"}, "[n0\xc3\xa9, null, n2\xc3\xa9]\n"},
        {{kFixture, "Capstan.Fixtures.ValueTarget", "Halves", "int:2"}, "[0.5, 1.5]\n"},
        {{kFixture, "Capstan.Fixtures.ValueTarget", "NoInts"}, ""},  // a null array is Empty
        {{kFixture, kTarget, "Pick", "System.Int64=int:2"}, "long\n"},
        {{kFixture, kTarget, "Split", "int:7", "int&=int:0", "int&=int:0"}, "argument 2: 3\nargument 3: 4\n"},
        {{kFixture, kTarget, "DomainName"}, GetParam() == Where::PanelDomain ? "Panel\n" : "capstan\n"},
        // Without TYPE= the agent chooses by the arguments' kinds, as for any host.
        {{"mscorlib", "System.Math", "Sqrt", "int:2"}, "1.4142135623730951\n"},
        {{"mscorlib", "System.String", "Format", "string:{0}!", "string:x"}, "x!\n"},
        {{"mscorlib", "System.String", "IsNullOrEmpty", "null"}, "true\n"},
        {{kFixture, kTarget, "Pick", "int:2"}, "int\n"},
        {{kFixture, kTarget, "Pick", "double:2"}, "object\n"},
        {{kFixture, kTarget, "Pick", "System.Int32&=int:2"}, "ref int\nargument 1: 3\n"},
        {{kFixture, kTarget, "Split", "int:7", "null", "null"}, "argument 2: 3\nargument 3: 4\n"},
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

TEST_P(CliWithHalyard, ObjectArgumentsChooseByTheirClass) {
    auto r = script(
        "sw = new mscorlib System.IO.StringWriter\n"
        "w = call mscorlib System.IO.TextWriter Synchronized $sw\n"
        "v = call mscorlib System.IO.TextWriter Synchronized obj:$sw\n"
        "call $w Write string:a\n"
        "call $v Write string:b\n"
        "call $sw ToString\n"
        "t = call mscorlib System.Type GetType string:System.DayOfWeek\n"
        "_ = call mscorlib System.Enum GetNames $t\n"
        "call mscorlib System.Enum GetName $t int:3\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "ab\nWednesday\n");
    EXPECT_EQ(r.err, "");
}

// Status 6: the agent's message, the candidates as the catalogue lists them (with the
// parameter types as TYPE= takes them), and how to name one.
TEST_P(CliWithHalyard, NoMatchingOverloadListsTheCandidates) {
    // How to name one, with the first candidate's own parameter types.
    auto name_one = [](const std::string& example) {
        return "  name one by its parameter types, TYPE=ARG for each argument, as in: " + example +
               "; capstan methods lists them all\n";
    };
    struct Case {
        std::string script;
        std::string err;
    } cases[] = {
        {"call mscorlib System.Math Max string:x string:y\n",
         "capstan: line 1: no method System.Math.Max accepts (String, String) (status 6)\n"
         "  overloads of Max with 2 parameters:\n"
         "    Max(System.Byte val1, System.Byte val2)\n"
         "    Max(System.Decimal val1, System.Decimal val2)\n"
         "    Max(System.Double val1, System.Double val2)\n"
         "    Max(System.Int16 val1, System.Int16 val2)\n"
         "    Max(System.Int32 val1, System.Int32 val2)\n"
         "    Max(System.Int64 val1, System.Int64 val2)\n"
         "    Max(System.SByte val1, System.SByte val2)\n"
         "    Max(System.Single val1, System.Single val2)\n"
         "    Max(System.UInt16 val1, System.UInt16 val2)\n"
         "    Max(System.UInt32 val1, System.UInt32 val2)\n"
         "    Max(System.UInt64 val1, System.UInt64 val2)\n" +
             name_one("Max System.Byte=int:1 System.Byte=int:1")},
        // No overload with that many parameters: all of that name.
        {"call " + kFixture + " " + kTarget + " Add bool:true\n",
         "capstan: line 1: no method " + kTarget + ".Add accepts (Boolean true) (status 6)\n"
         "  overloads of Add:\n"
         "    Add(System.Int32 a, System.Int32 b)\n"
         "    Add(System.Int64 a, System.Int64 b)\n"
         "    Add(System.Double a, System.Double b)\n"
         "    Add(System.String a, System.String b)\n" +
             name_one("Add System.Int32=int:1 System.Int32=int:1")},
        // An object's own class, its `new` method once, not beside the one it hides.
        {"t = new " + kFixture + " Capstan.Fixtures.DerivedTarget int:5\ncall $t Scale string:x\n",
         "capstan: line 2: no method Capstan.Fixtures.DerivedTarget.Scale accepts (String) (status 6)\n"
         "  overloads of Scale with 1 parameter:\n"
         "    Scale(System.Int32 factor)\n" + name_one("Scale System.Int32=int:1")},
        // By-reference parameters.
        {"call " + kFixture + " " + kTarget + " Twice int:1 int:2\n",
         "capstan: line 1: no method " + kTarget + ".Twice accepts (Int32 1, Int32 2) (status 6)\n"
         "  overloads of Twice with 2 parameters:\n"
         "    Twice(System.Int32& value, System.String& text)\n" +
             name_one("Twice System.Int32&=int:0 System.String&=string:text")},

        {"t = new " + kFixture + " Capstan.Fixtures.DerivedTarget string:x\n",
         "capstan: line 1: no constructor of Capstan.Fixtures.DerivedTarget accepts (String) (status 6)\n"
         "  constructors of Capstan.Fixtures.DerivedTarget with 1 parameter:\n"
         "    Capstan.Fixtures.DerivedTarget(System.Int32 count)\n"
         "  a constructor is chosen by the kinds of the arguments alone: pass arguments that one of "
         "them takes; capstan ctors lists them all\n"},
    };
    for (const Case& c : cases) {
        auto r = script(c.script);
        EXPECT_EQ(r.exit_code, 1) << c.script;
        EXPECT_EQ(r.out, "") << c.script;
        EXPECT_EQ(r.err, c.err) << c.script;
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
