// The bridge commands end to end with the real agent (build/lib/halyard.dll, the CLI's
// default resource directory), in the library's own domain and in a domain made for
// the session.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "paths.h"
#include "process.h"
#include "runtime.h"

namespace {

// Runs the command-line host as a child process with the real agent and compares its output with
// what .NET methods return, print or throw. Every test is parameterised by Where and runs once in
// each domain; where() turns the parameter into command-line options, so the test bodies hardly
// need to know it. capstan() runs one command, and script() writes its text to a file and passes
// it to the script command. Objects live only within one run, because each run is a new process.
const std::string kFixture = testpaths::fixture("BridgeTarget.dll");
const std::string kTarget = "Capstan.Fixtures.BridgeTarget";

// Code that reads the parameter compares it with one value and treats the rest as the other, so a
// third value would need changes in where(), in the DomainName row and in the name generator at
// the end.
enum class Where { LibraryDomain, PanelDomain };

class CliWithHalyard : public ::testing::TestWithParam<Where> {
protected:
    void SetUp() override {
        char name[] = "/tmp/capstan-cli-halyard-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        // Made under both parameters, although only PanelDomain names it in the options.
        mkdir((dir_ + "/panel").c_str(), 0755);
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // An empty list leaves the command line as a user would type it without a domain, which
    // selects the library's own.
    std::vector<std::string> where() const {
        if (GetParam() == Where::LibraryDomain) return {};
        return {"--domain", dir_ + "/panel", "--name", "Panel"};
    }

    // The domain options go between the command and its arguments, so a test may end its arguments
    // with further options such as --json. No resource directory and no environment are passed, so
    // the host has to find the agent by its default.
    testsupport::ProcessResult capstan(const std::string& command, std::vector<std::string> args) {
        std::vector<std::string> argv = {testpaths::cli(), command};
        for (const auto& a : where()) argv.push_back(a);
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::run_process(argv);
    }

    // The temporary stream closes before the process starts, so the host reads the whole text. The
    // same file is replaced on each call, so a test can run several scripts in turn, and the line
    // numbers in messages count from the first line of text.
    testsupport::ProcessResult script(const std::string& text) {
        std::string path = dir_ + "/ops.txt";
        std::ofstream(path) << text;
        return capstan("script", {path});
    }

    std::string dir_;
};

TEST_P(CliWithHalyard, CallPrintsTheResult) {
    // Expected texts are UTF-8 written as hex escapes. An escape takes in every hex digit that
    // follows it, so the next character must not be a digit or a letter from a to f.
    struct Case {
        // What follows the command: assembly, class, method, then the method's arguments. The
        // messages below use args[2], so a row needs at least three entries.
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
        // The library's domain is named after the program on Mono; on .NET it is the default load context.
        {{kFixture, kTarget, "DomainName"}, GetParam() == Where::PanelDomain ? "Panel\n" : testruntime::on("capstan\n", "Default\n")},
        // Without TYPE= the agent chooses by the arguments' kinds, as for any host.
        {{"mscorlib", "System.Math", "Sqrt", "int:2"}, "1.4142135623730951\n"},
        {{"mscorlib", "System.String", "Format", "string:{0}!", "string:x"}, "x!\n"},
        {{"mscorlib", "System.String", "IsNullOrEmpty", "null"}, "true\n"},
        {{kFixture, kTarget, "Pick", "int:2"}, "int\n"},
        {{kFixture, kTarget, "Pick", "double:2"}, "object\n"},
        {{kFixture, kTarget, "Pick", "System.Int32&=int:2"}, "ref int\nargument 1: 3\n"},
        {{kFixture, kTarget, "Split", "int:7", "null", "null"}, "argument 2: 3\nargument 3: 4\n"},
    };
    // Pick answers with the overload that ran: int:2 gives "int", System.Int64=int:2 gives "long",
    // double:2 falls to "object", and System.Int32&=int:2 gives "ref int" and writes back 3. Split
    // divides 7 into 3 and 4, and both values print even when null was passed for the by-reference
    // parameters. MakeLong's 20000000000 does not fit 32 bits, so a shortened result would show.
    for (const Case& c : cases) {
        auto r = capstan("call", c.args);
        EXPECT_EQ(r.exit_code, 0) << c.args[2] << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[2];
        EXPECT_EQ(r.err, "") << c.args[2];
    }
}

// Every kind of value as the CLI writes it, as the agent receives it (ValueTarget's
// methods print the array's type and each element), and as results come back.
TEST_P(CliWithHalyard, ValuesOfEveryKind) {
    // The type's own brackets come before those of the list. "Int32[][System.Int32:1]" is the type
    // Int32[] followed by one element, and "Int32[][]" is the same type with none.
    const std::string values = "Capstan.Fixtures.ValueTarget";
    struct Case {
        // Backslashes are doubled once more for C++: the host receives a\,b,c\\d, and makes two
        // elements, "a,b" and "c\d". Since a final comma only ends the last element, "a,," is "a"
        // and an empty string, "," is one empty string, and nothing after the colon is no element.
        std::vector<std::string> args;
        // Values are picked so that a wrong width or sign shows: -5000000000 is outside 32 bits,
        // 255 is the largest byte, and 18446744073709551615 is the largest unsigned 64-bit
        // integer. GetBytes of 258, which is 1 * 256 + 2, gives 02-01-00-00, lowest byte first.
        std::string out;
    } cases[] = {
        // 64-bit integers, with and without a type named; a '+' sign.
        {{"mscorlib", "System.Math", "Abs", "long:-5000000000"}, "5000000000\n"},
        {{"mscorlib", "System.Math", "Abs", "System.Int64=long:-5000000000"}, "5000000000\n"},
        {{"mscorlib", "System.Math", "Abs", "int:+5"}, "5\n"},
        {{kFixture, values, "Longs", "long[]:-5000000000,+7"},
         "Int64[][System.Int64:-5000000000|System.Int64:7]\n"},
        // Arrays of each kind; nothing after the colon is an empty array.
        {{kFixture, values, "Ints", "int[]:1,2,3"}, "Int32[][System.Int32:1|System.Int32:2|System.Int32:3]\n"},
        {{kFixture, values, "Ints", "int[]:"}, "Int32[][]\n"},
        {{kFixture, values, "Doubles", "double[]:"}, "Double[][]\n"},
        {{kFixture, values, "Doubles", "double[]:0.5,NaN,-Infinity"},
         "Double[][System.Double:0.5|System.Double:NaN|System.Double:-Infinity]\n"},
        {{kFixture, values, "Bools", "bool[]:true,false"}, "Boolean[][System.Boolean:True|System.Boolean:False]\n"},
        {{kFixture, values, "Strings", "string[]:a,b"}, "String[][System.String:a|System.String:b]\n"},
        // A comma and a backslash inside an element; a comma at the end ends the last one.
        {{kFixture, values, "Strings", "string[]:a\\,b,c\\\\d,"},
         "String[][System.String:a,b|System.String:c\\d]\n"},
        {{kFixture, values, "Strings", "string[]:,"}, "String[][System.String:]\n"},
        {{kFixture, values, "Strings", "string[]:a,,"}, "String[][System.String:a|System.String:]\n"},
        {{kFixture, values, "Strings", "string[]:"}, "String[][]\n"},
        {{kFixture, values, "Objects", "obj[]:null"}, "Object[][null]\n"},
        // Converted by the agent to the parameter's array type, or chosen among overloads.
        {{kFixture, values, "Bytes", "System.Byte[]=int[]:1,255"}, "Byte[][System.Byte:1|System.Byte:255]\n"},
        {{kFixture, values, "Pick", "int[]:1"}, "int[]\n"},
        {{kFixture, values, "Pick", "long[]:1"}, "long[]\n"},
        {{kFixture, values, "Many", "int[]:1,2"}, "Int32[][System.Int32:1|System.Int32:2]\n"},
        {{"System.Core", "System.Linq.Enumerable", "Sum", "int[]:1,2,3"}, "6\n"},
        // A constructed generic parameter type, by its arguments' names.
        {{kFixture, values, "Sequence", "System.Collections.Generic.IList`1[System.Int32]=int[]:4"},
         "Int32[][System.Int32:4]\n"},
        {{"System.Core", "System.Linq.Enumerable", "Sum",
          "System.Collections.Generic.IEnumerable`1[System.Int64]=long[]:1,2"},
         "3\n"},
        // Results: byte arrays as hex, other arrays that come as objects by their elements,
        // doubles that are no numbers as .NET writes them.
        {{"mscorlib", "System.BitConverter", "GetBytes", "int:258"}, "02-01-00-00\n"},
        {{kFixture, values, "ByteArray"}, "01-02-FF\n"},
        {{kFixture, values, "Ulongs", "bool:true"}, "[1, 18446744073709551615]\n"},
        {{kFixture, values, "Grid"}, "System.Int32[,]\n"},  // two dimensions: an object
        {{"mscorlib", "System.Math", "Sqrt", "double:-1"}, "NaN\n"},
        {{"mscorlib", "System.Math", "Exp", "double:1000"}, "Infinity\n"},
        {{"mscorlib", "System.Math", "Log", "double:0"}, "-Infinity\n"},
        {{kFixture, values, "LongRange", "int:2"}, "[0, 10000000000]\n"},
        {{kFixture, values, "Alternate", "int:3"}, "[true, false, true]\n"},
    };
    for (const Case& c : cases) {
        auto r = capstan("call", c.args);
        // Several rows call the same method, so its name alone would not tell which one failed.
        // The size check is for methods called without arguments, such as Grid, where args[3] does
        // not exist.
        std::string what = c.args[2] + " " + (c.args.size() > 3 ? c.args[3] : "");
        EXPECT_EQ(r.exit_code, 0) << what << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err, "") << what;
    }
}

// --json: one document for a call, one a printing line for a script; arrays as JSON
// arrays, doubles JSON cannot hold as texts, by-reference values in a list.
TEST_P(CliWithHalyard, JsonValues) {
    const std::string values = "Capstan.Fixtures.ValueTarget";
    // Gives the start of a successful call's document, up to and including the comma after the
    // status, so each row goes on with "kind". The names are put in as they are, without JSON
    // escaping, so they must not contain quotes or backslashes.
    auto head = [](const std::string& assembly, const std::string& klass, const std::string& method) {
        return "{\"assembly\":\"" + assembly + "\",\"class\":\"" + klass + "\",\"method\":\"" + method +
               "\",\"status\":0,";
    };
    struct Case {
        std::vector<std::string> args;
        // The kind is the one the agent reported, not the shape of the result: GetBytes is an
        // "Object" whose result is still a list, [2,1,0,0], where the plain output is hex. An
        // object that is no array appears as its text, here a class name that differs between the
        // runtimes.
        std::string out;
    } cases[] = {
        {{kFixture, values, "Range", "int:3"},
         head(kFixture, values, "Range") + "\"kind\":\"Array\",\"result\":[0,1,2],\"byReference\":[]}\n"},
        {{kFixture, values, "Names", "int:3"}, head(kFixture, values, "Names") +
                                                 "\"kind\":\"Array\",\"result\":[\"n0\xc3\xa9\",null,\"n2\xc3\xa9\"],"
                                                 "\"byReference\":[]}\n"},
        {{"mscorlib", "System.BitConverter", "GetBytes", "int:258"},
         head("mscorlib", "System.BitConverter", "GetBytes") +
             "\"kind\":\"Object\",\"result\":[2,1,0,0],\"byReference\":[]}\n"},
        {{"mscorlib", "System.Math", "Sqrt", "double:-1"},
         head("mscorlib", "System.Math", "Sqrt") + "\"kind\":\"Double\",\"result\":\"NaN\",\"byReference\":[]}\n"},
        {{kFixture, values, "Halves", "int:2"},
         head(kFixture, values, "Halves") + "\"kind\":\"Array\",\"result\":[0.5,1.5],\"byReference\":[]}\n"},
        {{kFixture, kTarget, "MakeLong", "int:2"},
         head(kFixture, kTarget, "MakeLong") + "\"kind\":\"Int64\",\"result\":20000000000,\"byReference\":[]}\n"},
        {{kFixture, kTarget, "Void"},
         head(kFixture, kTarget, "Void") + "\"kind\":\"Empty\",\"result\":null,\"byReference\":[]}\n"},
        {{kFixture, kTarget, "Split", "int:7", "int&=int:0", "int&=int:0"},
         head(kFixture, kTarget, "Split") +
             "\"kind\":\"Empty\",\"result\":null,\"byReference\":[{\"argument\":2,\"kind\":\"Int32\",\"value\":3},"
             "{\"argument\":3,\"kind\":\"Int32\",\"value\":4}]}\n"},
        {{"mscorlib", "System.Text.Encoding", "GetEncoding", "int:65001"},
         head("mscorlib", "System.Text.Encoding", "GetEncoding") +
             "\"kind\":\"Object\",\"result\":\"" +
             testruntime::on("System.Text.UTF8Encoding", "System.Text.UTF8Encoding+UTF8EncodingSealed") +
             "\",\"byReference\":[]}\n"},
    };
    for (const Case& c : cases) {
        // The row is const, so its arguments are copied before --json is added.
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        auto r = capstan("call", args);
        EXPECT_EQ(r.exit_code, 0) << c.args[2] << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[2];
    }

    std::string path = dir_ + "/json.txt";
    std::ofstream(path) << "t = call mscorlib System.Type GetType string:System.DayOfWeek\n"
                           "n = call mscorlib System.Enum GetNames $t\n"
                           "get $n Length\n"
                           "print $n\n"
                           "_ = call " + kFixture + " " + kTarget + " Pick System.Int32&=int:2\n";
    auto r = capstan("script", {path, "--json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Each document ends its own line and carries the script line it came from. A print has no
    // byReference list, since it calls nothing.
    EXPECT_EQ(r.out,
              "{\"line\":3,\"kind\":\"Int32\",\"result\":7,\"byReference\":[]}\n"
              "{\"line\":4,\"kind\":\"Array\",\"result\":[\"Sunday\",\"Monday\",\"Tuesday\",\"Wednesday\","
              "\"Thursday\",\"Friday\",\"Saturday\"]}\n"
              "{\"line\":5,\"byReference\":[{\"argument\":1,\"kind\":\"Int32\",\"value\":3}]}\n");

    // A failing line: the agent's status in the failure's document.
    std::ofstream(path) << "print int:1\ncall mscorlib System.Math Nope\n";
    r = capstan("script", {path, "--json"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out,
              "{\"line\":1,\"kind\":\"Int32\",\"result\":1}\n"
              "{\"status\":5,\"message\":\"line 2: type System.Math has no public static method 'Nope' (status 5)\"}\n");
}

// An array a script keeps is an array: passed back as one, and made a .NET array of its
// element kind where an object is needed.
TEST_P(CliWithHalyard, ArrayVariablesAreArraysAndObjects) {
    // Holds the assembly and the class, two words of a script line, unlike the constants of this
    // name in the tests above, which hold the class alone.
    const std::string values = kFixture + " Capstan.Fixtures.ValueTarget";
    auto r = script(
        "t = call mscorlib System.Type GetType string:System.DayOfWeek\n"
        "n = call mscorlib System.Enum GetNames $t\n"
        "get $n Length\n"
        "call $n GetValue int:6\n"
        "isa $n mscorlib System.Array\n"
        "call mscorlib System.Array IndexOf $n string:Friday\n"
        "call mscorlib System.Array IndexOf obj:$n string:Monday\n"
        "m = call " + values + " Made int:3\n"
        "call " + values + " Objects $m\n"
        "a = new " + kFixture + " " + kTarget + " int:3\n"
        "call " + values + " Objects obj[]:$a,null,$a\n"
        "b = call mscorlib System.BitConverter GetBytes int:1\n"
        "get $b Length\n"
        "close $n\n"
        "close $m\n"
        "print string:done\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // In order: the seven day names, the name at index 6, the isa test, then the indexes of Friday
    // and Monday, counted from Sunday at 0. Monday is looked up through obj:$n and Friday through
    // plain $n, so both spellings have to reach IndexOf as an array. $m and the list
    // obj[]:$a,null,$a must print alike, as two objects with a null between them. 4 is the length
    // of an Int32's bytes, and "done" shows that closing array variables does not stop the script.
    EXPECT_EQ(r.out,
              "7\nSaturday\ntrue\n5\n1\n"
              "Object[][Capstan.Fixtures.BridgeTarget:Capstan.Fixtures.BridgeTarget|null|"
              "Capstan.Fixtures.BridgeTarget:Capstan.Fixtures.BridgeTarget]\n"
              "Object[][Capstan.Fixtures.BridgeTarget:Capstan.Fixtures.BridgeTarget|null|"
              "Capstan.Fixtures.BridgeTarget:Capstan.Fixtures.BridgeTarget]\n"
              "4\ndone\n");
    EXPECT_EQ(r.err, "");

    // What an array argument cannot be.
    struct Bad {
        std::string line;
        // Elements count from zero, unlike lines and arguments: in int[]:1,x the x is element 1.
        // 9223372036854775808 is one more than the largest signed 64-bit integer. A single leading
        // '+' is accepted elsewhere in these tests, but "++5" is not.
        std::string err;
    } bad[] = {
        {"call mscorlib System.Math Abs int[]:1,x\n",
         "capstan: line 1: argument 'int[]:1,x': element 1 of int[]: 'x' is no 32-bit integer\n"},
        {"call mscorlib System.Math Abs float[]:1\n",
         "capstan: line 1: argument 'float[]:1': unknown kind 'float[]' (int, long, double, bool, string, obj)\n"},
        {"call mscorlib System.Math Abs string[]:a\\b\n",
         "capstan: line 1: argument 'string[]:a\\b': in an array, write \\, for a comma and \\\\ for a "
         "backslash\n"},
        {"call mscorlib System.Math Abs obj[]:1\n",
         "capstan: line 1: argument 'obj[]:1': element 0 of obj[]: write $name or null\n"},
        {"call mscorlib System.Math Abs long:9223372036854775808\n",
         "capstan: line 1: '9223372036854775808' does not fit a 64-bit integer\n"},
        {"call mscorlib System.Math Abs int:++5\n", "capstan: line 1: '++5' is no 32-bit integer\n"},
    };
    for (const Bad& b : bad) {
        auto failed = script(b.line);
        // 2, not 1: the argument is rejected by the host and the method is not called.
        EXPECT_EQ(failed.exit_code, 2) << b.line;
        EXPECT_EQ(failed.err, b.err) << b.line;
    }
}

TEST_P(CliWithHalyard, FailuresEndWithTheAgentsMessage) {
    struct Case {
        std::vector<std::string> args;
        // The whole of standard error, line end included. Status 5 is a method that was not found;
        // status 9 is an exception from the method itself, whose message is passed on without its
        // class.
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
        // Both kinds of failure leave standard output empty, so a caller reading only that stream
        // gets no partial result.
        EXPECT_EQ(r.err, c.err) << c.args[2];
    }
}

TEST_P(CliWithHalyard, ObjectArgumentsChooseByTheirClass) {
    // Synchronized is declared for a TextWriter but receives a StringWriter, so the agent has to
    // accept an argument whose class derives from the parameter's. GetNames and GetName take $t,
    // the Type that GetType returned, in the same way.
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
    // $w and $v both wrap $sw, so "a" and "b" meet in one text, which also shows that $sw and
    // obj:$sw passed the same object. Write returns nothing and prints no line. Wednesday is value
    // 3 of DayOfWeek, where Sunday is 0.
    EXPECT_EQ(r.out, "ab\nWednesday\n");
    EXPECT_EQ(r.err, "");
}

// Status 6: the agent's message, the candidates as the catalogue lists them (with the
// parameter types as TYPE= takes them), and how to name one.
TEST_P(CliWithHalyard, NoMatchingOverloadListsTheCandidates) {
    // How to name one, with the first candidate's own parameter types.
    auto name_one = [](const std::string& example) {
        // Ends the message of every method row. The constructor row has its own closing line,
        // because TYPE= cannot choose a constructor.
        return "  name one by its parameter types, TYPE=ARG for each argument, as in: " + example +
               "; capstan methods lists them all\n";
    };
    struct Case {
        std::string script;
        // The order of the candidates is part of the expected text. Strings are listed by type
        // alone, "(String, String)", while other arguments show their value, as in "(Boolean
        // true)". testruntime::on takes Mono's text first and .NET's second, so the native integer
        // overloads are empty text on Mono. The example repeats the types of the first candidate
        // listed, with int:1 for a number passed by value and int:0 for one passed by reference.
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
         "    Max(System.Int64 val1, System.Int64 val2)\n" +
             // .NET's Math has overloads for native integers too.
             testruntime::on("", "    Max(System.IntPtr val1, System.IntPtr val2)\n") +
             "    Max(System.SByte val1, System.SByte val2)\n"
             "    Max(System.Single val1, System.Single val2)\n"
             "    Max(System.UInt16 val1, System.UInt16 val2)\n"
             "    Max(System.UInt32 val1, System.UInt32 val2)\n"
             "    Max(System.UInt64 val1, System.UInt64 val2)\n" +
             testruntime::on("", "    Max(System.UIntPtr val1, System.UIntPtr val2)\n") +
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
    // The list goes to standard error with the message, and the exit code is 1, because it is the
    // agent that refuses the call.
    for (const Case& c : cases) {
        auto r = script(c.script);
        EXPECT_EQ(r.exit_code, 1) << c.script;
        EXPECT_EQ(r.out, "") << c.script;
        EXPECT_EQ(r.err, c.err) << c.script;
    }
}

TEST_P(CliWithHalyard, ScriptWorksOnObjects) {
    // Assigning to _ keeps a result from printing: the first Append is silent, while the second
    // prints the builder it returns as its text. The quotes around "string: world" keep the space
    // in front of the word.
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
    // The first line of expected text belongs to the StringBuilder: the second Append, its length
    // 11, ToString and the two isa tests. Of the rest, 5 is the constructor's argument read back
    // and 12 the value setfield stored. The last, -24, comes from scaling by 2 through $p, so the
    // object that Self returned shares the Count of 12 set through $t.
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
    // $u still answers after $t was closed: closing one variable does not end the use of the same
    // object through another that Self returned. The 0 is the count of a target made without
    // arguments.
    EXPECT_EQ(r.out, "BridgeTarget 0\n");
}

// Without this the TEST_P bodies above would not run at all. Each now runs once for each value
// listed.
INSTANTIATE_TEST_SUITE_P(Domains, CliWithHalyard, ::testing::Values(Where::LibraryDomain, Where::PanelDomain),
                         [](const auto& info) {
                             // Becomes the end of the test's name, as in
                             // Domains/CliWithHalyard.JsonValues/PanelDomain. GoogleTest requires
                             // these names to be unique and made of letters, digits and
                             // underscores.
                             return info.param == Where::LibraryDomain ? "LibraryDomain" : "PanelDomain";
                         });

}  // namespace
