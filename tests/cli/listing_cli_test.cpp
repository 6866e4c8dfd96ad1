// The namespaces and class commands, run as a user runs them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paths.h"
#include "process.h"

namespace {

using testsupport::run_process;

std::string fixture(const std::string& name) { return testpaths::fixture(name + ".dll"); }

const std::string kCore = "mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089";
const std::string kBase = "ListingBase, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null";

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
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    EXPECT_EQ(r.exit_code, c.exit_code) << what << ": " << r.err;
    if (c.part)
        EXPECT_NE(r.out.find(c.out), std::string::npos) << what << ":\n" << r.out;
    else
        EXPECT_EQ(r.out, c.out) << what;  // nothing else reaches standard output
    if (c.err_has.empty())
        EXPECT_EQ(r.err, "") << what;
    else
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << what << ": " << r.err;
}

TEST(ListingCli, NamespacesAndClassInText) {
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

TEST(ListingCli, JsonCarriesEveryField) {
    const std::string tree = fixture("ListingTree");
    const Case cases[] = {
        {{"namespaces", "ListingEmpty", "--path", fixture("ListingEmpty"), "--json"}, 0,
         "{\"assembly\":\"ListingEmpty\",\"numNameSpaces\":0,\"namespaces\":[]}\n", false, ""},
        {{"namespaces", "ListingTree", "--path", tree, "--json"}, 0,
         "{\"name\":\"Zeta\",\"numClasses\":1,\"classes\":"
         "[{\"name\":\"Omega\",\"flags\":1,\"constructible\":true}]}]}\n",
         true, ""},
        {{"namespaces", "ListingTree", "--path", tree, "--json"}, 0,
         "{\"name\":\"IShape\",\"flags\":0,\"constructible\":false}", true, ""},
        {{"class", "ListingTree", "IThing", "--path", tree, "--json"}, 0,
         "{\"assembly\":\"ListingTree\",\"class\":\"IThing\",\"flags\":2,\"interface\":true,"
         "\"baseClassList\":null}\n",
         false, ""},
        {{"class", "ListingTree", "Value", "--path", tree, "--json"}, 0,
         "{\"assembly\":\"ListingTree\",\"class\":\"Value\",\"flags\":0,\"interface\":false,"
         "\"baseClassList\":{\"numBaseClasses\":2,\"baseClasses\":["
         "{\"name\":\"ValueType\",\"fullName\":\"System.ValueType\",\"asmName\":\"" + kCore + "\"},"
         "{\"name\":\"Object\",\"fullName\":\"System.Object\",\"asmName\":\"" + kCore + "\"}]}}\n",
         false, ""},
        {{"class", "ListingTree", "Wrapper`1", "--path", tree, "--json"}, 0,
         "{\"name\":\"List`1\",\"fullName\":null,", true, ""},
    };
    for (const Case& c : cases) check(c);
}

TEST(ListingCli, FailuresGoToStandardError) {
    const std::string orphan = fixture("ListingOrphan");
    const Case cases[] = {
        {{"namespaces", "ListingOrphan", "--path", orphan}, 1, "", false, "status 4"},
        {{"namespaces", "ListingOrphan", "--path", orphan, "--json"}, 1, "", false, "status 4"},
        {{"namespaces", "No.Such.Assembly"}, 1, "", false, "cannot load assembly 'No.Such.Assembly'"},
        {{"namespaces"}, 2, "", false, "usage"},
        {{"namespaces", "a", "b"}, 2, "", false, "usage"},
        {{"class", "ListingOrphan", "Orphans.Orphan", "--path", orphan}, 1, "", false, "status -1"},
        {{"class", "No.Such.Assembly", "X"}, 1, "", false, "cannot load assembly"},
        {{"class", "mscorlib"}, 2, "", false, "usage"},
    };
    for (const Case& c : cases) check(c);
}

}  // namespace
