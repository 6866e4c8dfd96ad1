// Properties and fields of a class through the exported listing and its release, and
// the attribute texts the listing writes to standard output.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bstr_text.h"
#include "capstan.h"
#include "member_records.h"
#include "paths.h"
#include "process.h"

namespace {

using testsupport::bstr_text;
using Lines = std::vector<std::string>;

struct Listing {
    int32_t status;
    bool handed_over;
    Lines entries;
    std::string broken;
    std::string written;  // what reached standard output
};

// Lists, checks the invariants, releases what was handed over, and checks that
// nothing stayed behind.
Listing list(const VelkAssemblyInfo& assembly, const char* className) {
    members::Live before = members::live();
    VelkPropList* sentinel = reinterpret_cast<VelkPropList*>(0x1234);
    VelkPropList* list = sentinel;
    Listing out;
    members::StdoutCapture capture;
    out.status = TrelListPropsInClass(assembly, className, &list);
    out.written = capture.finish();
    out.handed_over = list != sentinel && list != nullptr;
    if (out.handed_over) {
        out.entries = members::members(list);
        out.broken = members::broken_invariants(list);
        EXPECT_EQ(TrelFreeVelkPropList(list), 0);
    }
    EXPECT_EQ(members::live(), before) << className << ": " << members::text(members::live());
    return out;
}

Listing list(const char* className) { return list(members::file_info(members::fixture_dll()), className); }

TEST(PropertyCatalogue, PropertiesThenFieldsWithTheirFlags) {
    struct Case {
        const char* className;
        Lines entries;
    } cases[] = {
        {"Props",
         {"1 ReadOnly System.Int32", "2 WriteOnly System.Int32", "11 StaticReadWrite System.Int32",
          // no indexer
          "3 Kind Capstan.Members.Tiny flags=1", "1 Shapes Capstan.Members.IShape[] flags=8 rank=1",
          "3 Virtual System.Int32",
          "3 PrivateSetter System.Int32",   // CanWrite sees the private setter
          "11 StaticGetOnly System.Int32",  // static by its public accessor
          // declared first, listed last; no non-public field
          "7 Field System.Int32", "5 ReadOnlyField System.Int32", "15 StaticField System.Int32",
          "13 StaticReadOnly System.Int32", "15 Constant System.Int32"}},
        {"PropsDerived",
         {"3 Virtual System.Int32",  // overridden: declared here
          "1 ReadOnly System.Int32 decl=Props", "2 WriteOnly System.Int32 decl=Props",
          "3 Kind Capstan.Members.Tiny flags=1 decl=Props",
          "1 Shapes Capstan.Members.IShape[] flags=8 rank=1 decl=Props",
          "1 PrivateSetter System.Int32 decl=Props",  // the base's private setter is not seen here
          "7 Extra System.Int32", "7 Field System.Int32 decl=Props",
          "5 ReadOnlyField System.Int32 decl=Props"}},
        {"NoMembers", {}},
        {"Capstan.Members.IShape", {"1 Sides System.Int32"}},
        // neither indexer nor event is listed here
        {"Methods", {"3 Plain System.Int32"}},
    };
    for (const Case& c : cases) {
        Listing l = list(c.className);
        EXPECT_EQ(l.status, 0) << c.className;
        EXPECT_TRUE(l.handed_over) << c.className;
        EXPECT_EQ(l.entries, c.entries) << c.className;
        EXPECT_EQ(l.broken, "") << c.className;
    }
}

TEST(PropertyCatalogue, EveryFieldOfAnEntryAndAnEmptyList) {
    VelkPropList* props = nullptr;
    members::StdoutCapture capture;
    ASSERT_EQ(TrelListPropsInClass(members::file_info(members::fixture_dll()), "PropsDerived", &props), 0);
    capture.finish();
    const VelkPropInfo& field = *props->ppPropArray[props->numProps - 1];
    EXPECT_EQ(field.flags, 5);
    EXPECT_EQ(bstr_text(field.pName), "ReadOnlyField");
    EXPECT_EQ(bstr_text(field.pDeclTypeName), "Props");
    EXPECT_EQ(members::canonical(field.typeInfo),
              "{System.Int32|mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089|"
              "System.Int32, mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089|"
              "<null>|<null>|0|0|-}");
    EXPECT_EQ(TrelFreeVelkPropList(props), 0);

    VelkPropList* empty = nullptr;
    ASSERT_EQ(TrelListPropsInClass(members::file_info(members::fixture_dll()), "NoMembers", &empty), 0);
    EXPECT_EQ(empty->numProps, 0);
    EXPECT_NE(empty->ppPropArray, nullptr);  // a valid block even for no candidates
    EXPECT_EQ(TrelFreeVelkPropList(empty), 0);
}

TEST(PropertyCatalogue, FailuresAndWhatTheyHandOver) {
    struct Case {
        const char* what;
        VelkAssemblyInfo assembly;
        const char* className;
        int32_t status;
        const char* pointer;  // "untouched", "null" or "list"
        Lines entries;
    } cases[] = {
        // the members listed before the failure are handed over
        {"a property type beyond 32 bits", members::file_info(members::fixture_dll()), "PropsOverflow", -1,
         "list", {"3 Before System.Int32"}},
        {"a field type beyond 32 bits", members::file_info(members::fixture_dll()), "FieldOverflow", -1,
         "list", {"7 Before System.Int32"}},
        {"a property type that cannot be resolved", members::file_info(testpaths::fixture("MembersBroken.dll")),
         "Capstan.Broken.Fine", -1, "list", {"3 Before System.Int32"}},
        // a missing class gives an empty header
        {"no such class", members::file_info(members::fixture_dll()), "NoSuchClass", -1, "list", {}},
        // the lookup itself failing: a simple name makes it list every type, and one of
        // them cannot load; a null name cannot be looked up at all
        {"a lookup that fails", members::file_info(testpaths::fixture("MembersBroken.dll")), "Fine", 6,
         "null", {}},
        {"a null class name", members::file_info(members::fixture_dll()), nullptr, 6, "null", {}},
        {"an assembly that cannot be loaded", {"No.Such.Assembly", nullptr, 0, nullptr}, "Props", 3,
         "untouched", {}},
    };
    for (const Case& c : cases) {
        members::Live before = members::live();
        VelkPropList* sentinel = reinterpret_cast<VelkPropList*>(0x1234);
        VelkPropList* got = sentinel;
        members::StdoutCapture capture;
        int32_t status = TrelListPropsInClass(c.assembly, c.className, &got);
        capture.finish();
        EXPECT_EQ(status, c.status) << c.what;
        std::string pointer = got == sentinel ? "untouched" : got ? "list" : "null";
        EXPECT_EQ(pointer, c.pointer) << c.what;
        if (pointer == "list") {
            EXPECT_EQ(members::members(got), c.entries) << c.what;
            if (c.entries.empty()) {
                EXPECT_EQ(got->ppPropArray, nullptr) << c.what;
            }
            EXPECT_EQ(members::broken_invariants(got), "") << c.what;
            EXPECT_EQ(TrelFreeVelkPropList(got), 0) << c.what;
        }
        EXPECT_EQ(members::live(), before) << c.what;
    }
    EXPECT_EQ(TrelListPropsInClass(members::file_info(members::fixture_dll()), "Props", nullptr), -1);
}

TEST(PropertyCatalogue, Release) {
    EXPECT_EQ(TrelFreeVelkPropList(nullptr), -1);
    VelkPropList* list = nullptr;
    members::StdoutCapture capture;
    ASSERT_EQ(TrelListPropsInClass(members::file_info(members::fixture_dll()), "Props", &list), 0);
    capture.finish();
    VelkPropInfo* first = list->ppPropArray[0];
    list->ppPropArray[0] = nullptr;
    EXPECT_EQ(TrelFreeVelkPropList(list), -1);
    list->ppPropArray[0] = first;
    EXPECT_EQ(TrelFreeVelkPropList(list), 0);
}

// Whether this process runs with the attribute texts turned off (the test below runs
// the next one again that way).
bool attribute_texts_off() {
    const char* setting = std::getenv("CAPSTAN_ATTRIBUTE_OUTPUT");
    return setting && (strcasecmp(setting, "off") == 0 || strcasecmp(setting, "0") == 0 ||
                       strcasecmp(setting, "no") == 0 || strcasecmp(setting, "false") == 0);
}

// One attribute text per listed member, run together, none for a skipped member; a
// member whose record then fails has had its text written already. With the texts
// turned off nothing is written, and the listing is the same.
TEST(PropertyCatalogue, AttributeTextsReachStandardOutput) {
    struct Case {
        const char* className;
        std::string written;
    } cases[] = {
        // P, G; the indexer and the private field are skipped; F; K
        {"AttributeProbe", "NoneNonePublicPublic, Static, Literal, HasDefault"},
        {"NoMembers", ""},
        {"PropsOverflow", "NoneNone"},
        {"FieldOverflow", "PublicPublic"},
        {"NoSuchClass", ""},
    };
    const bool off = attribute_texts_off();
    for (const Case& c : cases) EXPECT_EQ(list(c.className).written, off ? "" : c.written) << c.className;
    Listing probe = list("AttributeProbe");
    EXPECT_EQ(probe.status, 0);
    EXPECT_EQ(probe.entries.size(), 4u);
}

// The setting is read once per process, so each value is tried in a process of its own:
// this test program again, running only the test above.
TEST(PropertyCatalogue, AHostTurnsTheAttributeTextsOffThroughTheEnvironment) {
    if (std::getenv("CAPSTAN_ATTRIBUTE_OUTPUT")) GTEST_SKIP() << "run by the test itself";
    for (const char* setting : {"off", "OFF", "0", "no", "false", "on", "1", "", "yes"}) {
        testsupport::ProcessResult r = testsupport::run_process(
            {"/proc/self/exe", "--gtest_filter=PropertyCatalogue.AttributeTextsReachStandardOutput",
             "--gtest_color=no"},
            {std::string("CAPSTAN_ATTRIBUTE_OUTPUT=") + setting});
        EXPECT_EQ(r.exit_code, 0) << "CAPSTAN_ATTRIBUTE_OUTPUT=" << setting << "\n" << r.out;
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << setting << "\n" << r.out;
    }
}

}  // namespace
