// Constructors and methods of a class through the exported listing and its release.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bstr_text.h"
#include "capstan.h"
#include "member_records.h"
#include "paths.h"

namespace {

using testsupport::bstr_text;
using Lines = std::vector<std::string>;

// Holds text only, so it stays valid after the list is released. broken is also empty after a
// failed listing, so it means something only together with status 0.
struct Listing {
    int32_t status;
    Lines entries;
    std::string broken;
};

// Lists, checks the invariants, releases, and checks that nothing stayed behind.
Listing list(const std::string& dll, const char* className, bool methods) {
    members::Live before = members::live();
    VelkMethList* list = reinterpret_cast<VelkMethList*>(0x1234);  // must become null or a list
    Listing out;
    out.status = TrelListMethodsInClass(members::file_info(dll), className, &list, methods ? 1 : 0);
    // The list may be read only after status 0. Entries and invariants are taken before the
    // release, and the counters are compared after it.
    if (out.status == 0) {
        out.entries = members::signatures(list);
        out.broken = members::broken_invariants(list);
        EXPECT_EQ(TrelFreeVelkMethList(list), 0);
    } else {
        EXPECT_EQ(list, nullptr) << className << ": a failed listing hands nothing over";
    }
    EXPECT_EQ(members::live(), before) << className << ": " << members::text(members::live());
    return out;
}

// What a class inherits from Object, in listing order. The tables pick by index and leave out what
// is overridden: Methods has its own ToString and takes 0 to 2, while Derived also replaces
// GetHashCode and takes 0 and 2.
const std::string kObject[] = {"Equals(0 obj System.Object) System.Boolean decl=Object",
                               "GetHashCode() System.Int32 decl=Object",
                               "GetType() System.Type decl=Object",
                               "ToString() System.String decl=Object"};

// The return entry of a constructor is the class itself, so each line ends in the class name. An
// interface, or a class with only hidden constructors, is a success with an empty list.
// MethodsOverflow succeeds here although listing its methods fails, since only the signatures
// asked for are described.
TEST(MethodCatalogue, PublicConstructorsOnly) {
    struct Case {
        const char* className;
        Lines entries;
    } cases[] = {
        {"Methods",  // the protected one is left out
         {"Methods() Capstan.Members.Methods",
          "Methods(0 count System.Int32, 0 label System.String) Capstan.Members.Methods"}},
        {"Derived", {"Derived() Capstan.Members.Derived"}},
        {"Capstan.Members.IShape", {}},
        {"OnlyHiddenConstructors", {}},
        // A public constructor of an abstract class is no abstract member.
        {"AbstractBase", {"AbstractBase(0 x System.Int32) Capstan.Members.AbstractBase"}},
        {"MethodsOverflow", {"MethodsOverflow() Capstan.Members.MethodsOverflow"}},
    };
    for (const Case& c : cases) {
        Listing l = list(members::fixture_dll(), c.className, false);
        EXPECT_EQ(l.status, 0) << c.className;
        EXPECT_EQ(l.entries, c.entries) << c.className;
        EXPECT_EQ(l.broken, "") << c.className;
    }
}

TEST(MethodCatalogue, MethodsInTheRunTimesOrder) {
    // Shared by Methods and Derived, which differ only in the suffix for the declaring type. It
    // covers an enumeration, an array of one, an array of interfaces with two dimensions, and a
    // jagged array, whose rank is 1 because only the outer array counts.
    const std::string paint =
        "Paint(0 s Capstan.Members.Small flags=1, 0 t Capstan.Members.Tiny[] flags=2 rank=1, "
        "0 shapes Capstan.Members.IShape[,] flags=8 rank=2, 0 jagged System.Int32[][] rank=1) "
        "Capstan.Members.Signs flags=1";
    // The vectors are compared in order, so the tables fix the sequence as well as the content: a
    // class's own methods come first, then those of its base, and those of Object last.
    struct Case {
        const char* className;
        Lines entries;
    } cases[] = {
        {"Methods",
         {// ref without attributes: 0 and a by-reference type; out: 2; optional: 16; in: 1
          "static Stat(0 r System.Int32&, 2 o System.Double&, 16 opt System.Int32, 1 i System.String) "
          "System.String opt=1",
          "Nothing() System.Void",
          // overloads stay apart, in place
          "Over(0 x System.Int32) System.Int32", "Over(0 s System.String) System.Int32",
          "ToString() System.String",  // overridden: declared here
          paint,
          "Widen(0 w Capstan.Members.Wide flags=1) Capstan.Members.Wide flags=1",
          "Defaults(0 a System.Int32, 16 b System.Object, 16 c System.String) System.Void opt=2",
          // indexer accessors only: no Plain, event, operator or non-public accessor
          "get_Item(0 index System.Int32) System.Int32",
          "set_Item(0 index System.Int32, 0 value System.Int32) System.Void",
          "get_Item(0 key System.String, 0 n System.Int32) System.String", kObject[0], kObject[1],
          kObject[2]}},
        {"Derived",
         {"Own() System.Void", "GetHashCode() System.Int32",  // its own and its override
          "Nothing() System.Void decl=Methods", "Over(0 x System.Int32) System.Int32 decl=Methods",
          "Over(0 s System.String) System.Int32 decl=Methods", "ToString() System.String decl=Methods",
          paint + " decl=Methods",
          "Widen(0 w Capstan.Members.Wide flags=1) Capstan.Members.Wide flags=1 decl=Methods",
          "Defaults(0 a System.Int32, 16 b System.Object, 16 c System.String) System.Void opt=2 "
          "decl=Methods",
          "get_Item(0 index System.Int32) System.Int32 decl=Methods",
          "set_Item(0 index System.Int32, 0 value System.Int32) System.Void decl=Methods",
          "get_Item(0 key System.String, 0 n System.Int32) System.String decl=Methods", kObject[0],
          kObject[2]}},
        {"Capstan.Members.IShape", {"Draw() System.Void"}},  // the property's accessor is not listed
        {"AbstractBase", {"Must() System.Void", kObject[0], kObject[1], kObject[2], kObject[3]}},
    };
    for (const Case& c : cases) {
        Listing l = list(members::fixture_dll(), c.className, true);
        EXPECT_EQ(l.status, 0) << c.className;
        EXPECT_EQ(l.entries, c.entries) << c.className;
        EXPECT_EQ(l.broken, "") << c.className;
    }
}

// The run time reports an empty name for a parameter that has none in the metadata.
TEST(MethodCatalogue, ParametersWithoutNames) {
    Listing l = list(members::nameless_dll(), "Nameless", true);
    ASSERT_EQ(l.status, 0);
    // The two blanks after the 0 surround an empty name. A null name would read "<null>" here, so
    // the table tells the two apart.
    Lines expected = {"static Anonymous(0  System.Int32, 0  System.String) System.Void",
                      "static Mixed(0 named System.Int32, 0  System.String) System.Void"};
    expected.insert(expected.end(), std::begin(kObject), std::end(kObject));
    EXPECT_EQ(l.entries, expected);
}

// Reads the raw fields, since the short signatures leave out zero values and null pointers and
// would not show, for example, a reserved field that is set.
TEST(MethodCatalogue, EveryFieldOfAnEntry) {
    VelkMethList* methods = nullptr;
    ASSERT_EQ(TrelListMethodsInClass(members::file_info(members::fixture_dll()), "Capstan.Members.Methods",
                                     &methods, 0),
              0);
    // Must stop the test when it fails, because entry 1 is read next.
    ASSERT_EQ(methods->numMethods, 2);
    const VelkMethodInfo& m = *methods->ppMethodArray[1];
    EXPECT_EQ(m.flags, 0);
    // Two parameters and the return entry, which is counted as well.
    EXPECT_EQ(m.numParams, 3);
    EXPECT_EQ(m.numOptParams, 0);
    EXPECT_EQ(m.pReserved, nullptr);
    EXPECT_EQ(bstr_text(m.pName), "Methods");
    EXPECT_EQ(m.pDeclTypeName, nullptr);
    const VelkParamInfo& ret = *m.ppParamArray[0];
    EXPECT_EQ(ret.flags, 2);
    EXPECT_EQ(bstr_text(ret.pName), "Methods");
    EXPECT_NE(ret.pName, m.pName);  // each string is its own
    EXPECT_EQ(members::canonical(ret.typeInfo),
              "{Capstan.Members.Methods|MembersFixture, Version=0.0.0.0, Culture=neutral, "
              "PublicKeyToken=null|Capstan.Members.Methods, MembersFixture, Version=0.0.0.0, "
              "Culture=neutral, PublicKeyToken=null|<null>|<null>|0|0|-}");
    // Index 2 is the second parameter: the return entry is at 0 and count at 1.
    const VelkParamInfo& label = *m.ppParamArray[2];
    EXPECT_EQ(bstr_text(label.pName), "label");
    EXPECT_EQ(bstr_text(label.typeInfo.pFullName), "System.String");
    EXPECT_EQ(TrelFreeVelkMethList(methods), 0);
}

TEST(MethodCatalogue, FailuresHandNothingOver) {
    const std::string fixture = members::fixture_dll();
    const std::string broken = testpaths::fixture("MembersBroken.dll");
    // The statuses show how far a listing got: 3 when the assembly is not available, 5 when the
    // class is not found, and -1 when the class is found but a member cannot be described. The
    // broken assembly gives both: -1 for the full name of Fine, and 5 for its simple name.
    struct Case {
        const char* what;
        VelkAssemblyInfo assembly;
        const char* className;
        bool methods;
        int32_t status;
    } cases[] = {
        // one member type that cannot be described fails the whole listing
        {"an enumeration member beyond 32 bits", members::file_info(fixture), "MethodsOverflow", true, -1},
        {"an array of one", members::file_info(fixture), "ArrayOverflow", true, -1},
        {"a return type that cannot be resolved", members::file_info(broken), "Capstan.Broken.Fine", true, -1},
        {"no such class", members::file_info(fixture), "NoSuchClass", true, 5},
        // a simple name makes the lookup list every type, and one of them cannot load
        {"a lookup that fails", members::file_info(broken), "Fine", true, 5},
        {"no such class for constructors", members::file_info(fixture), "NoSuchClass", false, 5},
        {"letter case matters", members::file_info(fixture), "methods", true, 5},
        {"a null class name", members::file_info(fixture), nullptr, true, 5},
        {"an assembly that cannot be loaded", {"No.Such.Assembly", nullptr, 0, nullptr}, "Methods", true, 3},
        {"a null assembly name", {nullptr, nullptr, 0, nullptr}, "Methods", true, 3},
    };
    for (const Case& c : cases) {
        members::Live before = members::live();
        // Starts as a value that is neither null nor a list, so the check for null below proves
        // that the call wrote to it.
        VelkMethList* list = reinterpret_cast<VelkMethList*>(0x1234);
        EXPECT_EQ(TrelListMethodsInClass(c.assembly, c.className, &list, c.methods), c.status) << c.what;
        EXPECT_EQ(list, nullptr) << c.what;
        EXPECT_EQ(members::live(), before) << c.what;
    }
    // With nowhere to put the list the call fails with -1, even though the class exists and can be
    // listed.
    EXPECT_EQ(TrelListMethodsInClass(members::file_info(fixture), "Methods", nullptr, 1), -1);
}

TEST(MethodCatalogue, Release) {
    EXPECT_EQ(TrelFreeVelkMethList(nullptr), 0);
    // A list whose entry is missing: the release stops there and says so.
    VelkMethList* list = nullptr;
    ASSERT_EQ(TrelListMethodsInClass(members::file_info(members::fixture_dll()), "Methods", &list, 0), 0);
    // Kept so that the entry can be put back; otherwise the method and its strings could not be
    // released any more.
    VelkMethodInfo* first = list->ppMethodArray[0];
    list->ppMethodArray[0] = nullptr;
    EXPECT_EQ(TrelFreeVelkMethList(list), -1);
    // With the entry restored, the same list must release completely, which shows that the failed
    // attempt left the list itself in place.
    list->ppMethodArray[0] = first;
    EXPECT_EQ(TrelFreeVelkMethList(list), 0);
}

}  // namespace
