// capstan ctors|methods|props, run as a user runs them: declarations a C# reader
// expects, one JSON document with every field, and standard output kept clean of the
// attribute texts that the property listing writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_value.h"
#include "paths.h"
#include "process.h"
#include "runtime.h"

namespace {

using testsupport::run_process;

// Puts the tool's path in front of args, so args[0] is the subcommand and args[1] the assembly.
// The result carries exit code, standard output and standard error apart, which lets the tests
// check each stream by itself.
testsupport::ProcessResult capstan(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {testpaths::cli()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv);
}

// The fixture's classes by file; the assembly name is then not used.
std::vector<std::string> fixture(const char* command, const char* className, bool json = false) {
    // "ignored" fills the ASSEMBLY position, which keeps the class name at index 2. The tests
    // below rely on that when they label a failure with args[2], and the JSON test compares
    // args[2] with the document's "class" field.
    std::vector<std::string> args = {command, "ignored", className, "--path", testpaths::fixture("MembersFixture.dll")};
    if (json) args.push_back("--json");
    return args;
}

// What every class inherits from Object, in the order its declaring assembly lists them
// (mscorlib's on Mono, System.Private.CoreLib's on .NET).
const std::string kObjectMethods = testruntime::on(
    "public bool Equals(object obj)  // inherited from Object\n"
    "public int GetHashCode()  // inherited from Object\n"
    "public System.Type GetType()  // inherited from Object\n"
    "public string ToString()  // inherited from Object\n",
    "public System.Type GetType()  // inherited from Object\n"
    "public string ToString()  // inherited from Object\n"
    "public bool Equals(object obj)  // inherited from Object\n"
    "public int GetHashCode()  // inherited from Object\n");

// Compares the whole of standard output, so the order of members, the place of the inherited ones
// after a class's own, and the absence of anything extra are all checked. An interface such as
// IShape lists no methods of Object, and its empty constructor list is a success with no output.
TEST(CliMembers, DeclarationsAsCSharpReadsThem) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {fixture("ctors", "Methods"), "public Methods()\npublic Methods(int count, string label)\n"},
        {fixture("ctors", "Capstan.Members.IShape"), ""},
        // C# order of array ranks, generic arguments, nested types, pointers, directions
        {fixture("methods", "Notation"),
         "public static System.Collections.Generic.Dictionary<string, int[]> Generic("
         "System.Collections.Generic.List<Capstan.Members.Notation.Inner> list)\n"
         "public static void Arrays(int[][,] jagged, ref string[] byRef, out Capstan.Members.Tiny[,] enums)\n"
         "public static void Pointers(int* p, int*[] ps, ref int* rp)\n"
         "public static void Directions([In, Out] ref int both, [Out] int[] buffer, in int inRef)\n"
         "public static ? Open(? value, ? list)\n" +
             kObjectMethods},
        {fixture("methods", "Capstan.Members.IShape"), "public void Draw()\n"},
        // no attribute text ("None", "Public") gets in between
        {fixture("props", "AttributeProbe"),
         "public int P { get; set; }\npublic int G { get; }\npublic int F;\npublic static int K;\n"},
        {{"methods", "x", "Nameless", "--path", testpaths::fixture("MembersNameless.dll")},
         "public static void Anonymous(int, string)\npublic static void Mixed(int named, string)\n" +
             kObjectMethods},
    };
    // Success also means a silent standard error: a warning written there fails the case even when
    // the listing and the exit code are right.
    for (const auto& c : cases) {
        auto r = capstan(c.args);
        EXPECT_EQ(r.exit_code, 0) << c.args[2] << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[2];
        EXPECT_EQ(r.err, "") << c.args[2];
    }
}

// Looks for chosen lines instead of comparing everything, so a case leaves the order of members
// and the rest of the listing open. This suits large framework classes such as System.String, of
// which one or two declarations are enough here.
TEST(CliMembers, ParametersInheritanceEnumerationsAndArrays) {
    struct Case {
        std::vector<std::string> args;
        // Leading spaces count: the enumeration lines are indented by four and must be written
        // that way here.
        std::vector<std::string> lines;  // each must be a whole line of the output
    } cases[] = {
        {fixture("methods", "Methods"),
         {"public static string Stat(ref int r, out double o, [Optional] int opt, [In] string i)",
          "public void Nothing()", "public string ToString()",
          "public Capstan.Members.Signs Paint(Capstan.Members.Small s, Capstan.Members.Tiny[] t, "
          "Capstan.Members.IShape[,] shapes, int[][] jagged)",
          "    enum Capstan.Members.Signs : int { Plus = 3, Minus = -2 }",
          "    enum Capstan.Members.Small : short { Zero = 0, Positive = 300, Negative = -300 }",
          "    enum Capstan.Members.Tiny : byte { Low = 1, High = 255 }",
          "public int get_Item(int index)", "public void set_Item(int index, int value)",
          "public bool Equals(object obj)  // inherited from Object"}},
        {fixture("methods", "Derived"),
         {"public void Own()", "public string ToString()  // inherited from Methods"}},
        {fixture("props", "Props"),
         {"public static int StaticReadWrite { get; set; }", "public int WriteOnly { set; }",
          "public Capstan.Members.Tiny Kind { get; set; }",
          "    enum Capstan.Members.Tiny : byte { Low = 1, High = 255 }",
          "public Capstan.Members.IShape[] Shapes { get; }", "public readonly int ReadOnlyField;",
          "public static readonly int StaticReadOnly;", "public static int Constant;"}},
        {fixture("props", "PropsDerived"), {"public int ReadOnly { get; }  // inherited from Props"}},
        {{"methods", "mscorlib", "System.Array"},
         {"public static int IndexOf(System.Array array, object value)",
          "public static void Copy(System.Array sourceArray, System.Array destinationArray, long length)"}},
        {{"props", "mscorlib", "System.DateTime"}, {"public static readonly System.DateTime MaxValue;"}},
        // an open generic type as C# writes it; a generic parameter has no name in the records
        {{"methods", "mscorlib", "System.Collections.Generic.List`1"},
         // .NET's reflection has no full name for an array of a generic parameter
         {"public System.Collections.Generic.List<> FindAll(? match)",
          testruntime::on("public T[] ToArray()", "public ? ToArray()")}},
        {{"methods", "mscorlib", "System.String"},
         {"public static string Join(string separator, System.Collections.Generic.IEnumerable<string> values)"}},
    };
    for (const auto& c : cases) {
        auto r = capstan(c.args);
        EXPECT_EQ(r.exit_code, 0) << c.args[2] << ": " << r.err;
        // A newline is put before the output and on both sides of the wanted text, so the first
        // line can match as well and a part of a line cannot. For example "public void Own()" is
        // not found in a line that goes on with "  // inherited from Methods".
        for (const std::string& line : c.lines)
            EXPECT_NE(("\n" + r.out).find("\n" + line + "\n"), std::string::npos) << c.args[2] << ": " << line << "\n" << r.out;
    }
}

// Exit code 1 stands for a request that was understood but failed, 2 for wrong arguments, which
// print the usage. With --json a failed load still puts a document with status and message on
// standard output, and the reason goes to standard error as well.
TEST(CliMembers, FailuresGoToStandardError) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        // Compared exactly, so a failure that should print nothing has to leave this stream empty,
        // and a listing that breaks off must show precisely the members before the break.
        std::string out;
        // Only a part of standard error, because the full message may hold more, such as the
        // reason after the status.
        std::string err_has;
    } cases[] = {
        {fixture("methods", "NoSuchClass"), 1, "", "class 'NoSuchClass' not found, or its lookup failed (status 5)"},
        {fixture("props", "NoSuchClass"), 1, "", "class 'NoSuchClass' not found (status -1)"},
        {fixture("methods", "MethodsOverflow"), 1, "", "cannot be described (status -1)"},
        // the members before the failure are shown, then the error
        {fixture("props", "PropsOverflow"), 1, "public int Before { get; set; }\n", "(status -1)"},
        {{"props", "x", "Fine", "--path", testpaths::fixture("MembersBroken.dll")}, 1, "", "could not be looked up (status 6)"},
        // the member whose type cannot load is named, though its name came in the same
        // read that failed
        {{"props", "x", "Capstan.Broken.Fine", "--path", testpaths::fixture("MembersBroken.dll")}, 1,
         "public int Before { get; set; }\n",
         "reason: the member Capstan.Broken.Fine.Missing cannot be described: the dependency 'MembersGone"},
        {{"ctors", "No.Such.Assembly", "X"}, 1, "", "cannot load assembly 'No.Such.Assembly' (status 3)"},
        {{"props", "No.Such.Assembly", "X", "--json"}, 1,
         "{\"status\":3,\"message\":\"cannot load assembly 'No.Such.Assembly' (status 3)\"}\n", "(status 3)"},
        {{"methods", "x", "NoSuchClass", "--json"}, 1,
         "{\"status\":3,\"message\":\"cannot load assembly 'x' (status 3)\"}\n", "(status 3)"},
        {{"methods", "mscorlib"}, 2, "", "usage: capstan methods ASSEMBLY CLASS"},
        {{"props", "a", "b", "c"}, 2, "", "usage: capstan props"},
    };
    for (const auto& c : cases) {
        auto r = capstan(c.args);
        // The case {"methods", "mscorlib"} has no third argument, so the label falls back to
        // args[1] there instead of reading past the end of the vector.
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << " " << c.args[2 < c.args.size() ? 2 : 1];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    }
}

// Checks one type record, for properties and for parameters alike. The keys are compared as an
// ordered list, so a missing, added or moved field fails. The enumeration part is checked only
// when it is an object; other types may carry something else there, and its kind is not tested.
void check_type(const jsoncheck::Value& t, const std::string& where) {
    const std::vector<std::string> keys = {"pFullName",     "pAsmName", "pQualifiedName", "pElemFullName",
                                           "pElemAsmName",  "flags",    "arrayRank",      "pEnumInfo"};
    EXPECT_EQ(t.keys, keys) << where;
    if (t["pEnumInfo"].kind == jsoncheck::Value::Object) {
        const auto& e = t["pEnumInfo"];
        EXPECT_EQ(e.keys, (std::vector<std::string>{"pUnderlyingType", "numNames", "pNames", "pValues"})) << where;
        // The count is stored apart from the two arrays, so each array is held against it: three
        // names with two values would fail on pValues.
        EXPECT_EQ(e["pNames"].items.size(), static_cast<size_t>(e["numNames"].number)) << where;
        EXPECT_EQ(e["pValues"].items.size(), static_cast<size_t>(e["numNames"].number)) << where;
    }
}

// Standard output is one JSON document and nothing else, with every field of the records.
TEST(CliMembers, JsonCarriesEveryField) {
    // PropsOverflow is here although its listing fails: a partial result must still be a complete
    // document whose counts match its entries. The class name is at index 2 in each run, also in
    // those written out by hand.
    const std::vector<std::vector<std::string>> runs = {
        fixture("ctors", "Methods", true),        fixture("methods", "Methods", true),
        fixture("props", "Props", true),          fixture("props", "PropsOverflow", true),
        {"props", "mscorlib", "System.String", "--json"},
        {"methods", "mscorlib", "System.String", "--json"},
        {"props", "mscorlib", "System.Diagnostics.Tracing.EventAttribute", "--json"},
    };
    for (const auto& args : runs) {
        const std::string what = args[0] + " " + args[2];
        auto r = capstan(args);
        // Declared outside the try block because the checks after it read the parsed document.
        jsoncheck::Value doc;
        try {
            doc = jsoncheck::parse(r.out);
        } catch (const std::exception& e) {
            // A document that does not parse is recorded as a failure and the loop goes on, so the
            // remaining runs are still checked. Only the first 200 characters of the output are
            // shown.
            ADD_FAILURE() << what << ": not one JSON document: " << e.what() << "\n" << r.out.substr(0, 200);
            continue;
        }
        EXPECT_EQ(doc["kind"].text, args[0]) << what;
        EXPECT_EQ(doc["class"].text, args[2]) << what;
        // Ties the exit code to the document: status 0 goes with 0, any other status, negative
        // ones included, with 1.
        EXPECT_EQ(r.exit_code, doc["status"].number == 0 ? 0 : 1) << what;
        if (args[0] == "props") {
            const auto& entries = doc["ppPropArray"].items;
            // The document states the number of entries apart from the array, and both must agree,
            // also when the listing stopped early.
            EXPECT_EQ(entries.size(), static_cast<size_t>(doc["numProps"].number)) << what;
            for (const auto& p : entries) {
                EXPECT_EQ(p.keys, (std::vector<std::string>{"flags", "pName", "typeInfo", "pDeclTypeName"})) << what;
                check_type(p["typeInfo"], what + "." + p["pName"].text);
            }
        } else {
            const auto& entries = doc["ppMethodArray"].items;
            EXPECT_EQ(entries.size(), static_cast<size_t>(doc["numMethods"].number)) << what;
            for (const auto& m : entries) {
                EXPECT_EQ(m.keys, (std::vector<std::string>{"flags", "numParams", "numOptParams", "pReserved",
                                                            "pName", "pDeclTypeName", "ppParamArray"}))
                    << what;
                // Optional parameters are not counted apart here: the array's length must equal
                // numParams alone, whatever numOptParams says.
                EXPECT_EQ(m["ppParamArray"].items.size(), static_cast<size_t>(m["numParams"].number)) << what;
                for (const auto& p : m["ppParamArray"].items) {
                    EXPECT_EQ(p.keys, (std::vector<std::string>{"flags", "typeInfo", "pName"})) << what;
                    check_type(p["typeInfo"], what + "." + m["pName"].text);
                }
            }
        }
    }

    // A few values in full.
    auto r = capstan(fixture("props", "Props", true));
    jsoncheck::Value doc = jsoncheck::parse(r.out);
    // Points into doc's own array, so doc must stay alive and unchanged while kind is used. The
    // assertion after the loop ends the test before a null pointer could be followed.
    const jsoncheck::Value* kind = nullptr;
    for (const auto& p : doc["ppPropArray"].items)
        if (p["pName"].text == "Kind") kind = &p;
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ((*kind)["flags"].number, 3);
    // Kind is declared by Props itself, and the field is then a JSON null, not an empty string and
    // not the class's own name.
    EXPECT_EQ((*kind)["pDeclTypeName"].kind, jsoncheck::Value::Null);
    const auto& type = (*kind)["typeInfo"];
    EXPECT_EQ(type["pFullName"].text, "Capstan.Members.Tiny");
    EXPECT_EQ(type["flags"].number, 1);
    EXPECT_EQ(type["pEnumInfo"]["pUnderlyingType"].text, "System.Byte");
    // Names and values share an index: Tiny is { Low = 1, High = 255 }, so index 1 is High in
    // pNames and 255 in pValues.
    EXPECT_EQ(type["pEnumInfo"]["pNames"][1].text, "High");
    // 255 also shows that the byte is read as unsigned; taken as a signed byte it would come out
    // as -1.
    EXPECT_EQ(type["pEnumInfo"]["pValues"][1].number, 255);
}

}  // namespace
