// The catalogue on .NET: the C exports, with CAPSTAN_RUNTIME=dotnet, against what .NET's
// reflection answers in a program of its own (Reflect.cs, MemberDump.cs); and the
// command-line host on .NET.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bstr_text.h"
#include "capstan.h"
#include "listing_dump.h"
#include "member_records.h"
#include "paths.h"
#include "process.h"

// The BSTRs come from the CoreCLR copy of the library's code, named apart from the Mono
// copy that the archive's users see.
#undef capstan
#define capstan capstan_coreclr
#include "platform/dotnet/marshal.h"
#undef capstan
#define capstan capstan_mono

namespace {

using testsupport::bstr_text;
using testsupport::run_process;
namespace clr = capstan_coreclr::dotnet;

std::string out_dir(const std::string& tool) { return std::string(CAPSTAN_TEST_DOTNET_OUT) + "/" + tool; }
std::string newtonsoft() { return out_dir("reflect") + "/Newtonsoft.Json.dll"; }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Reflect.cs's answers, one line per request.
std::vector<std::string> reflect(const std::vector<std::string>& requests) {
    std::vector<std::string> argv = {CAPSTAN_TEST_DOTNET, out_dir("reflect") + "/Reflect.dll"};
    argv.insert(argv.end(), requests.begin(), requests.end());
    auto r = run_process(argv, {}, 120);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return lines_of(r.out);
}

std::string strong_name(const char* name, const char* path, int32_t* status) {
    BSTR out = nullptr;
    *status = TrelGetStrongAssemblyName(VelkAssemblyInfo{name, path, 0, nullptr}, &out);
    std::string text = bstr_text(out);
    clr::Marshal::FreeBSTR(out);
    return text;
}

struct Named {
    const char* name;
    std::string path;  // "" : by name
};

std::vector<Named> framework_and_nuget() {
    return {{"System.Private.CoreLib", ""}, {"System.Runtime", ""},    {"System.Collections", ""},
            {"System.Text.Json", ""},       {"mscorlib", ""},          {"Newtonsoft.Json", newtonsoft()}};
}

TEST(DotnetCatalogue, StrongNamesAreReflections) {
    std::vector<std::string> requests;
    for (const Named& n : framework_and_nuget()) {
        requests.push_back("strong-name");
        requests.push_back(n.path.empty() ? n.name : n.path);
    }
    std::vector<std::string> expected = reflect(requests);
    ASSERT_EQ(expected.size(), framework_and_nuget().size());
    const int64_t before = clr::Marshal::LiveBSTRs();
    size_t i = 0;
    for (const Named& n : framework_and_nuget()) {
        int32_t status = -9;
        std::string got = strong_name(n.name, n.path.empty() ? nullptr : n.path.c_str(), &status);
        EXPECT_EQ(status, 0) << n.name;
        EXPECT_EQ(got, expected[i++]) << n.name;
    }
    EXPECT_EQ(expected[4], "mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089");
    EXPECT_EQ(clr::Marshal::LiveBSTRs(), before);

    int32_t status = -9;
    EXPECT_EQ(strong_name("No.Such.Assembly", nullptr, &status), "<null>");
    EXPECT_EQ(status, 3);
}

std::string bases_of(const char* assembly, const char* path, const char* klass, int32_t* status) {
    VelkClassInfo record{};
    *status = TrelGetClassInfo(VelkAssemblyInfo{assembly, path, 0, nullptr}, klass, &record);
    std::string names;
    if (const VelkBaseClassList* list = record.pBaseClassList)
        for (int32_t i = 0; i < list->numBaseClasses; ++i)
            names += (i ? "," : "") + bstr_text(list->ppBaseClassArray[i]->pFullName);
    TrelFreeVelkClassInfo(&record);
    return names;
}

// A class asked of a facade (mscorlib) is found where the facade forwards it.
TEST(DotnetCatalogue, BaseClassesAreReflections) {
    struct Case {
        const char* assembly;
        std::string path;
        const char* klass;
    } cases[] = {
        {"mscorlib", "", "System.IO.FileNotFoundException"},
        {"System.Private.CoreLib", "", "System.IO.FileNotFoundException"},
        {"mscorlib", "", "System.Math"},
        {"System.Collections", "", "System.Collections.Generic.SortedSet`1"},
        {"Newtonsoft.Json", newtonsoft(), "Newtonsoft.Json.JsonReaderException"},
    };
    std::vector<std::string> requests;
    for (const Case& c : cases) {
        requests.push_back("bases");
        requests.push_back(c.path.empty() ? c.assembly : c.path);
        requests.push_back(c.klass);
    }
    std::vector<std::string> expected = reflect(requests);
    ASSERT_EQ(expected.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        int32_t status = -9;
        EXPECT_EQ(bases_of(c.assembly, c.path.empty() ? nullptr : c.path.c_str(), c.klass, &status), expected[i])
            << c.assembly << " " << c.klass;
        EXPECT_EQ(status, 0) << c.klass;
    }
    EXPECT_EQ(expected[0], "System.IO.IOException,System.SystemException,System.Exception,System.Object");
    EXPECT_EQ(expected[2], "System.Object");
}

// The methods and properties of a class as the catalogue lists them, with their statuses
// (the property listing's attribute texts kept off standard output).
std::string listings_of(const char* assembly, const char* klass) {
    const VelkAssemblyInfo info{assembly, nullptr, 0, nullptr};
    VelkMethList* methods = nullptr;
    int32_t status = TrelListMethodsInClass(info, klass, &methods, 1);
    std::string text = members::canonical("methods", status, methods);
    TrelFreeVelkMethList(methods);
    VelkPropList* props = nullptr;
    members::StdoutCapture quiet;
    status = TrelListPropsInClass(info, klass, &props);
    quiet.finish();
    text += members::canonical(status, props);
    TrelFreeVelkPropList(props);
    return text;
}

// .NET's mscorlib defines no class itself: one asked of it by simple name is found where
// it forwards the class, as by full name, and as Mono's mscorlib answers for its own.
// A class not found has no bases (status 0), no methods (5) and no properties (-1).
TEST(DotnetCatalogue, AFacadeAnswersBySimpleName) {
    struct Case {
        const char* klass;
        const char* bases;    // nullptr: not found
        const char* same_as;  // the full name whose listings must be the same, if any
    } cases[] = {
        {"ArrayList", "System.Object", "System.Collections.ArrayList"},
        {"System.Collections.ArrayList", "System.Object", nullptr},
        {"FileNotFoundException", "System.IO.IOException,System.SystemException,System.Exception,System.Object",
         "System.IO.FileNotFoundException"},
        {"Math", "System.Object", "System.Math"},
        // Forwarded twice (Dictionary's, ReadOnlyDictionary's): the first in the facade's order.
        {"KeyCollection", "System.Object", "System.Collections.Generic.Dictionary`2+KeyCollection"},
        // Not forwarded by mscorlib: it was never there.
        {"SortedSet`1", nullptr, nullptr},
        {"System.Collections.Generic.SortedSet`1", nullptr, nullptr},
        // Forwarded to an assembly that this run time does not have.
        {"FileIOPermission", nullptr, nullptr},
        {"System.Security.Permissions.FileIOPermission", nullptr, nullptr},
        {"NoSuchClassAnywhere", nullptr, nullptr},
    };
    const members::Live before = members::live();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.klass);
        int32_t status = -9;
        EXPECT_EQ(bases_of("mscorlib", nullptr, c.klass, &status), c.bases ? c.bases : "");
        EXPECT_EQ(status, 0);
        const std::string listings = listings_of("mscorlib", c.klass);
        if (c.bases) {
            EXPECT_EQ(listings.rfind("methods 0\n", 0), 0u) << listings;
            EXPECT_NE(listings.find("props 0\n"), std::string::npos) << listings;
        } else {
            EXPECT_EQ(listings, "methods 5\nprops -1\n");
        }
        if (c.same_as) EXPECT_EQ(listings, listings_of("mscorlib", c.same_as));
    }
    // The other KeyCollection lists otherwise: the order above is what picked Dictionary's.
    EXPECT_NE(listings_of("mscorlib", "KeyCollection"),
              listings_of("mscorlib", "System.Collections.ObjectModel.ReadOnlyDictionary`2+KeyCollection"));
    EXPECT_EQ(members::live(), before);
}

TEST(DotnetCatalogue, NamespacesOfAFrameworkAssembly) {
    VelkAssemblyInfo info{"System.Collections", nullptr, 0, nullptr};
    ASSERT_EQ(TrelListClassesInAssembly(&info, nullptr), 0);
    bool found = false;
    for (int32_t i = 0; i < info.numNameSpaces; ++i) {
        const VelkNamespaceInfo* ns = info.ppNameSpaceArray[i];
        if (bstr_text(ns->pNameSpaceName) != "System.Collections.Generic") continue;
        for (int32_t k = 0; k < ns->numClasses; ++k) found |= bstr_text(ns->pClassNames[k]) == "SortedSet`1";
    }
    TrelFreeNamespaceArray(info.ppNameSpaceArray, info.numNameSpaces);
    EXPECT_TRUE(found);

    VelkAssemblyInfo missing{"No.Such.Assembly", nullptr, 0, nullptr};
    EXPECT_EQ(TrelListClassesInAssembly(&missing, nullptr), 3);
}

// Every exported class's constructors, methods, properties and fields in one assembly
// file, as MemberDump.cs walks them with .NET's reflection, against the records.
void expect_members_are_reflections(const std::string& assembly) {
    SCOPED_TRACE(assembly);
    std::string file = testpaths::build() + "/tests/dotnet-member-dump-" + std::to_string(getpid()) + ".txt";
    auto r = run_process({CAPSTAN_TEST_DOTNET, out_dir("memberdump") + "/MemberDump.dll", assembly, file}, {}, 300);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(file.c_str());
    std::vector<std::string> reflected = lines_of(text.str());
    ASSERT_GT(reflected.size(), 10u);

    const std::string dump = members::catalogue_dump(assembly, reflected);
    std::vector<std::string> catalogued = lines_of(dump);
    size_t mismatches = 0;
    for (size_t i = 0; i < std::max(reflected.size(), catalogued.size()); ++i) {
        const std::string& want = i < reflected.size() ? reflected[i] : "<end>";
        const std::string& got = i < catalogued.size() ? catalogued[i] : "<end>";
        if (want == got) continue;
        if (++mismatches <= 5) ADD_FAILURE() << "line " << i + 1 << "\n reflection: " << want << "\n catalogue:  " << got;
    }
    EXPECT_EQ(mismatches, 0u) << "of " << reflected.size() << " lines";
}

TEST(DotnetCatalogue, MembersAreReflections) {
    std::vector<std::string> corelib = reflect({"corelib"});
    ASSERT_EQ(corelib.size(), 1u);
    // The core library cannot be loaded by path on .NET; a framework assembly beside it can.
    const std::string framework = corelib[0].substr(0, corelib[0].rfind('/'));
    for (const std::string& assembly : {newtonsoft(), members::fixture_dll(), framework + "/System.Collections.dll"})
        expect_members_are_reflections(assembly);
}

// The catalogue fixtures as the SDK compiles them for net10.0, net8.0 and netstandard2.0
// (tfm-fixture/): each build's namespaces, class information and members against
// ListingDump.cs and MemberDump.cs run over the same file on this run time. An older
// target's file references other facades (System.Runtime 8.0, netstandard 2.0) that
// the run time forwards to its own.
TEST(DotnetCatalogue, SdkBuiltFixturesAreReflections) {
    std::ifstream marker(out_dir("tfm-fixture") + "/restore.txt");
    std::string state((std::istreambuf_iterator<char>(marker)), std::istreambuf_iterator<char>());
    if (state != "ok\n")
        GTEST_SKIP() << "the net8.0/netstandard2.0 fixtures could not be restored: "
                     << (state.empty() ? "no " + out_dir("tfm-fixture") + "/restore.txt" : state);
    struct Target {
        const char* tfm;
        const char* assembly;
    } targets[] = {{"net10.0", "TfmFixture_net100"},
                   {"net8.0", "TfmFixture_net80"},
                   {"netstandard2.0", "TfmFixture_netstandard20"}};
    for (const Target& t : targets) {
        SCOPED_TRACE(t.tfm);
        const std::string path = out_dir("tfm-fixture") + "/" + t.tfm + "/" + t.assembly + ".dll";
        auto r = run_process({CAPSTAN_TEST_DOTNET, out_dir("listingdump") + "/ListingDump.dll", t.assembly, path}, {}, 300);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_EQ(r.out.rfind(std::string("assembly ") + t.assembly + "\nstatus 0\n", 0), 0u) << r.out.substr(0, 200);
        // Some of every rule the walk follows, so that an empty walk cannot agree.
        for (const char* has : {"namespace NULL ", "namespace Capstan.Members ", "class Listing.Chains.Document status 0",
                                "class Capstan.Members.Notation+Inner status 0"})
            EXPECT_NE(r.out.find(has), std::string::npos) << has;
        EXPECT_EQ(listingdump::first_difference(r.out, listingdump::library(t.assembly, path, r.out)), "");
        expect_members_are_reflections(path);
    }
}

// The command-line host chooses .NET by the environment alone; a start that fails is
// InitCapstan's 0, with the reason once on standard error.
TEST(DotnetCatalogue, CommandLineHostOnDotnet) {
    char empty[] = "/tmp/capstan-dotnet-cli-XXXXXX";
    ASSERT_NE(mkdtemp(empty), nullptr);
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string out_has;
        std::string err_has;
        std::string env = "";
    } cases[] = {
        {{"strong-name", "mscorlib"}, 0, "mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089\n", ""},
        {{"strong-name", "System.Private.CoreLib"}, 0, "System.Private.CoreLib, Version=10.0.0.0, ", ""},
        {{"class", "mscorlib", "System.Math"}, 0, "System.Math\n  interface: no\n  base classes:\n    System.Object", ""},
        {{"methods", "mscorlib", "System.Math"}, 0, "\npublic static int Max(int val1, int val2)\n", ""},
        {{"call", "mscorlib", "System.Math", "Max", "int:3", "int:4"}, 0, "4\n", ""},
        {{"strong-name", "mscorlib"}, 1, "",
         std::string("CoreCLR: no capstan.runtimeconfig.json in ") + empty + " (CAPSTAN_CORECLR_DIR)\n",
         std::string("CAPSTAN_CORECLR_DIR=") + empty},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {testpaths::cli()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::vector<std::string> env = {"CAPSTAN_RUNTIME=dotnet"};
        if (!c.env.empty()) env.push_back(c.env);
        auto r = run_process(argv, env, 120);
        EXPECT_EQ(r.signal, 0) << c.args[0];
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << c.args[0] << ": " << r.out.substr(0, 300);
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.err.find("CoreCLR:"), r.err.rfind("CoreCLR:")) << "the reason more than once: " << r.err;
    }
    rmdir(empty);
}

}  // namespace
