// Type descriptors filled from reflected types, and their release.
#include <gtest/gtest.h>

#include <string>

#include "bstr_text.h"
#include "catalogue/type_info.h"
#include "member_records.h"
#include "platform/dotnet/assembly.h"
#include "platform/dotnet/exception.h"
#include "platform/dotnet/thread_scope.h"

namespace {

using namespace capstan::dotnet;
using capstan::catalogue::FillTypeInfo;
using capstan::catalogue::FreeTypeInfo;
using capstan::catalogue::FreeVelkEnumInfo;
using capstan::catalogue::GetEnumInfo;
using testsupport::bstr_text;

// Each test runs on a new object of this fixture, so both assemblies are looked up again for every
// test and the tests share no handle through it.
class TypeInfo : public ::testing::Test {
protected:
    // Members are built in declaration order and destroyed in reverse. The scope must stay first,
    // so that it is entered before the loads below and left after both assembly members are gone.
    ThreadScope scope;
    Assembly fixture = Assembly::LoadFrom(String::FromAnsi(members::fixture_dll().c_str()));
    Assembly corlib = Assembly::Load(String::FromAnsi("mscorlib"));

    // Fixture names are short ("Tiny[]"); names with a dot are the core library's.
    Type type(const std::string& name) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. "System.Int32[][]" goes to the core library unchanged, while "Tiny[,]" becomes
        // "Capstan.Members.Tiny[,]" and is looked up in the fixture. Array and by-reference
        // suffixes stay part of the name.
        bool core = name.rfind("System.", 0) == 0;
        std::string full = core ? name : "Capstan.Members." + name;
        Type t = (core ? corlib : fixture).GetType(String::FromAnsi(full.c_str()));
        // A failed lookup is recorded but does not stop the test, so an empty type can be returned
        // to the caller.
        EXPECT_TRUE(t) << name;
        return t;
    }
};

TEST_F(TypeInfo, KindsNamesRanksAndEnumerationMembers) {
    const std::string core = "mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089";
    const std::string mine = "MembersFixture, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null";
    struct Case {
        const char* type;
        // In these rows 1 marks an enumeration, 2 an array of one, 4 an interface and 8 an array
        // of interfaces. Only the immediate element type counts, so "Signs[][]", whose element is
        // "Signs[]", has 0.
        int32_t flags, rank;
        const char* element;  // full name, or null for no array
        std::string element_asm;
        // For an array of an enumeration these are the element type's members. Values are held in
        // 32 bits whatever the underlying type, so "Wide" goes just to both ends of that range.
        const char* members;  // "Underlying:Name=value,...", or null for no record
    } cases[] = {
        {"System.Object", 0, 0, nullptr, "", nullptr},
        {"Point", 0, 0, nullptr, "", nullptr},  // a value type is told by its names alone
        {"IShape", 4, 0, nullptr, "", nullptr},
        {"Tiny", 1, 0, nullptr, "", "System.Byte:Low=1,High=255"},
        {"Small", 1, 0, nullptr, "", "System.Int16:Zero=0,Positive=300,Negative=-300"},
        {"Signs", 1, 0, nullptr, "", "System.Int32:Plus=3,Minus=-2"},
        {"Wide", 1, 0, nullptr, "", "System.Int64:Max=2147483647,Min=-2147483648,MinusOne=-1"},
        {"Empty", 1, 0, nullptr, "", "System.Int32:"},
        {"Signs[]", 2, 1, "Capstan.Members.Signs", mine, "System.Int32:Plus=3,Minus=-2"},
        {"Tiny[,]", 2, 2, "Capstan.Members.Tiny", mine, "System.Byte:Low=1,High=255"},
        {"IShape[]", 8, 1, "Capstan.Members.IShape", mine, nullptr},
        {"IShape[,]", 8, 2, "Capstan.Members.IShape", mine, nullptr},
        {"System.Int32[][]", 0, 1, "System.Int32[]", core, nullptr},
        {"System.Int32[,][]", 0, 1, "System.Int32[,]", core, nullptr},  // one rank of 2-D arrays
        {"System.Int32[][,,]", 0, 3, "System.Int32[]", core, nullptr},
        {"Signs[][]", 0, 1, "Capstan.Members.Signs[]", mine, nullptr},  // no element bit two deep
        {"IShape[][]", 0, 1, "Capstan.Members.IShape[]", mine, nullptr},
        {"System.Int32&", 0, 0, nullptr, "", nullptr},
        {"Signs&", 0, 0, nullptr, "", nullptr},  // a by-reference enumeration is no enumeration
        {"System.IDisposable[]", 8, 1, "System.IDisposable", core, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Type t = type(c.type);
        if (!t) continue;
        members::Live before = members::live();
        // Zeroed first, so fields the filling leaves alone read as null or 0 below.
        VelkTypeInfo info{};
        EXPECT_EQ(FillTypeInfo(t, &info), 0);
        EXPECT_EQ(bstr_text(info.pFullName), t.FullName().ToUtf8());
        std::string asm_name = t.GetAssembly().FullName().ToUtf8();
        EXPECT_EQ(bstr_text(info.pAsmName), asm_name);
        EXPECT_EQ(bstr_text(info.pQualifiedName), t.FullName().ToUtf8() + ", " + asm_name);
        EXPECT_EQ(info.flags, c.flags);
        EXPECT_EQ(info.arrayRank, c.rank);
        EXPECT_EQ(bstr_text(info.pElemFullName), c.element ? c.element : "<null>");
        EXPECT_EQ(bstr_text(info.pElemAsmName), c.element ? c.element_asm : "<null>");
        std::string members = "<none>";
        if (const VelkEnumInfo* e = info.pEnumInfo) {
            members = bstr_text(e->pUnderlyingType) + ":";
            for (int32_t i = 0; i < e->numNames; ++i)
                members += (i ? "," : "") + bstr_text(e->pNames[i]) + "=" + std::to_string(e->pValues[i]);
            // Both arrays exist even for no members.
            EXPECT_NE(e->pNames, nullptr);
            EXPECT_NE(e->pValues, nullptr);
        }
        EXPECT_EQ(members, c.members ? c.members : "<none>");
        EXPECT_EQ(members::broken_invariants(info), "");
        // The descriptor is a local variable, so the release frees what its fields point to and
        // not the structure itself.
        EXPECT_EQ(FreeTypeInfo(&info), 0);
        EXPECT_EQ(members::live(), before) << members::text(members::live());
    }
}

// Each descriptor is released separately, so a record or name shared by two would be freed twice.
// The name check compares pointers: both texts are "Plus", in separate strings.
TEST_F(TypeInfo, EveryDescriptorOwnsItsOwnEnumerationRecord) {
    VelkTypeInfo a{}, b{};
    FillTypeInfo(type("Signs"), &a);
    FillTypeInfo(type("Signs[]"), &b);
    ASSERT_TRUE(a.pEnumInfo && b.pEnumInfo);
    EXPECT_NE(a.pEnumInfo, b.pEnumInfo);
    EXPECT_NE(a.pEnumInfo->pNames[0], b.pEnumInfo->pNames[0]);
    FreeTypeInfo(&a);
    FreeTypeInfo(&b);
}

// A member beyond the signed 32-bit range fails the filling with the run time's
// overflow error; what was made stays in the descriptor for its release, and the
// enumeration record begun is released at once.
TEST_F(TypeInfo, OverflowingMemberFailsAndLeavesOnlyWhatWasMade) {
    struct Case {
        const char* type;
        // Flags and names are expected despite the failure because they are set before the
        // enumeration record is built; for arrays that includes the element's names. The rank
        // comes later.
        int32_t flags;
        bool element_names;
    } cases[] = {
        {"Unsigned", 1, false},
        {"Huge", 1, false},
        {"Huge[]", 2, true},
        {"Unsigned[,]", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Type t = type(c.type);
        members::Live before = members::live();
        VelkTypeInfo info{};
        try {
            FillTypeInfo(t, &info);
            // Reached only when nothing was thrown. It records the failure and goes on, so the
            // release below still runs.
            ADD_FAILURE() << "no exception";
        } catch (const ManagedException& e) {
            EXPECT_STREQ(e.what(), "System.OverflowException");
        }
        EXPECT_EQ(info.flags, c.flags);
        // Must be null, since the release below would otherwise follow a pointer to the record
        // already freed.
        EXPECT_EQ(info.pEnumInfo, nullptr);
        EXPECT_EQ(info.arrayRank, 0);  // not reached
        EXPECT_NE(info.pFullName, nullptr);
        EXPECT_NE(info.pQualifiedName, nullptr);
        EXPECT_NE(info.pAsmName, nullptr);
        EXPECT_EQ(info.pElemFullName != nullptr, c.element_names);
        // The caller owes this release even after an exception, or the names made before it would
        // leak.
        FreeTypeInfo(&info);
        EXPECT_EQ(members::live(), before) << members::text(members::live());
    }
}

TEST_F(TypeInfo, EnumerationRecordsAndReleasesOfNothing) {
    EXPECT_EQ(GetEnumInfo(type("System.Object")), nullptr);
    // FillTypeInfo does give a record for this same array, so the step from array to element type
    // is taken there, not in GetEnumInfo.
    EXPECT_EQ(GetEnumInfo(type("Signs[]")), nullptr);  // an array of one is no enumeration
    VelkEnumInfo* e = GetEnumInfo(type("Tiny"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->numNames, 2);
    EXPECT_EQ(FreeVelkEnumInfo(e), 0);
    // Null gives 1 here but 0 from FreeTypeInfo, so a descriptor without an enumeration still
    // counts as released successfully.
    EXPECT_EQ(FreeVelkEnumInfo(nullptr), 1);
    EXPECT_EQ(FreeTypeInfo(nullptr), 0);
    VelkTypeInfo zero{};  // a descriptor whose filling never started
    EXPECT_EQ(FreeTypeInfo(&zero), 0);
}

}  // namespace
