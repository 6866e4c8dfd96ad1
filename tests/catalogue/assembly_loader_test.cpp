// The three load attempts, the strong-name export, and the lookup of a class by name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "bstr_text.h"
#include "capstan.h"
#include "catalogue/assembly_loader.h"
#include "paths.h"
#include "platform/dotnet/marshal.h"
#include "platform/dotnet/thread_scope.h"

namespace {

using namespace capstan::dotnet;
using capstan::catalogue::GetTypeFromAssemblyByName;
using capstan::catalogue::LoadAnAssembly;

// Used by the load cases, the null-name test and both class lookups; at namespace scope, so
// pointers taken with c_str() stay valid through each call.
const std::string kFixture = testpaths::fixture("LoaderFixture.dll");

// One row of the load table. An empty path reaches the export as a null pointer, and a null
// `loaded` means the output must stay untouched. The prefixes end in a comma, so "System.Xml,"
// cannot match an assembly whose simple name is merely longer.
struct LoadCase {
    const char* what;
    const char* name;
    std::optional<std::string> path;
    int32_t status;
    const char* loaded;  // prefix of the loaded assembly's full name
};

// Calls the export once and turns its output into text: the assembly's full name, or "<untouched>"
// if the output was not written. The status goes out separately, so callers can check both. The
// path is only borrowed from the optional, which outlives the call.
std::string strong_name(const char* name, const std::optional<std::string>& path, int32_t* status) {
    VelkAssemblyInfo info{name, path ? path->c_str() : nullptr, 0, nullptr};
    // A marker that is never dereferenced. Unlike null, it tells an output left alone from one
    // that was written as null.
    BSTR sentinel = reinterpret_cast<BSTR>(0x1234);
    BSTR out = sentinel;
    *status = TrelGetStrongAssemblyName(info, &out);
    // Has to come before the conversion and the free, since the marker is no real BSTR.
    if (out == sentinel) return "<untouched>";
    std::string text = testsupport::bstr_text(out);
    Marshal::FreeBSTR(out);
    return text;
}

TEST(LoadAnAssembly, TriesPathThenNameThenPartialName) {
    const LoadCase cases[] = {
        {"a path beats a wrong name", "System.Xml", kFixture, 0, "LoaderFixture,"},
        {"a missing path falls back to the name", "System.Xml", "/no/such/System.Xml.dll", 0,
         "System.Xml,"},
        {"a simple name", "System.Xml", std::nullopt, 0, "System.Xml,"},
        {"a full display name",
         "System.Xml, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089",
         std::nullopt, 0, "System.Xml,"},
        {"the core library by name", "mscorlib", std::nullopt, 0, "mscorlib,"},
        {"nothing resolvable", "No.Such.Assembly", std::nullopt, 3, nullptr},
        {"neither path nor name", "No.Such.Assembly", "/no/such/file.dll", 3, nullptr},
        {"a directory as path", "No.Such.Assembly", testpaths::fixtures(), 3, nullptr},
    };
    // For example, "/no/such/System.Xml.dll" cannot load, so the name System.Xml is tried and the
    // status is still 0; with No.Such.Assembly beside a bad path nothing is left to try and the
    // status is 3.
    for (const LoadCase& c : cases) {
        int32_t status = -99;
        std::string name = strong_name(c.name, c.path, &status);
        EXPECT_EQ(status, c.status) << c.what;
        // rfind with position 0 looks only at the start of the text: 0 if the prefix is there,
        // npos otherwise.
        if (c.loaded)
            EXPECT_EQ(name.rfind(c.loaded, 0), 0u) << c.what << ": " << name;
        else
            EXPECT_EQ(name, "<untouched>") << c.what;
    }
}

TEST(LoadAnAssembly, TakesAFileNameInTheCurrentDirectory) {
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // The working directory belongs to the whole process, so it is put back before the results are
    // checked.
    ASSERT_EQ(chdir(testpaths::fixtures().c_str()), 0);
    int32_t status = -99;
    std::string name = strong_name("LoaderFixture.dll", std::nullopt, &status);
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(name.rfind("LoaderFixture,", 0), 0u) << name;
}

// The first way is skipped where its file plainly does not exist; its answers stay the
// run time's: a file that appears later loads, and one moved away after loading still
// loads (the run time keeps its image under that name), however the path is spelt.
TEST(LoadAnAssembly, FilesThatAppearLaterOrAreGone) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time apart; a directory left under
    // the same id is cleared first.
    const fs::path dir = fs::path(testpaths::build()) / ("loader-files-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string later = (dir / "Later.dll").string();
    // Seen from inside the directory this leads out and back in, with a redundant "./", to the
    // same Later.dll.
    const std::string relative = "../" + dir.filename().string() + "/./Later.dll";
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);

    int32_t status = -99;
    // Asked before the file exists, so that the success below shows the earlier failure was not
    // remembered.
    EXPECT_EQ(strong_name("No.Such.Assembly", later, &status), "<untouched>");
    EXPECT_EQ(status, 3) << "nothing there yet";
    // The name passed along resolves to nothing, so an answer of "ListingEmpty," can only have
    // come through the path.
    fs::copy_file(testpaths::fixture("ListingEmpty.dll"), later);
    EXPECT_EQ(strong_name("No.Such.Assembly", later, &status).rfind("ListingEmpty,", 0), 0u);
    EXPECT_EQ(status, 0) << "the file has appeared";

    fs::rename(later, dir / "Moved.dll");
    EXPECT_EQ(strong_name("No.Such.Assembly", later, &status).rfind("ListingEmpty,", 0), 0u);
    EXPECT_EQ(status, 0) << "moved away after loading";
    const std::string link = (dir / "Link.dll").string();
    fs::create_symlink(later, link);  // leads to where the loaded file was
    EXPECT_EQ(strong_name("No.Such.Assembly", link, &status).rfind("ListingEmpty,", 0), 0u);
    EXPECT_EQ(status, 0) << "a link that leads nowhere now";
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // Each status is copied at once because the next call overwrites it, and the checks wait until
    // the directory is restored.
    std::string by_relative_path = strong_name("No.Such.Assembly", relative, &status);
    int32_t relative_status = status;
    std::string by_file_name = strong_name("Later.dll", std::nullopt, &status);
    int32_t file_name_status = status;
    std::string by_link_name = strong_name("Link.dll", std::nullopt, &status);
    int32_t link_name_status = status;
    // The counterpart to the names above: a file that was never there must still give 3.
    std::string never = strong_name("Never.dll", std::nullopt, &status);
    int32_t never_status = status;
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(by_relative_path.rfind("ListingEmpty,", 0), 0u) << by_relative_path;
    EXPECT_EQ(relative_status, 0);
    EXPECT_EQ(by_file_name.rfind("ListingEmpty,", 0), 0u) << by_file_name;
    EXPECT_EQ(file_name_status, 0);
    EXPECT_EQ(by_link_name.rfind("ListingEmpty,", 0), 0u) << by_link_name;
    EXPECT_EQ(link_name_status, 0);
    EXPECT_EQ(never, "<untouched>");
    EXPECT_EQ(never_status, 3);
    fs::remove_all(dir);
}

TEST(LoadAnAssembly, NullNameIsNotLoaded) {
    // Declared before the assembly, so it is destroyed after it.
    ThreadScope scope;
    Assembly assembly;
    // The path alone would load, yet a null name gives 3 and leaves the assembly null.
    EXPECT_EQ(LoadAnAssembly(nullptr, kFixture.c_str(), assembly), 3);
    EXPECT_TRUE(assembly.is_null());
    VelkAssemblyInfo info{nullptr, nullptr, 0, nullptr};
    BSTR out = reinterpret_cast<BSTR>(0x1234);
    EXPECT_EQ(TrelGetStrongAssemblyName(info, &out), 3);
    EXPECT_EQ(out, reinterpret_cast<BSTR>(0x1234));
}

TEST(LoadAnAssembly, StrongNameIsAFreshBstrForTheCaller) {
    int32_t status = -99;
    EXPECT_EQ(strong_name("mscorlib", std::nullopt, &status),
              "mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089");
    EXPECT_EQ(status, 0);
    // A null output gives -1 even for an assembly that loads, distinct from the 3 for one that
    // does not.
    EXPECT_EQ(TrelGetStrongAssemblyName(VelkAssemblyInfo{"mscorlib", nullptr, 0, nullptr}, nullptr), -1);
}

// The full name of the type found for `name` in the assembly, or "" when none.
std::string lookup(const char* assembly_name, const char* name) {
    ThreadScope scope;
    Assembly assembly;
    const char* path = std::string(assembly_name) == "fixture" ? kFixture.c_str() : nullptr;
    // A text of its own, so a failed load cannot pass for the "" that means no such class.
    if (LoadAnAssembly(path ? "LoaderFixture" : assembly_name, path, assembly) != 0) return "<not loaded>";
    Type found = GetTypeFromAssemblyByName(assembly, String::FromAnsi(name));
    return found ? found.FullName().ToUtf8() : "";
}

// The namespace-qualified name of the first type named `simple` in GetTypes order.
std::string first_listed(const char* simple) {
    ThreadScope scope;
    // Loaded directly, not through LoadAnAssembly, so the expected name does not depend on the
    // code being tested.
    Assembly assembly = Assembly::LoadFrom(String::FromAnsi(kFixture.c_str()));
    Array<Type> types = assembly.GetTypes();
    for (int32_t i = 0; i < types.Length(); ++i)
        if (types[i].Name().ToUtf8() == simple) return types[i].FullName().ToUtf8();
    return "";
}

TEST(GetTypeFromAssemblyByName, FullNameThenFirstSimpleName) {
    struct Case {
        const char* assembly;
        const char* name;
        std::string found;
    } cases[] = {
        {"fixture", "Capstan.Fixtures.Alpha", "Capstan.Fixtures.Alpha"},
        {"fixture", "Alpha", "Capstan.Fixtures.Alpha"},
        {"fixture", "Hidden", "Capstan.Fixtures.Hidden"},  // not public, still found
        {"fixture", "Capstan.Fixtures.Outer+Nested", "Capstan.Fixtures.Outer+Nested"},
        {"fixture", "Nested", "Capstan.Fixtures.Outer+Nested"},
        {"fixture", "Twin", first_listed("Twin")},
        {"fixture", "Two.Twin", "Two.Twin"},
        {"fixture", "alpha", ""},  // case matters
        {"fixture", "CASEPROBE", ""},
        {"fixture", "capstan.fixtures.Alpha", ""},
        {"fixture", "Missing", ""},
        {"mscorlib", "System.Collections.ArrayList", "System.Collections.ArrayList"},
        {"mscorlib", "ArrayList", "System.Collections.ArrayList"},
    };
    // Without this, an absent Twin would make the expected name "", and a lookup that found
    // nothing would pass.
    ASSERT_FALSE(first_listed("Twin").empty());
    for (const auto& c : cases) EXPECT_EQ(lookup(c.assembly, c.name), c.found) << c.name;
}

}  // namespace
