// The shortcuts behind the listings give what the run time gives without them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bstr_text.h"
#include "catalogue/type_info.h"
#include "member_records.h"
#include "platform/dotnet/array_list.h"
#include "platform/dotnet/assembly.h"
#include "platform/dotnet/call.h"
#include "platform/dotnet/member.h"
#include "platform/dotnet/thread_scope.h"

namespace {

using namespace capstan::dotnet;
using capstan::catalogue::FillTypeInfo;
using capstan::catalogue::FreeTypeInfo;
using capstan::catalogue::ListingNames;
using testsupport::bstr_text;

// Compares shortcut results with plain run-time answers on Mono: type records filled through one
// shared ListingNames, an assembly load that reports failure as false, and ToString called on
// receivers of many classes. The expected values come from direct reflection calls or from fixed
// texts. Each test runs with the fixture's ThreadScope already in place, and the listing test also
// checks that its records are all given back.
class FastPath : public ::testing::Test {
protected:
    // As a fixture member it is built before the test body and outlives the body's locals, so
    // managed calls and handles there stay inside it.
    ThreadScope scope;

    // A missing type is reported but does not stop the test: the empty Type is returned, and the
    // caller has to check it before use.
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
    // Twelve types from twelve assemblies; an array, a two-dimensional array and a by-reference
    // type are mixed in because their names carry a suffix.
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
    // The vector's storage is native heap, which Mono's collector does not scan for references,
    // hence persistent handles instead of bare Type values.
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
    // Twelve from the table plus at least two parameters of Open; fewer means the types without a
    // full name may not have been covered.
    ASSERT_GE(types.size(), 14u);

    ListingNames names;
    // Counted while names is alive, as it still is at the final comparison, so every record filled
    // in between must have been freed by then.
    members::Live before = members::live();
    for (int pass = 0; pass < 2; ++pass) {
        // Forwards, then backwards: every slot is reused by another assembly.
        for (size_t n = 0; n < types.size(); ++n) {
            // With 14 types, the second pass takes indexes 13 down to 0.
            Type t = types[pass == 0 ? n : types.size() - 1 - n].get();
            SCOPED_TRACE(t.ToString().ToUtf8());
            VelkTypeInfo info{};
            FillTypeInfo(t, &info, names);
            // bstr_text shows a null BSTR as "<null>", so a missing full name must stay null in
            // the record and not become an empty string.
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

TEST_F(FastPath, AnAttemptThatRaisesIsFalseAndLeavesTheResultAlone) {
    Assembly loaded = Assembly::Load(String::FromAnsi("mscorlib"));
    // Starts out holding a real assembly, so a failed attempt that cleared or replaced it would
    // show in the identity check below.
    Assembly kept = loaded;
    EXPECT_FALSE(Assembly::TryLoadFrom(String::FromAnsi("/no/such/assembly.dll"), kept));
    EXPECT_TRUE(kept.same(loaded));

    Assembly fixture;
    EXPECT_TRUE(Assembly::TryLoadFrom(String::FromAnsi(members::fixture_dll().c_str()), fixture));
    ASSERT_TRUE(fixture);
    // A prefix test: rfind from position 0 can only match at the start, and the comma ends the
    // simple name.
    EXPECT_EQ(fixture.FullName().ToUtf8().rfind("MembersFixture,", 0), 0u);
}

// More receiver classes than the cache has room for: each call still runs the
// receiver's own override, before and after the cache is full.
TEST_F(FastPath, VirtualCallsDispatchRightBeyondTheCachesRoom) {
    MonoClass* attributes = corlib_class("System.Reflection", "PropertyAttributes");
    Type version = Type::Of(corlib_class("System", "Version"));
    AssemblyName name = AssemblyName::New();
    name.SetName(String::FromAnsi("Probe"));
    // Receivers differ in class even where they inherit the same ToString: the two enums share
    // Enum's, while ArrayList and the plain object share Object's. TypeDelegator answers "Type:
    // Version" where the type it wraps answers "System.Version", so a mixed-up dispatch changes
    // the text.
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
    // The first pass meets each class anew; the later two repeat the calls after all the classes
    // have been seen.
    for (int pass = 0; pass < 3; ++pass)
        for (const Case& c : cases) EXPECT_EQ(c.object.ToString().ToUtf8(), c.text) << "pass " << pass;
}

}  // namespace
