// The namespaces and class commands, run as a user runs them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paths.h"
#include "process.h"
#include "runtime.h"

namespace {

using testsupport::run_process;

// Runs the CLI on small fixture assemblies and on system ones, and compares the exit code,
// standard output and standard error with tables of expected results. Each test fills an array of
// Case rows and hands them one by one to check(), which starts a new process for each row. The
// checks are EXPECT macros, so a failing row is reported and the rows after it still run. The
// tests cover the text listings, the JSON documents and the failures in both forms.
std::string fixture(const std::string& name) { return testpaths::fixture(name + ".dll"); }

// Where System.Object lives: mscorlib on Mono, System.Private.CoreLib on .NET.
const std::string kCore = testruntime::core_library();
// Spelled out because it is expected to be the same on either run time, unlike kCore, which is
// asked for when the tests start.
const std::string kBase = "ListingBase, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null";

// With `part` set, `out` may stand anywhere in the output, which suits a row that checks one
// stretch of a long listing. Standard error is only ever searched for a part, except that an empty
// err_has demands silence, so even a harmless note fails such a row.
struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;      // exact standard output, or a part of it when `part`
    bool part;
    std::string err_has;  // a part of standard error; "" : it must be empty
};

void check(const Case& c) {
    std::vector<std::string> argv = {testpaths::cli()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run_process(argv);
    // The arguments joined by spaces label each message, as the rows carry no names of their own.
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    EXPECT_EQ(r.exit_code, c.exit_code) << what << ": " << r.err;
    if (c.part)
        EXPECT_NE(r.out.find(c.out), std::string::npos) << what << ":\n" << r.out;
    else
        EXPECT_EQ(r.out, c.out) << what;  // nothing else reaches standard output
    // The empty string needs its own branch: find("") succeeds on any text, so the search below
    // would let every unexpected message through.
    if (c.err_has.empty())
        EXPECT_EQ(r.err, "") << what;
    else
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << what << ": " << r.err;
}

TEST(ListingCli, NamespacesAndClassInText) {
    // The expected spaces are part of the check. Names are padded to the longest in their group
    // plus two: GlobalThing has 11 characters, so Nested, with 6, is followed by 7 spaces. Base
    // classes line up the same way: Listing.Base.Middle has 19, so System.Object, with 13, gets 8.
    // IGlobal has no mark after it and no trailing spaces either.
    const std::string tree = fixture("ListingTree");
    const Case cases[] = {
        {{"namespaces", "ListingTree", "--path", tree},
         0,
         "NULL\n"
         "    GlobalThing  constructible\n"
         "    IGlobal\n"
         "    Nested       constructible\n"
         "    RealNull     constructible\n"
         "Zeta\n"
         "    Omega  constructible\n",
         true, ""},
        {{"namespaces", "ListingEmpty", "--path", fixture("ListingEmpty")}, 0,
         "(no exported types)\n", false, ""},
        {{"class", "ListingTree", "Leaf", "--path", tree},
         0,
         "Leaf\n"
         "  interface: no\n"
         "  base classes:\n"
         "    Listing.Base.Middle  " + kBase + "\n"
         "    Listing.Base.Root    " + kBase + "\n"
         "    System.Object        " + kCore + "\n",
         false, ""},
        {{"class", "ListingTree", "IThing", "--path", tree},
         0, "IThing\n  interface: yes\n  base classes: none\n", false, ""},
        // No full name: the simple name stands in.
        {{"class", "ListingTree", "Wrapper`1", "--path", tree},
         0, "    List`1         " + kCore + "\n", true, ""},
    };
    for (const Case& c : cases) check(c);
}

// Every document: the request, the status, then the records' fields under their own names.
TEST(ListingCli, JsonCarriesEveryFieldUnderTheRecordsNames) {
    // The numbers mirror the words of the text listing: a class flag of 1 goes with
    // "constructible" and 0 with no mark, while a class document's flags are 2 for the interface
    // IThing and 0 for the others here. pClassFlags and pClassNames run in parallel, so [1,0,1,1]
    // makes IGlobal, the second name, the one without the mark.
    const std::string tree = fixture("ListingTree"), empty = fixture("ListingEmpty");
    // Two kinds of nothing are told apart: an assembly without exported types gives an empty array
    // with a count of 0, but a class without base classes gives null in place of the whole list.
    // Whole documents are compared as text, so the order of the fields and the closing line break
    // count too.
    const Case cases[] = {
        {{"namespaces", "ListingEmpty", "--path", empty, "--json"}, 0,
         "{\"assembly\":\"ListingEmpty\",\"path\":\"" + empty + "\",\"kind\":\"namespaces\",\"status\":0,"
         "\"numNameSpaces\":0,\"ppNameSpaceArray\":[]}\n",
         false, ""},
        {{"namespaces", "ListingTree", "--path", tree, "--json"}, 0,
         "{\"pNameSpaceName\":\"Zeta\",\"numClasses\":1,\"pClassFlags\":[1],\"pClassNames\":[\"Omega\"]}]}\n",
         true, ""},
        {{"namespaces", "ListingTree", "--path", tree, "--json"}, 0,
         "{\"pNameSpaceName\":\"NULL\",\"numClasses\":4,\"pClassFlags\":[1,0,1,1],"
         "\"pClassNames\":[\"GlobalThing\",\"IGlobal\",\"Nested\",\"RealNull\"]}",
         true, ""},
        {{"class", "ListingTree", "IThing", "--path", tree, "--json"}, 0,
         "{\"assembly\":\"ListingTree\",\"path\":\"" + tree + "\",\"class\":\"IThing\",\"kind\":\"class\","
         "\"status\":0,\"flags\":2,\"pBaseClassList\":null}\n",
         false, ""},
        {{"class", "mscorlib", "System.Object", "--json"}, 0,
         "{\"assembly\":\"mscorlib\",\"path\":null,\"class\":\"System.Object\",\"kind\":\"class\","
         "\"status\":0,\"flags\":0,\"pBaseClassList\":null}\n",
         false, ""},
        {{"class", "ListingTree", "Value", "--path", tree, "--json"}, 0,
         "\"flags\":0,\"pBaseClassList\":{\"numBaseClasses\":2,\"ppBaseClassArray\":["
         "{\"pName\":\"ValueType\",\"pFullName\":\"System.ValueType\",\"pAsmName\":\"" + kCore + "\"},"
         "{\"pName\":\"Object\",\"pFullName\":\"System.Object\",\"pAsmName\":\"" + kCore + "\"}]}}\n",
         true, ""},
        {{"class", "ListingTree", "Wrapper`1", "--path", tree, "--json"}, 0,
         "{\"pName\":\"List`1\",\"pFullName\":null,", true, ""},
    };
    for (const Case& c : cases) check(c);
}

// A failure is one line on standard error; with --json, standard output carries a
// document with the status and the same message.
TEST(ListingCli, FailuresGoToStandardErrorAndIntoTheJsonDocument) {
    // Exit code 2 stands for a wrongly written command and 1 for a request that failed. A usage
    // error therefore has the status null in its document, while a failed request carries the
    // number that its message also shows.
    const std::string orphan = fixture("ListingOrphan"), tree = fixture("ListingTree");
    // No row sets `part`, so standard output must match exactly: empty without --json, one
    // document with it. Standard error may hold more than a row names, which lets a reason line
    // follow where only the status is checked. Rows that span both lines also fix their order. In
    // the Socket row the enumeration's member is 2147772029, above the signed 32-bit limit of
    // 2147483647, so the listing fails as a whole and prints no methods.
    const Case cases[] = {
        {{"namespaces", "ListingOrphan", "--path", orphan}, 1, "", false, "status 4"},
        {{"namespaces", "ListingOrphan", "--path", orphan, "--json"}, 1,
         "{\"status\":4,\"message\":\"cannot list the namespaces of 'ListingOrphan' (status 4)\"}\n", false,
         "capstan: cannot list the namespaces of 'ListingOrphan' (status 4)\n"},
        {{"namespaces", "No.Such.Assembly"}, 1, "", false, "cannot load assembly 'No.Such.Assembly'"},
        {{"namespaces", "No.Such.Assembly", "--json"}, 1,
         "{\"status\":3,\"message\":\"cannot load assembly 'No.Such.Assembly' (status 3)\"}\n", false,
         "(status 3)"},
        {{"namespaces"}, 2, "", false, "usage"},
        {{"namespaces", "a", "b"}, 2, "", false, "usage"},
        {{"namespaces", "--json"}, 2,
         "{\"status\":null,\"message\":\"usage: capstan namespaces ASSEMBLY [--path FILE] [--json]\"}\n", false,
         "usage"},
        {{"class", "ListingOrphan", "Orphans.Orphan", "--path", orphan}, 1, "", false, "status -1"},
        {{"class", "No.Such.Assembly", "X"}, 1, "", false, "cannot load assembly"},
        {{"class", "mscorlib"}, 2, "", false, "usage"},
        // A name the assembly does not hold is not a class without base classes.
        {{"class", "mscorlib", "System.Nope"}, 1, "", false,
         "capstan: assembly 'mscorlib' has no class 'System.Nope' (status 5)\n"},
        {{"class", "ListingTree", "Listing.Nope", "--path", tree, "--json"}, 1,
         "{\"status\":5,\"message\":\"assembly 'ListingTree' has no class 'Listing.Nope' (status 5)\"}\n", false,
         "has no class"},
        // The library's reason follows the status line.
        {{"namespaces", "/etc/passwd"}, 1, "", false,
         "capstan: cannot load assembly '/etc/passwd' (status 3)\ncapstan: reason: not an assembly: /etc/passwd\n"},
        {{"methods", "System", "System.Net.Sockets.Socket"}, 1, "", false,
         "(status -1)\ncapstan: reason: the method System.Net.Sockets.Socket.IOControl cannot be described (its "
         "parameter ioControlCode): the enumeration System.Net.Sockets.IOControlCode has the member AsyncIO = "
         "2147772029, beyond the signed 32-bit range of its record\n"},
        {{"namespaces", "ListingOrphan", "--path", orphan}, 1, "", false,
         "capstan: reason: the types could not be listed: the dependency 'ListingGone, Version=0.0.0.0"},
    };
    for (const Case& c : cases) check(c);
}

}  // namespace
