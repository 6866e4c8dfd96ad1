// The shortcuts behind the listings give what the run time gives without them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bstr_text.h"
#include "catalogue/type_info.h"
#include "member_records.h"
#include "platform/dotnet/array_list.h"
#include "platform/dotnet/assembly.h"
#include "platform/mono/call.h"
#include "platform/dotnet/member.h"
#include "platform/dotnet/thread_scope.h"
#include "platform/fault.h"

namespace {

using namespace capstan::dotnet;
using capstan::catalogue::FillTypeInfo;
using capstan::catalogue::FreeTypeInfo;
using capstan::catalogue::ListingNames;
namespace fault = capstan::fault;
using testsupport::bstr_text;

class FastPath : public ::testing::Test {
protected:
    ThreadScope scope;

    static Type find(const char* assembly, const char* type) {
        Assembly a = Assembly::LoadWithPartialName(String::FromAnsi(assembly));
        Type t = a.GetType(String::FromAnsi(type));
        EXPECT_TRUE(t) << type;
        return t;
    }
};

// One listing's names serve types of more assemblies than it keeps at once, met in an
// order that keeps replacing them; and types without a full name (a generic
// parameter, a generic type over one) still get the run time's qualified name.
TEST_F(FastPath, ListingNamesGiveEveryTypeItsOwnAssemblysNames) {
    struct Where {
        const char* assembly;
        const char* type;
    } where[] = {
        {"mscorlib", "System.Object"},
        {"System", "System.Uri[]"},
        {"System.Xml", "System.Xml.XmlNode"},
        {"System.Core", "System.Linq.Enumerable"},
        {"System.Data", "System.Data.DataSet[,]"},
        {"System.Drawing", "System.Drawing.Point"},
        {"System.Configuration", "System.Configuration.ConfigurationManager"},
        {"System.Numerics", "System.Numerics.BigInteger&"},
        {"System.Xml.Linq", "System.Xml.Linq.XElement"},
        {"System.Net.Http", "System.Net.Http.HttpClient"},
        {"System.Runtime.Serialization", "System.Runtime.Serialization.DataContractSerializer"},
        {"System.Web", "System.Web.HttpUtility"},
    };
    std::vector<Persistent<Type>> types;
    for (const Where& w : where)
        if (Type t = find(w.assembly, w.type)) types.emplace_back(t);

    Assembly fixture = Assembly::LoadFrom(String::FromAnsi(members::fixture_dll().c_str()));
    Type notation = fixture.GetType(String::FromAnsi("Capstan.Members.Notation"));
    ASSERT_TRUE(notation);
    Array<MethodInfo> methods = notation.GetMethods();
    for (int32_t i = 0; i < methods.Length(); ++i) {
        if (methods[i].Name().ToUtf8() != "Open") continue;
        Array<ParameterInfo> parameters = methods[i].GetParameters();
        for (int32_t j = 0; j < parameters.Length(); ++j) types.emplace_back(parameters[j].ParameterType());
    }
    ASSERT_GE(types.size(), 14u);

    ListingNames names;
    members::Live before = members::live();
    for (int pass = 0; pass < 2; ++pass) {
        // Forwards, then backwards: every slot is reused by another assembly.
        for (size_t n = 0; n < types.size(); ++n) {
            Type t = types[pass == 0 ? n : types.size() - 1 - n].get();
            SCOPED_TRACE(t.ToString().ToUtf8());
            VelkTypeInfo info{};
            FillTypeInfo(t, &info, names);
            EXPECT_EQ(bstr_text(info.pFullName), t.FullName() ? t.FullName().ToUtf8() : "<null>");
            EXPECT_EQ(bstr_text(info.pAsmName), t.GetAssembly().FullName().ToUtf8());
            EXPECT_EQ(bstr_text(info.pQualifiedName),
                      t.AssemblyQualifiedName() ? t.AssemblyQualifiedName().ToUtf8() : "<null>");
            if (info.arrayRank) {
                Type element = TypeDelegator(t).GetElementType();
                EXPECT_EQ(bstr_text(info.pElemAsmName), element.GetAssembly().FullName().ToUtf8());
            }
            FreeTypeInfo(&info);
        }
    }
    EXPECT_EQ(members::live(), before) << members::text(members::live());
}

// "Underlying:Name=value,..." of a descriptor's enumeration record, or "<none>".
std::string members_of(const VelkTypeInfo& info) {
    const VelkEnumInfo* e = info.pEnumInfo;
    if (!e) return "<none>";
    std::string text = bstr_text(e->pUnderlyingType) + ":";
    for (int32_t i = 0; i < e->numNames; ++i)
        text += (i ? "," : "") + bstr_text(e->pNames[i]) + "=" + std::to_string(e->pValues[i]);
    return text;
}

// An enumeration met again in one listing is described from what the listing kept:
// the same members, in records and strings of its own; and more enumerations than it
// keeps, met in turn, are each described right.
TEST_F(FastPath, EnumerationsMetAgainInAListingGetRecordsOfTheirOwn) {
    Assembly fixture = Assembly::LoadFrom(String::FromAnsi(members::fixture_dll().c_str()));
    auto type = [&](const char* name) {
        return fixture.GetType(String::FromAnsi((std::string("Capstan.Members.") + name).c_str()));
    };
    const char* names[] = {"Signs", "Tiny[,]", "Small", "Signs[]", "Wide", "Empty", "Tiny", "Signs", "Small[]"};
    ListingNames names_of_listing;
    members::Live before = members::live();
    std::vector<VelkTypeInfo> infos;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        Type t = type(name);
        ASSERT_TRUE(t);
        VelkTypeInfo alone{}, listed{};
        FillTypeInfo(t, &alone);
        FillTypeInfo(t, &listed, names_of_listing);
        EXPECT_EQ(members_of(listed), members_of(alone));
        EXPECT_NE(listed.pEnumInfo, nullptr);
        if (!listed.pEnumInfo) continue;
        EXPECT_NE(listed.pEnumInfo, alone.pEnumInfo);
        if (listed.pEnumInfo->numNames > 0) {
            EXPECT_NE(listed.pEnumInfo->pNames[0], alone.pEnumInfo->pNames[0]);
        }
        FreeTypeInfo(&alone);
        infos.push_back(listed);
    }
    // Records described earlier are untouched by the later ones.
    EXPECT_EQ(members_of(infos[0]), "System.Int32:Plus=3,Minus=-2");
    EXPECT_EQ(members_of(infos[7]), "System.Int32:Plus=3,Minus=-2");
    EXPECT_NE(infos[0].pEnumInfo->pNames, infos[7].pEnumInfo->pNames);
    for (VelkTypeInfo& info : infos) FreeTypeInfo(&info);
    EXPECT_EQ(members::live(), before) << members::text(members::live());
}

// Whichever block or string fails while an enumeration is described again, what was
// made is released and the descriptor holds only what exists.
TEST_F(FastPath, ExhaustionWhileAnEnumerationIsDescribedAgainLeaksNothing) {
    Assembly fixture = Assembly::LoadFrom(String::FromAnsi(members::fixture_dll().c_str()));
    Type signs = fixture.GetType(String::FromAnsi("Capstan.Members.Signs[]"));
    ASSERT_TRUE(signs);
    for (fault::Site site : {fault::Site::Heap, fault::Site::Bstr}) {
        bool completed = false;
        for (int64_t n = 1; !completed && n < 50; ++n) {
            SCOPED_TRACE(n);
            ListingNames names;
            VelkTypeInfo first{};
            FillTypeInfo(signs, &first, names);
            members::Live before = members::live();
            VelkTypeInfo again{};
            fault::fail_nth(site, n);
            try {
                FillTypeInfo(signs, &again, names);
                completed = true;
                EXPECT_EQ(members_of(again), members_of(first));
            } catch (...) {
            }
            fault::fail_nth(site, 0);
            FreeTypeInfo(&again);
            EXPECT_EQ(members::live(), before) << members::text(members::live());
            FreeTypeInfo(&first);
        }
        EXPECT_TRUE(completed);
    }
}

TEST_F(FastPath, AnAttemptThatRaisesIsFalseAndLeavesTheResultAlone) {
    Assembly loaded = Assembly::Load(String::FromAnsi("mscorlib"));
    Assembly kept = loaded;
    EXPECT_FALSE(Assembly::TryLoadFrom(String::FromAnsi("/no/such/assembly.dll"), kept));
    EXPECT_TRUE(kept.same(loaded));

    Assembly fixture;
    EXPECT_TRUE(Assembly::TryLoadFrom(String::FromAnsi(members::fixture_dll().c_str()), fixture));
    ASSERT_TRUE(fixture);
    EXPECT_EQ(fixture.FullName().ToUtf8().rfind("MembersFixture,", 0), 0u);
}

// More receiver classes than the cache has room for: each call still runs the
// receiver's own override, before and after the cache is full.
TEST_F(FastPath, VirtualCallsDispatchRightBeyondTheCachesRoom) {
    MonoClass* attributes = corlib_class("System.Reflection", "PropertyAttributes");
    Type version = Type::Of(corlib_class("System", "Version"));
    AssemblyName name = AssemblyName::New();
    name.SetName(String::FromAnsi("Probe"));
    struct Case {
        Object object;
        std::string text;
    } cases[] = {
        {String::FromAnsi("text"), "text"},
        {version, "System.Version"},
        {TypeDelegator(version), "Type: Version"},
        {ArrayList::New(), "System.Collections.ArrayList"},
        {name, "Probe"},
        {Object::BoxInt32(attributes, 0x1000), "HasDefault"},
        {Object::BoxInt32(corlib_class("System.Reflection", "FieldAttributes"), 0x10), "Static"},
        {Object(mono_object_new(mono_domain_get(), mono_get_object_class())), "System.Object"},
    };
    for (int pass = 0; pass < 3; ++pass)
        for (const Case& c : cases) EXPECT_EQ(c.object.ToString().ToUtf8(), c.text) << "pass " << pass;
}

}  // namespace
