// The bridge commands of the command-line host, against the probe agent, which is
// scripted and read through the environment (PROBE_SCRIPT, PROBE_LOG).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "paths.h"
#include "probe.h"
#include "process.h"
#include "runtime.h"

namespace {

// Runs the command-line host as a child process against a scripted agent and compares the exit
// code, both output streams and the operations the agent logged. The fixture gives every test a
// temporary directory that holds the log and any script files. capstan() clears the log, passes
// the agent's script and the log path through the environment and returns what the process left
// behind; calls() then parses that log. A test therefore reads calls() before its next capstan()
// run, which starts the log afresh.
class BridgeCli : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the template must be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/capstan-cli-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        log_ = dir_ + "/probe.log";
    }
    // The quotes keep the path one word for the shell. If SetUp failed before dir_ was set, the
    // command becomes rm -rf '', which names no file.
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    testsupport::ProcessResult capstan(std::vector<std::string> args, const std::string& script,
                                       const std::string& resources = "probe") {
        // Removed before each run so that entries of an earlier run in the same test cannot count
        // for this one, even when this run ends before it reaches the agent. A log that does not
        // exist yet is no error here.
        std::remove(log_.c_str());
        std::vector<std::string> argv = {testpaths::cli()};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--resources", probe::directory(resources)});
        return testsupport::run_process(argv, {"PROBE_SCRIPT=" + script, "PROBE_LOG=" + log_});
    }

    // Keeps the log's order, one call a line. An empty op keeps every call, and a log that was
    // never written gives an empty vector, so a caller can test for "no calls" without a special
    // case.
    std::vector<probe::Call> calls(const std::string& op = "") const {
        std::vector<probe::Call> out;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) {
            probe::Call c = probe::parse(line);
            if (op.empty() || c["op"] == op) out.push_back(c);
        }
        return out;
    }

    // The stream is a temporary that closes at the end of its statement, so the text is on disk
    // before the path is returned. An existing file of that name is replaced, which lets a loop
    // reuse one name.
    std::string file(const std::string& name, const std::string& text) const {
        std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    std::string dir_, log_;
};

TEST_F(BridgeCli, CallPassesEveryKindOfArgumentInTheAgentsFormat) {
    auto r = capstan({"call", "mscorlib", "System.Math", "Max", "int:3", "double:2.5", "bool:true",
                      "string:a b", "string:", "null", "System.Int64=int:5", "int&=int:0"},
                     "InvokeMethod=decode;out:int:4;out8:string:back");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The result comes first, then the value written back by reference under its position counted
    // from one: out8 in the script becomes "argument 8".
    EXPECT_EQ(r.out, "4\nargument 8: back\n");
    EXPECT_EQ(r.err, "");
    auto invoked = calls("InvokeMethod");
    // Asserted, not expected, because invoked[0] below needs an element.
    ASSERT_EQ(invoked.size(), 1u);
    const probe::Call& c = invoked[0];
    EXPECT_EQ(c["type"], "1");  // a static member
    EXPECT_EQ(c["asm"], "mscorlib");
    EXPECT_EQ(c["class"], "System.Math");
    EXPECT_EQ(c["object"], "0");
    EXPECT_EQ(c["name"], "Max");
    // Only TYPE= names a type; the others leave their entry null.
    EXPECT_EQ(c["types"], "<null>,<null>,<null>,<null>,<null>,<null>,System.Int64,int&");
    // A type written before '=' goes into the types list only: System.Int64=int:5 leaves int:5
    // here. "string:" stays an empty string, while "null" arrives as empty.
    EXPECT_EQ(c["values"], "int:3,double:2.5,bool:true,string:a b,string:,empty,int:5,int:0");
    EXPECT_EQ(c["out"], "yes");
    EXPECT_TRUE(c.in_default_domain());
}

// Without TYPE= anywhere no parameter types go to the agent, so it chooses by the kinds
// of the arguments; a value written back to a by-reference parameter shows either way.
TEST_F(BridgeCli, ParameterTypesOnlyWhereTypeIsWritten) {
    struct Case {
        std::vector<std::string> args;
        const char* answer;
        // With no TYPE= the whole list is a single <null>, however many arguments there are. One
        // TYPE= gives every argument an entry: int:7 with System.Int32&=int:0 gives
        // "<null>,System.Int32&".
        const char* types;
        // An argument named as by-reference prints its line even when the agent writes nothing
        // back, as in "argument 1: " of the last row.
        const char* out;
    } cases[] = {
        {{}, "out:empty", "<null>", ""},
        {{"int:2"}, "out:double:1.5", "<null>", "1.5\n"},
        {{"string:{0}!", "string:x"}, "out:string:x!", "<null>", "x!\n"},
        {{"int:7", "System.Int32&=int:0"}, "out:empty;out2:int:3", "<null>,System.Int32&", "argument 2: 3\n"},
        {{"int:7", "int:0"}, "out:empty;out2:int:3", "<null>", "argument 2: 3\n"},
        {{"int&=int:0", "int:1"}, "out:empty", "int&,<null>", "argument 1: \n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"call", "mscorlib", "Some.Class", "M"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = capstan(args, std::string("InvokeMethod=decode;") + c.answer);
        auto invoked = calls("InvokeMethod");
        EXPECT_EQ(r.exit_code, 0) << c.types << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.types;
        ASSERT_EQ(invoked.size(), 1u) << c.types;
        EXPECT_EQ(invoked[0]["types"], c.types);
    }
}

TEST_F(BridgeCli, ResultsPrintByKind) {
    struct Case {
        // Spliced in after "out:", so the scripted agent answers with it whatever Max was called
        // with. The void row expects no output at all, not even a line end.
        const char* result;
        const char* printed;
    } cases[] = {
        {"int:-4", "-4\n"},
        {"double:0.1", "0.1\n"},
        {"double:1e300", "1e+300\n"},
        {"bool:false", "false\n"},
        {"string:h\xc3\xa9llo", "h\xc3\xa9llo\n"},
        {"empty", ""},  // void
    };
    for (const Case& c : cases) {
        auto r = capstan({"call", "mscorlib", "System.Math", "Max"}, std::string("InvokeMethod=out:") + c.result);
        EXPECT_EQ(r.exit_code, 0) << c.result << ": " << r.err;
        EXPECT_EQ(r.out, c.printed) << c.result;
    }
}

TEST_F(BridgeCli, FailuresEndWithTheAgentsMessage) {
    struct Case {
        std::vector<std::string> args;
        const char* script;
        const char* resources;
        // 1 when the agent fails or cannot be made, 2 when the host rejects the command line
        // itself; the rows with 2 need no scripted answer.
        int exit_code;
        const char* err;  // the start of standard error
    } cases[] = {
        {{"call", "mscorlib", "System.Math", "Nope"}, "InvokeMethod=fail:12:Method 'Nope' not found.",
         "probe", 1, "capstan: Method 'Nope' not found. (status 12)\n"},
        {{"call", "mscorlib", "System.Math", "Nope"}, "InvokeMethod=fail:12", "probe", 1,
         "capstan: cannot call Nope (status 12)\n"},
        {{"call", "mscorlib", "System.Math", "Max", "int:1"}, "InvokeMethod=throw:bad arguments", "probe",
         1, "capstan: caught System.InvalidOperationException: bad arguments (status 990)\n"},
        {{"call", "mscorlib", "System.Math", "Max"}, "", "probe-missing", 1,
         "capstan: the default domain agent could not be made from "},
        {{"call", "mscorlib", "System.Math", "Max", "int:x"}, "", "probe", 2,
         "capstan: 'x' is no 32-bit integer\n"},
        {{"call", "mscorlib", "System.Math", "Max", "float:1"}, "", "probe", 2,
         "capstan: unknown kind 'float' in argument 'float:1'\n"},
        {{"call", "mscorlib", "System.Math"}, "", "probe", 2, "capstan: usage: capstan call"},
        {{"call", "--name", "N", "mscorlib", "System.Math", "Max"}, "", "probe", 2,
         "capstan: --name and --app need --domain\n"},
    };
    for (const Case& c : cases) {
        auto r = capstan(c.args, c.script, c.resources);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.script << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.script;
        // rfind with position 0 matches at the start only, so this is a prefix test. Two rows stop
        // short of the full message, at the usage text and at the path the agent was to be made
        // from.
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.script << ": " << r.err;
    }
}

// The last line never closes its object, so the end of the script has to release it. Both the file
// and the standard input test run this text.
const char kScript[] =
    "# a StringBuilder, step by step\n"
    "sb = new mscorlib System.Text.StringBuilder\n"
    "call $sb Append \"string:hello world\"\n"
    "\n"
    "n = get $sb Length   # kept, not printed\n"
    "print $n\n"
    "set $sb Capacity int:64\n"
    "setfield mscorlib Some.Fixture Count $n\n"
    "getfield mscorlib Some.Fixture Count\n"
    "isa $sb mscorlib System.Object\n"
    "close $sb\n"
    "kept = new mscorlib System.Object\n";

// '|' separates operations and ';' the steps of one answer. An operation answers the same each
// time, so $sb and $kept both get handle 5, and setting Capacity also receives the 7 meant for
// Length.
const char kScriptAnswers[] =
    "CreateInstance=decode;write:5|InvokeMethod=decode;out:int:11|"
    "InvokeProperty=decode;out:int:7|GetSetField=decode;out:string:field|IsDownCastOK=decode;write:1";

TEST_F(BridgeCli, ScriptRunsOneOperationALine) {
    auto r = capstan({"script", file("ops.txt", kScript)}, kScriptAnswers);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // 11 is the call's result, 7 comes from print, "field" from getfield and true from isa. The
    // set and setfield lines print nothing although the script answers them too.
    EXPECT_EQ(r.out, "11\n7\nfield\ntrue\n");
    EXPECT_EQ(r.err, "");

    std::vector<std::string> ops;
    for (const auto& c : calls()) ops.push_back(c["op"]);
    // The leading .ctor is the making of the agent, so the script's own operations start at index
    // 1. The last pair belongs to $kept.
    EXPECT_EQ(ops, (std::vector<std::string>{".ctor", "CreateInstance", "InvokeMethod", "InvokeProperty",
                                             "InvokeProperty", "GetSetField", "GetSetField", "IsDownCastOK",
                                             "FreeInstance", "CreateInstance", "FreeInstance"}));
    auto c = calls();
    EXPECT_EQ(c[1]["asm"], "mscorlib");
    EXPECT_EQ(c[1]["class"], "System.Text.StringBuilder");
    EXPECT_EQ(c[2]["object"], "5");
    EXPECT_EQ(c[2]["values"], "string:hello world");
    EXPECT_EQ(c[3]["get"], "1");
    EXPECT_EQ(c[4]["get"], "0");
    EXPECT_EQ(c[4]["name"], "Capacity");
    EXPECT_EQ(c[4]["value"], "int:64");
    // setfield was given an assembly and a class instead of an object, so it addresses a static
    // member.
    EXPECT_EQ(c[5]["type"], "1");
    EXPECT_EQ(c[5]["value"], "int:7");  // $n as the agent returned it
    EXPECT_EQ(c[6]["get"], "1");
    EXPECT_EQ(c[7]["object"], "5");
    EXPECT_EQ(c[7]["name"], "System.Object");
    EXPECT_EQ(c[8].args(), (std::vector<int64_t>{5}));
    // An object still held at the end is closed.
    EXPECT_EQ(c[10].args(), (std::vector<int64_t>{5}));
}

TEST_F(BridgeCli, ScriptFromStandardInputInsideANewDomain) {
    std::string panel = dir_ + "/panel";
    ASSERT_EQ(mkdir(panel.c_str(), 0755), 0);
    std::string ops = file("ops.txt", kScript);
    // A shell is needed for the '<' redirection, and the script command gets no file name. This
    // goes round capstan(), so the log is cleared and the environment set by hand below.
    std::string command = "'" + testpaths::cli() + "' script --domain '" + panel +
                          "' --name Panel --resources '" + probe::directory("probe") + "' < '" + ops + "'";
    std::remove(log_.c_str());
    auto r = testsupport::run_process({"/bin/sh", "-c", command},
                                      {std::string("PROBE_SCRIPT=") + kScriptAnswers, "PROBE_LOG=" + log_});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "11\n7\nfield\ntrue\n");
    auto all = calls();
    // On .NET the panel's agent is made through the library's own, which comes first.
    if (testruntime::dotnet() && !all.empty() && all[0]["op"] == ".ctor" && all[0].in_default_domain())
        all.erase(all.begin());
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[1]["op"], "Init");
    EXPECT_EQ(all[1]["base"], panel);
    for (const auto& c : all) {
        EXPECT_EQ(c["domain"], "Panel") << c["op"];
        EXPECT_FALSE(c.in_default_domain()) << c["op"];
    }
}

TEST_F(BridgeCli, ScriptFailuresNameTheLineAndCloseWhatIsHeld) {
    struct Case {
        const char* script_text;
        const char* answers;
        // 2 for a mistake the host finds in the script, 1 for an operation the agent fails.
        int exit_code;
        const char* err;
    } cases[] = {
        {"a = new x Y\nfrobnicate $a\n", "CreateInstance=write:3", 2,
         "capstan: line 2: unknown operation 'frobnicate'\n"},
        {"a = new x Y\ncall $a Go\n", "CreateInstance=write:3|InvokeMethod=fail:4:it went wrong", 1,
         "capstan: line 2: it went wrong (status 4)\n"},
        {"call $nobody Go\n", "", 2, "capstan: line 1: no variable $nobody\n"},
        {"a = new x Y\nclose $a\nclose $a\n", "CreateInstance=write:3", 2,
         "capstan: line 3: no variable $a\n"},
        {"print \"string:open\n", "", 2, "capstan: line 1: a quote is not closed\n"},
        {"x = set $y P int:1\n", "", 2, "capstan: line 1: set has no result to assign\n"},
    };
    // In the last row $y does not exist either, but the message is about the assignment, so that
    // check comes first.
    for (const Case& c : cases) {
        auto r = capstan({"script", file("bad.txt", c.script_text)}, c.answers);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.script_text << r.err;
        EXPECT_EQ(r.err, c.err) << c.script_text;
        // Every object made was closed exactly once.
        EXPECT_EQ(calls("CreateInstance").size(), calls("FreeInstance").size()) << c.script_text;
    }
}

}  // namespace
