// The agent's member operations: methods (static, instance, overloads, out/ref),
// objects made with constructor arguments, fields and properties, and failures of the
// target itself, each checked through what the agent writes and the codes it returns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent.h"

namespace {

using namespace agenttest;

// All tests share one agent, so handle counts are only meaningful relative to the count at the
// start of a test. GoogleTest builds a new fixture object for each test, which takes that count
// before the test body runs, and TearDown compares it with the count afterwards.
class AgentCalls : public ::testing::Test {
protected:
    // Must stay declared before live_before: members are initialised in declaration order, and
    // that initialiser calls through this reference.
    const Agent& agent = LocalAgent();

    // A test must free the handles it made and also those it received in results, out parameters
    // and field reads; one forgotten handle fails here even when its other checks passed.
    void TearDown() override { EXPECT_EQ(agent.LiveHandles(), live_before) << "handles left behind"; }

    // Handles a test makes and frees itself.
    int32_t live_before = agent.LiveHandles();
    // Inside the tests this name hides the C library's free. It takes an agent handle, while
    // returned text is released by Agent::Take. Freeing must succeed, so a handle freed twice or
    // never issued is reported with its number.
    void free(int32_t h) { EXPECT_TRUE(agent.FreeInstance(h).ok) << h; }
};

// Each row gives parameter type names in one of the accepted spellings: full name, C# keyword,
// short name or name with assembly. The expected text carries the result's kind as well as its
// value, so a wrong overload shows up. The long overload of Add, for example, returns
// 1000000000005 for 2 and 3, which the int overload could not.
TEST_F(AgentCalls, StaticOverloadsChosenByParameterTypeNames) {
    struct Case {
        const char* name;
        std::vector<const char*> types;
        std::vector<HalyardValue> args;
        std::string expected;  // the result as text
        std::vector<HalyardValue> out_params;  // slots 1.. after the call
    } cases[] = {
        {"Add", {"System.Int32", "System.Int32"}, {I32(2), I32(3)}, "Int32 5", {}},
        {"Add", {"int", "int"}, {I32(-2), I32(3)}, "Int32 1", {}},
        {"Add", {"Int32", "Int32"}, {I32(4), I32(4)}, "Int32 8", {}},
        {"Add", {"System.Int32, mscorlib", "System.Int32, mscorlib"}, {I32(1), I32(1)}, "Int32 2", {}},
        {"Add", {"System.Int64", "long"}, {I32(2), I32(3)}, "Int64 1000000000005", {}},
        {"Add", {"double", "System.Double"}, {F64(1.25), I32(2)}, "Double 3.75", {}},
        {"Add", {"string", "string"}, {Str("ab"), Str("cd")}, "String abcd", {}},
        {"Pick", {"int"}, {I32(1)}, "String int", {Empty()}},
        {"Pick", {"System.Int64"}, {I32(1)}, "String long", {}},
        {"Pick", {"object"}, {I32(1)}, "String object", {}},
        {"Pick", {"System.Int32&"}, {I32(1)}, "String ref int", {I32(2)}},
        {"Pick", {nullptr}, {Str("x")}, "String object", {}},  // a null name: any type, chosen by kind
    };
    for (const Case& c : cases) {
        std::vector<HalyardValue> out;
        Outcome o = agent.Static(kTarget, c.name, c.types, c.args, &out);
        // Stops the whole test at the first failing row, because the code below reads result slots
        // that only a successful call fills.
        ASSERT_TRUE(o.ok) << c.name << " " << c.expected << ": " << o;
        std::string got;
        switch (out[0].kind) {
            case kInt32: got = "Int32 " + std::to_string(out[0].u.i32); break;
            // std::to_string gives six decimals, so 3.75 arrives as "3.750000" and the first four
            // characters are kept.
            case kDouble: got = "Double " + std::to_string(out[0].u.f64).substr(0, 4); break;
            case kString: got = "String " + Agent::Take(out[0]); break;
            // An object result is a new handle owned by the test. It is shown first and freed
            // afterwards, since Show needs it alive.
            case kObject: got = "Object " + agent.Show(out[0].u.i32); free(out[0].u.i32); break;
            case kInt64: got = "Int64 " + std::to_string(out[0].u.i64); break;
            default: got = "kind " + std::to_string(out[0].kind);
        }
        EXPECT_EQ(got, c.expected) << c.name;
        // Only rows that list out_params have their parameter slots checked. For Pick with "int"
        // slot 1 must stay Empty, as the parameter is by value; with "System.Int32&" the 1 passed
        // in must come back as 2.
        for (size_t i = 0; i < c.out_params.size(); ++i) {
            EXPECT_EQ(out[i + 1].kind, c.out_params[i].kind) << c.expected << " slot " << i + 1;
            // The payload is compared for Empty slots too, so such a slot must hold 0 besides
            // having kind kEmpty.
            EXPECT_EQ(out[i + 1].u.i32, c.out_params[i].u.i32) << c.expected << " slot " << i + 1;
        }
    }
}

// The empty type list becomes a null types pointer in Agent::Static, which leaves the choice to
// the argument kinds. An Int32 finds the int overload. A double, a string and Empty do not fit int
// or long and end at the object overload.
TEST_F(AgentCalls, WithoutTypeNamesTheClosestOverloadByKindIsChosen) {
    struct Case {
        std::vector<HalyardValue> args;
        const char* expected;
    } cases[] = {
        {{I32(1)}, "int"},  // before long, object and ref int
        {{F64(1)}, "object"},
        {{Str("s")}, "object"},
        {{Empty()}, "object"},
    };
    for (const Case& c : cases) {
        std::vector<HalyardValue> out;
        ASSERT_TRUE(agent.Static(kTarget, "Pick", {}, c.args, &out).ok) << c.expected;
        EXPECT_EQ(Agent::Take(out[0]), c.expected);
    }
}

// The two objects are both made with 6, so Scale by 7 gives 42 from the base member and -42 from
// the member that hides it. Naming a class picks where the member is looked up. It does not switch
// off virtual dispatch, which is why Describe still answers as DerivedTarget when the base class
// or the interface is named.
TEST_F(AgentCalls, InstanceCallsUseTheObjectsOwnClassOrTheNamedOne) {
    int32_t base = agent.New(kTarget, {I32(6)});
    int32_t derived = agent.New(kDerived, {I32(6)});
    ASSERT_NE(base, 0);
    ASSERT_NE(derived, 0);
    struct Case {
        int32_t object;
        const char* className;  // null: the object's own class
        const char* method;
        std::vector<const char*> types;
        std::vector<HalyardValue> args;
        std::string expected;
    } cases[] = {
        {base, nullptr, "Scale", {"int"}, {I32(7)}, "42"},
        {derived, nullptr, "Scale", {"int"}, {I32(7)}, "-42"},  // the hiding member
        {derived, kTarget, "Scale", {"int"}, {I32(7)}, "42"},   // the named class's member
        {derived, kTarget, "Describe", {}, {}, "DerivedTarget 6"},  // still virtual
        {derived, "Capstan.Fixtures.IDescribed", "Describe", {}, {}, "DerivedTarget 6"},
        {base, nullptr, "Describe", {}, {}, "BridgeTarget 6"},
        {base, nullptr, "ToString", {}, {}, "Capstan.Fixtures.BridgeTarget"},  // inherited
    };
    for (const Case& c : cases) {
        // InvokeMethodRaw does not size the array as Static and Call do, so one slot for the
        // result plus one per argument has to be there beforehand.
        std::vector<HalyardValue> out(c.args.size() + 1, Empty());
        // The assembly is given only together with a class name; with both null the handle's own
        // class is used.
        Outcome o = agent.InvokeMethodRaw(0, c.className ? target_asm() : nullptr, c.className, c.object,
                                          c.method, static_cast<int32_t>(c.args.size()),
                                          c.types.empty() ? nullptr : c.types.data(), c.args.data(), out.data());
        ASSERT_TRUE(o.ok) << c.method << ": " << o;
        // Scale returns a number and the other methods return text. If another kind came back,
        // Take would turn it into a description that fails the comparison.
        std::string got = out[0].kind == kInt32 ? std::to_string(out[0].u.i32) : Agent::Take(out[0]);
        EXPECT_EQ(got, c.expected) << c.method;
    }

    // Void methods act on the object and return Empty; Self hands out a new handle.
    std::vector<HalyardValue> out;
    ASSERT_TRUE(agent.Call(base, "Touch", {}, {}, &out).ok);
    EXPECT_EQ(out[0].kind, kEmpty);
    // The constructor set Count to 6 and Touch added one, so the 7 proves the call acted on this
    // very object.
    EXPECT_EQ(agent.Field(base, "Count").u.i32, 7);
    ASSERT_TRUE(agent.Call(base, "Self", {}, {}, &out).ok);
    ASSERT_EQ(out[0].kind, kObject);
    // Kept aside because later calls may refill `out`, and the handle is still needed for freeing.
    int32_t self = out[0].u.i32;
    // Two handle numbers may stand for one object. The write through one and the read through the
    // other below show the identity, and each handle needs its own free.
    EXPECT_NE(self, base);
    ASSERT_TRUE(agent.SetField(self, "Count", I32(100)).ok);
    EXPECT_EQ(agent.Field(base, "Count").u.i32, 100);  // the same object
    free(self);
    free(base);
    free(derived);
}

// Parameter i is found in slot i + 1. Split halves 9 into 4 and 5, and these land in slots 2 and 3
// because they belong to the second and third parameters. Slot 1 belongs to the by-value parameter
// and stays Empty.
TEST_F(AgentCalls, OutAndRefParametersComeBackAfterTheReturnValue) {
    std::vector<HalyardValue> out;
    ASSERT_TRUE(agent.Static(kTarget, "Split", {"int", "int&", "int&"}, {I32(9), Empty(), Empty()}, &out).ok);
    EXPECT_EQ(out[0].kind, kEmpty);  // void
    EXPECT_EQ(out[1].kind, kEmpty);  // by value
    EXPECT_EQ(out[2].kind, kInt32);
    EXPECT_EQ(out[2].u.i32, 4);
    EXPECT_EQ(out[3].u.i32, 5);

    // An out parameter ignores what was passed; ref parameters start from it, and a
    // ref of a value type takes Empty as its default.
    ASSERT_TRUE(agent.Static(kTarget, "Split", {"int", "int&", "int&"}, {I32(3), Str("ignored"), I32(77)}, &out).ok);
    // 3 splits into 1 and 2. The text passed for an int out parameter caused no conversion error,
    // and the 77 left no trace in the result.
    EXPECT_EQ(out[2].u.i32, 1);
    EXPECT_EQ(out[3].u.i32, 2);

    // Twice doubles both of its ref parameters, 5 to 10 and "ab" to "abab". In the Empty row the
    // int starts as 0 and the string as null. The word "null" is then text written by the target,
    // as Take marks a null pointer differently.
    struct RefCase {
        HalyardValue value, text;
        int32_t value_after;
        std::string text_after;
    } refs[] = {
        {I32(5), Str("ab"), 10, "abab"},
        {Empty(), Empty(), 0, "null"},
        {I32(-4), Str(""), -8, ""},
    };
    for (const RefCase& c : refs) {
        // Static refills `out` on each round, so a slot cannot carry over a value from the row
        // before. The text in slot 2 is freed by Take before that happens.
        ASSERT_TRUE(agent.Static(kTarget, "Twice", {"System.Int32&", "System.String&"}, {c.value, c.text}, &out).ok);
        EXPECT_EQ(out[0].kind, kBoolean);
        EXPECT_EQ(out[0].u.i32, 1);
        EXPECT_EQ(out[1].u.i32, c.value_after);
        EXPECT_EQ(Agent::Take(out[2]), c.text_after);
    }

    // An object through an out parameter is a new handle.
    ASSERT_TRUE(agent.Static(kTarget, "MakePartner", {"int", "Capstan.Fixtures.BridgeTarget&"}, {I32(3), Empty()}, &out).ok);
    // The partner is the second parameter, hence slot 2. The kind is asserted before the payload
    // is used as a handle.
    ASSERT_EQ(out[2].kind, kObject);
    EXPECT_EQ(agent.Field(out[2].u.i32, "Count").u.i32, 3);
    free(out[2].u.i32);

    // Without an out array nothing is made that the host could not release.
    int32_t live = agent.LiveHandles();
    ASSERT_TRUE(agent.Static(kTarget, "MakePartner", {"int", "Capstan.Fixtures.BridgeTarget&"}, {I32(3), Empty()}, nullptr).ok);
    // An unchanged count shows that no handle was made for the partner object; with no array to
    // report its number in, the test could never free it.
    EXPECT_EQ(agent.LiveHandles(), live);
}

TEST_F(AgentCalls, ConstructorsChosenByArgumentKinds) {
    // Made before the table because the rows copy the handle number, and freed only at the end
    // because the last use is a row in the loop.
    int32_t partner = agent.New(kDerived);
    struct Case {
        std::vector<HalyardValue> args;
        const char* made_by;
    } cases[] = {
        {{}, "()"},
        {{I32(3)}, "(int)"},
        {{F64(0.5)}, "(double)"},
        {{Str("label")}, "(string)"},
        {{Str(nullptr)}, "(string)"},  // a null text prefers a string parameter
        {{Bool(true)}, "(bool)"},
        {{I32(3), Str("x")}, "(int,string)"},
        {{Obj(partner)}, "(BridgeTarget)"},  // a derived object for a base parameter
        {{I32(3), Empty()}, "(int,out int)"},
    };
    for (const Case& c : cases) {
        // Filled with Int32 -1 and not Empty, so that finding kEmpty in slot 0 later proves the
        // agent wrote it.
        std::vector<HalyardValue> out(c.args.size() + 1, I32(-1));
        int32_t made = 0;
        Outcome o = agent.CreateInstance(target_asm(), kTarget, c.args, out.data(), &made);
        ASSERT_TRUE(o.ok) << c.made_by << ": " << o;
        ASSERT_GT(made, 0);
        // The target records in MadeBy which constructor ran, so the choice is checked from inside
        // the new object. The text is a separate copy that Take frees.
        HalyardValue by = agent.Field(made, "MadeBy");
        EXPECT_EQ(Agent::Take(by), c.made_by);
        EXPECT_EQ(out[0].kind, kEmpty) << c.made_by;  // the object goes to pInstance only
        free(made);
    }

    // The out parameter of a constructor, and the argument values it received.
    std::vector<HalyardValue> out(3, Empty());
    int32_t made = 0;
    ASSERT_TRUE(agent.CreateInstance(target_asm(), kTarget, {I32(21), Empty()}, out.data(), &made).ok);
    EXPECT_EQ(out[1].kind, kEmpty);
    // The constructor doubles 21 to 42 for its out parameter, which is the second argument and so
    // sits in slot 2.
    EXPECT_EQ(out[2].u.i32, 42);
    EXPECT_EQ(agent.Field(made, "Count").u.i32, 21);
    free(made);

    // A structure has an implicit constructor as well as its own.
    int32_t point = agent.New("Capstan.Fixtures.Point");
    // New reports failure as 0, so this check must come before the handle is used.
    ASSERT_NE(point, 0);
    EXPECT_EQ(agent.Field(point, "X").u.i32, 0);
    int32_t point2 = agent.New("Capstan.Fixtures.Point", {I32(1), I32(2)});
    std::vector<HalyardValue> sum;
    // Sum adds the two constructor arguments, 1 and 2, which shows that the structure kept its
    // values behind the handle between two calls.
    ASSERT_TRUE(agent.Call(point2, "Sum", {}, {}, &sum).ok);
    EXPECT_EQ(sum[0].u.i32, 3);
    free(point);
    free(point2);
    free(partner);
}

// The codes separate the stages of a construction. A missing assembly gives kAssemblyNotLoaded and
// an unknown class kTypeNotFound. An abstract class or an interface is found but offers no
// constructor, so it gives kMemberNotFound. Wrong arguments give kNoMatchingOverload, also when
// two constructors fit equally well, as for a single Empty.
TEST_F(AgentCalls, ConstructionFailures) {
    struct Case {
        const char* asmName;
        const char* className;
        std::vector<HalyardValue> args;
        bool with_instance;
        int32_t code;
    } cases[] = {
        {target_asm(), kTarget, {Empty()}, true, kNoMatchingOverload},  // string or BridgeTarget
        {target_asm(), kTarget, {I32(1), I32(2), I32(3)}, true, kNoMatchingOverload},
        {target_asm(), kTarget, {Obj(999999)}, true, kInvalidHandle},
        {target_asm(), "Capstan.Fixtures.AbstractTarget", {}, true, kMemberNotFound},
        {target_asm(), "Capstan.Fixtures.IDescribed", {}, true, kMemberNotFound},
        {target_asm(), "Capstan.Fixtures.NoSuchClass", {}, true, kTypeNotFound},
        {"/no/such/assembly.dll", kTarget, {}, true, kAssemblyNotLoaded},
        {nullptr, kTarget, {}, true, kBadArgument},
        {target_asm(), nullptr, {}, true, kBadArgument},
        {target_asm(), kTarget, {}, false, kBadArgument},  // nowhere to put the handle
    };
    for (const Case& c : cases) {
        // A value no handle has, so the check after the call can tell an untouched variable from
        // one that was set to 0.
        int32_t made = -5;
        // A null instance pointer is itself one of the cases; the target class and arguments are
        // valid there.
        Outcome o = agent.CreateInstance(c.asmName, c.className, c.args, nullptr, c.with_instance ? &made : nullptr);
        EXPECT_FALSE(o.ok) << (c.className ? c.className : "null");
        EXPECT_EQ(o.code, c.code) << o;
        EXPECT_TRUE(o.has_text && !o.text.empty());
        EXPECT_EQ(made, -5);  // nothing written on failure
    }
}

TEST_F(AgentCalls, MethodFailuresHaveTheirCodes) {
    int32_t object = agent.New(kTarget);
    const char* two_ints[] = {"int", "int"};
    HalyardValue ints[] = {I32(1), I32(2)};
    HalyardValue texts[] = {Str("a"), Str("b")};
    // Kinds run from 0 to 7, so 9 is a kind the agent does not know. That counts as a bad argument
    // and not as a failed conversion.
    HalyardValue bad_kind[] = {HalyardValue{9, 0, {0}}, I32(1)};
    // The bytes 0xFF and 0xFE never occur in UTF-8, so this text cannot be decoded.
    HalyardValue bad_text[] = {Str("\xff\xfe"), Str("b")};
    // A handle number that was never issued. The second element is not read by the case using this
    // array, which passes a count of 1.
    HalyardValue dead[] = {Obj(424242), I32(0)};
    const char* guid[] = {"System.Guid"};
    const char* two_strings[] = {"string", "string"};
    const char* object_type[] = {"object"};
    struct Case {
        int32_t invokeType;
        const char* asmName;
        const char* className;
        int32_t object;
        const char* name;
        // The count decides and not the length of the arrays: Add with a count of 1 fails to match
        // although two types and two values are present.
        int32_t numParams;
        const char* const* types;
        const HalyardValue* args;
        int32_t code;
    } cases[] = {
        {1, target_asm(), kTarget, 0, "NoSuchMethod", 2, two_ints, ints, kMemberNotFound},
        {1, target_asm(), kTarget, 0, "Scale", 1, two_ints, ints, kMemberNotFound},  // an instance method
        {0, nullptr, nullptr, object, "Add", 2, two_ints, ints, kMemberNotFound},    // a static method
        {1, target_asm(), kTarget, 0, "Add", 1, two_ints, ints, kNoMatchingOverload},
        {1, target_asm(), kTarget, 0, "Pick", 1, guid, ints, kNoMatchingOverload},
        {1, target_asm(), kTarget, 0, "Add", 2, two_ints, texts, kConversionFailed},
        {1, target_asm(), kTarget, 0, "Add", 2, two_ints, bad_kind, kBadArgument},
        {1, target_asm(), kTarget, 0, "Add", 2, two_strings, bad_text, kBadArgument},
        {1, target_asm(), kTarget, 0, "KindOf", 1, object_type, dead, kInvalidHandle},
        {1, target_asm(), kTarget, 0, "\xc3", 0, nullptr, nullptr, kBadArgument},  // malformed UTF-8
        {1, target_asm(), kTarget, 0, nullptr, 0, nullptr, nullptr, kBadArgument},
        {1, target_asm(), kTarget, 0, "Add", -1, nullptr, nullptr, kBadArgument},
        {1, target_asm(), kTarget, 0, "Add", 2, two_ints, nullptr, kBadArgument},
        {2, target_asm(), kTarget, 0, "Add", 2, two_ints, ints, kBadArgument},
        {1, target_asm(), nullptr, 0, "Add", 2, two_ints, ints, kBadArgument},
        {1, target_asm(), "Capstan.Fixtures.Nope", 0, "Add", 2, two_ints, ints, kTypeNotFound},
        {1, "NoSuchAssembly", kTarget, 0, "Add", 2, two_ints, ints, kAssemblyNotLoaded},
        {0, nullptr, nullptr, 0, "Scale", 0, nullptr, nullptr, kInvalidHandle},
        {0, nullptr, nullptr, 777777, "Scale", 0, nullptr, nullptr, kInvalidHandle},
        {0, target_asm(), "Capstan.Fixtures.RemoteTarget", object, "Increment", 0, nullptr, nullptr, kBadArgument},
    };
    for (const Case& c : cases) {
        // Three slots cover the largest case, two parameters and the result. The -7 marks them as
        // untouched.
        HalyardValue out[3] = {I32(-7), I32(-7), I32(-7)};
        Outcome o = agent.InvokeMethodRaw(c.invokeType, c.asmName, c.className, c.object, c.name, c.numParams,
                                          c.types, c.args, out);
        // Only the code is compared; a call that succeeded would have code 0 and fail here too.
        EXPECT_EQ(o.code, c.code) << (c.name ? c.name : "null") << ": " << o;
        EXPECT_TRUE(o.has_text && !o.text.empty()) << o;
        EXPECT_EQ(out[0].u.i32, -7) << o;  // nothing written on failure
    }
    free(object);
}

// Exceptions raised by the target's own code arrive as kTargetThrew with their original message,
// whether they come from a static method, an instance method or a property getter.
TEST_F(AgentCalls, TheTargetsOwnExceptionIsReportedByItsMessage) {
    int32_t object = agent.New(kTarget);
    std::vector<HalyardValue> out;
    Outcome o = agent.Static(kTarget, "Fail", {"string"}, {Str("boom at the target")}, &out);
    EXPECT_EQ(o.code, kTargetThrew);
    EXPECT_EQ(o.text, "boom at the target");
    o = agent.Call(object, "FailOnInstance", {}, {}, &out);
    EXPECT_EQ(o.code, kTargetThrew);
    EXPECT_EQ(o.text, "instance failure");
    HalyardValue v = Empty();
    // The last argument 1 asks for a get, and the null before it leaves out the property type
    // name.
    o = agent.InvokeProperty(0, nullptr, nullptr, object, "Failing", &v, nullptr, 1);
    EXPECT_EQ(o.code, kTargetThrew);
    EXPECT_EQ(o.text, "property failure");
    // A null passed where the target does not expect it fails inside the target.
    o = agent.Static(kTarget, "Length", {"string"}, {Str(nullptr)}, &out);
    EXPECT_EQ(o.code, kTargetThrew);
    // Only the presence of a text is checked, because this message is not one the test passed in
    // or knows.
    EXPECT_FALSE(o.text.empty());
    free(object);
}

// Get and set of instance and static fields and properties; each case sets a value,
// reads it back and compares what the host sees.
TEST_F(AgentCalls, FieldsAndPropertiesRoundTrip) {
    // One object serves all the instance rows, so each set overwrites the value of the row before.
    // That is how a null Label and a cleared Partner are shown to replace real values.
    int32_t object = agent.New(kTarget);
    // Only needed as a value for the Partner row. Reading that field gives a further handle to the
    // same object, which the loop frees, while this one lives until the end.
    int32_t other = agent.New(kDerived);
    enum Member { kField, kProperty };
    struct Case {
        Member member;
        int32_t invokeType;
        const char* name;
        HalyardValue set;
        std::string expected;  // what the get gives, as text
    } cases[] = {
        {kField, 0, "Count", I32(-12), "Int32 -12"},
        {kField, 0, "Ratio", F64(0.25), "Double 0.25"},
        {kField, 0, "Ratio", I32(3), "Double 3"},  // widened
        {kField, 0, "Flag", Bool(true), "Boolean 1"},
        {kField, 0, "Label", Str("héllo"), "String héllo"},
        {kField, 0, "Label", Str(nullptr), "Empty"},
        {kField, 0, "Wide", I32(-5), "Int64 -5"},
        {kField, 0, "Small", I32(200), "Object 200"},
        {kField, 0, "Letter", Str("z"), "Object z"},
        {kField, 0, "Letter", I32(65), "Object A"},
        {kField, 0, "Single", F64(1.5), "Object 1.5"},
        {kField, 0, "Money", I32(12), "Object 12"},
        {kField, 0, "Colour", I32(2), "Object Green"},
        {kField, 0, "Maybe", I32(4), "Int32 4"},
        {kField, 0, "Maybe", Empty(), "Empty"},
        {kField, 0, "Anything", Str("any"), "String any"},
        {kField, 0, "Anything", F64(2), "Double 2"},
        {kField, 0, "Partner", Obj(other), "Object Capstan.Fixtures.DerivedTarget"},
        {kField, 0, "Partner", Obj(0), "Empty"},
        {kField, 1, "StaticCount", I32(31), "Int32 31"},
        {kField, 1, "StaticLabel", Str("static"), "String static"},
        {kProperty, 0, "Number", I32(8), "Int32 8"},
        {kProperty, 0, "Name", Str("named"), "String named"},
        {kProperty, 1, "StaticNumber", I32(-1), "Int32 -1"},
    };
    for (const Case& c : cases) {
        // The agent takes a writable pointer and the row is const, so the call works on a copy.
        HalyardValue v = c.set;
        // A static member is addressed by assembly and class with handle 0, an instance member by
        // its handle with both names null.
        int32_t target = c.invokeType == 0 ? object : 0;
        const char* asmName = c.invokeType == 1 ? target_asm() : nullptr;
        const char* cls = c.invokeType == 1 ? kTarget : nullptr;
        Outcome set = c.member == kField ? agent.GetSetField(c.invokeType, asmName, cls, target, c.name, &v, 0)
                                         : agent.InvokeProperty(c.invokeType, asmName, cls, target, c.name, &v,
                                                                nullptr, 0);
        ASSERT_TRUE(set.ok) << c.name << " " << c.expected << ": " << set;
        // Replaces the value just set, so the get has to write its own. Without this, a get that
        // did nothing would pass by reading back what was sent.
        v = I32(-1);
        Outcome get = c.member == kField ? agent.GetSetField(c.invokeType, asmName, cls, target, c.name, &v, 1)
                                         : agent.InvokeProperty(c.invokeType, asmName, cls, target, c.name, &v,
                                                                nullptr, 1);
        ASSERT_TRUE(get.ok) << c.name << ": " << get;
        std::string got;
        // There is no default branch: an unexpected kind leaves `got` empty, which matches no row.
        switch (v.kind) {
            case kEmpty: got = "Empty"; break;
            case kInt32: got = "Int32 " + std::to_string(v.u.i32); break;
            case kDouble: {
                std::string d = std::to_string(v.u.f64);
                // Strips the zeros that std::to_string adds: 0.25 comes as "0.250000" and becomes
                // "0.25", while 3 becomes "3." and then loses its point in the next line.
                d.erase(d.find_last_not_of('0') + 1);
                if (d.back() == '.') d.pop_back();
                got = "Double " + d;
                break;
            }
            case kBoolean: got = "Boolean " + std::to_string(v.u.i32); break;
            case kInt64: got = "Int64 " + std::to_string(v.u.i64); break;
            case kString: got = "String " + Agent::Take(v); break;
            case kObject:
                // Types without a kind of their own, such as the byte, char, decimal and enum
                // members, come back as object handles. They are compared by their ToString text,
                // so 65 stored in Letter reads as "A".
                got = "Object " + agent.Show(v.u.i32);
                free(v.u.i32);
                break;
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
    free(object);
    free(other);
}

// Each row tries one access and expects either a value or a code. Static and instance members do
// not stand in for each other: asking for Count as static, or StaticCount on an object, gives
// kMemberNotFound. A member that exists but cannot be used in the wanted direction gives
// kAccessDenied.
TEST_F(AgentCalls, ReadOnlyWriteOnlyAndMissingMembers) {
    // The 4 given here is what the Summary row reads back as ":4".
    int32_t object = agent.New(kTarget, {I32(4)});
    enum Member { kField, kProperty };
    struct Case {
        Member member;
        int32_t invokeType;
        const char* name;
        int32_t get;
        int32_t code;          // 0: succeeds
        std::string expected;  // a successful get's value as text
    } cases[] = {
        {kField, 0, "Fixed", 1, 0, "7"},
        {kField, 0, "Fixed", 0, kAccessDenied, ""},
        {kField, 1, "Answer", 1, 0, "42"},  // a constant
        {kField, 1, "Answer", 0, kAccessDenied, ""},
        {kField, 1, "StaticFixed", 1, 0, "fixed"},
        {kField, 1, "StaticFixed", 0, kAccessDenied, ""},
        {kField, 0, "NoSuchField", 1, kMemberNotFound, ""},
        {kField, 1, "Count", 1, kMemberNotFound, ""},      // an instance field
        {kField, 0, "StaticCount", 1, kMemberNotFound, ""},  // a static field
        {kProperty, 0, "Summary", 1, 0, ":4"},
        {kProperty, 0, "Summary", 0, kAccessDenied, ""},
        {kProperty, 0, "Sink", 1, kAccessDenied, ""},
        {kProperty, 0, "Guarded", 1, 0, "0"},
        {kProperty, 0, "Guarded", 0, kAccessDenied, ""},  // its setter is private
        {kProperty, 1, "Version", 1, 0, "1.0"},
        {kProperty, 1, "Version", 0, kAccessDenied, ""},
        {kProperty, 0, "Item", 1, kMemberNotFound, ""},  // the indexer
        {kProperty, 0, "NoSuchProperty", 1, kMemberNotFound, ""},
    };
    for (const Case& c : cases) {
        // Serves as the value to store or as the buffer to read into, depending on the row.
        // StaticFixed holds text, yet storing this number gives kAccessDenied, so the access check
        // comes before conversion.
        HalyardValue v = I32(5);
        int32_t target = c.invokeType == 0 ? object : 0;
        const char* asmName = c.invokeType == 1 ? target_asm() : nullptr;
        const char* cls = c.invokeType == 1 ? kTarget : nullptr;
        Outcome o = c.member == kField
                        ? agent.GetSetField(c.invokeType, asmName, cls, target, c.name, &v, c.get)
                        : agent.InvokeProperty(c.invokeType, asmName, cls, target, c.name, &v, nullptr, c.get);
        EXPECT_EQ(o.code, c.code) << c.name << " get=" << c.get << ": " << o;
        // Only a successful get leaves a value to compare. The rows of this kind give numbers or
        // text, so no handle has to be freed here.
        if (c.code == 0 && c.get) {
            std::string got = v.kind == kInt32 ? std::to_string(v.u.i32) : Agent::Take(v);
            EXPECT_EQ(got, c.expected) << c.name;
        }
    }

    // The write-only property did take its value.
    HalyardValue v = I32(99);
    ASSERT_TRUE(agent.InvokeProperty(0, nullptr, nullptr, object, "Sink", &v, nullptr, 0).ok);
    // Sink cannot be read, but its setter stores into Count, which had been 4 until now.
    EXPECT_EQ(agent.Field(object, "Count").u.i32, 99);

    // Bad values and arguments of the member operations.
    struct Bad {
        // These values fail in the conversion to the member's type. Small takes 0 to 255, so 256
        // and -1 are both refused. 1.0 is refused for an int although it is whole, and 1e300 is
        // beyond the range of a float. An enum takes its number but not its name.
        const char* name;
        HalyardValue value;
        int32_t code;
    } bad[] = {
        {"Count", Str("12"), kConversionFailed},
        {"Count", F64(1.0), kConversionFailed},
        {"Count", Empty(), kConversionFailed},
        {"Small", I32(256), kConversionFailed},
        {"Small", I32(-1), kConversionFailed},
        {"Letter", Str("two"), kConversionFailed},
        {"Colour", Str("Green"), kConversionFailed},
        {"Partner", Obj(object + 100000), kInvalidHandle},
        {"Partner", Str("not an object"), kConversionFailed},
        {"Single", F64(1e300), kConversionFailed},
    };
    for (const Bad& b : bad) {
        HalyardValue value = b.value;
        Outcome o = agent.GetSetField(0, nullptr, nullptr, object, b.name, &value, 0);
        EXPECT_EQ(o.code, b.code) << b.name << ": " << o;
    }
    // With no value pointer there is nowhere to put the result, so even a valid object and field
    // give kBadArgument.
    EXPECT_EQ(agent.GetSetField(0, nullptr, nullptr, object, "Count", nullptr, 1).code, kBadArgument);
    EXPECT_EQ(agent.InvokeProperty(0, nullptr, nullptr, object, "Number", nullptr, nullptr, 1).code, kBadArgument);
    EXPECT_EQ(agent.GetSetField(0, nullptr, nullptr, object, nullptr, &v, 1).code, kBadArgument);
    // Handle 0 stands for null when passed as a value, but as the target of an instance access it
    // is invalid.
    EXPECT_EQ(agent.GetSetField(0, nullptr, nullptr, 0, "Count", &v, 1).code, kInvalidHandle);
    // Only 0 and 1 are valid invoke types, for fields just as for methods.
    EXPECT_EQ(agent.GetSetField(3, nullptr, nullptr, object, "Count", &v, 1).code, kBadArgument);
    EXPECT_EQ(agent.InvokeProperty(1, target_asm(), "Capstan.Fixtures.Missing", 0, "X", &v, nullptr, 1).code,
              kTypeNotFound);

    // The property type name chooses when it matches and is ignored when it does not.
    for (const char* type : {"System.Int32", "int", "System.Guid"}) {
        v = I32(-1);
        ASSERT_TRUE(agent.InvokeProperty(0, nullptr, nullptr, object, "Number", &v, type, 1).ok) << type;
        EXPECT_EQ(v.kind, kInt32);
    }
    free(object);
}

// Widen takes six parameters of different types and joins them with bars, so one call checks six
// conversions. Int32 widens to long, double, float and decimal, and fits a byte or char only
// within range: 97 becomes "a", while 300 and -1 are refused. A double is accepted for float and
// decimal but not for long, even when it is whole.
TEST_F(AgentCalls, ArgumentsConvertToTheParameterTypes) {
    struct Case {
        const char* method;
        std::vector<const char*> types;
        std::vector<HalyardValue> args;
        // 0 stands for success, since Outcome keeps its default code then; `expected` is not
        // looked at for other codes.
        int32_t code;
        std::string expected;
    } cases[] = {
        {"Widen", {"long", "double", "byte", "char", "float", "decimal"},
         {I32(7), I32(8), I32(9), Str("z"), I32(10), I32(11)}, 0, "7|8|9|z|10|11"},
        {"Widen", {"long", "double", "byte", "char", "float", "decimal"},
         {I32(7), I32(8), I32(9), I32(97), F64(10), F64(11)}, 0, "7|8|9|a|10|11"},
        {"Widen", {"long", "double", "byte", "char", "float", "decimal"},
         {I32(7), I32(8), I32(300), I32(97), I32(10), I32(11)}, kConversionFailed, ""},
        {"Widen", {"long", "double", "byte", "char", "float", "decimal"},
         {F64(7), I32(8), I32(9), I32(97), I32(10), I32(11)}, kConversionFailed, ""},
        {"Widen", {"long", "double", "byte", "char", "float", "decimal"},
         {I32(7), I32(8), I32(9), I32(-1), I32(10), I32(11)}, kConversionFailed, ""},
        {"Shades", {"Capstan.Fixtures.Shade", "Capstan.Fixtures.SmallShade"}, {I32(2), I32(200)}, 0, "Green|High"},
        {"Shades", {"Capstan.Fixtures.Shade", "Capstan.Fixtures.SmallShade"}, {I32(2), I32(300)}, kConversionFailed, ""},
        {"Optional", {"System.Nullable`1[[System.Int32, mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089]]"},
         {Empty()}, 0, "none"},
        // A constructed generic type also by its arguments' names alone, and only by them.
        {"Optional", {"System.Nullable`1[System.Int32]"}, {I32(4)}, 0, "4"},
        {"Optional", {"Nullable`1"}, {I32(5)}, 0, "5"},
        {"Optional", {"System.Nullable`1[System.Int64]"}, {I32(4)}, kNoMatchingOverload, ""},
        {"Optional", {"System.Nullable`1[Int32]"}, {I32(4)}, kNoMatchingOverload, ""},
        {"Optional", {nullptr}, {I32(3)}, 0, "3"},
        {"KindOf", {"object"}, {I32(1)}, 0, "System.Int32:1"},
        {"KindOf", {"object"}, {Bool(false)}, 0, "System.Boolean:False"},
        {"KindOf", {"object"}, {Str("t")}, 0, "System.String:t"},
        {"KindOf", {"object"}, {Empty()}, 0, "null"},
        {"KindOf", {"object"}, {Obj(0)}, 0, "null"},
        {"Not", {"bool"}, {I32(1)}, kConversionFailed, ""},  // no Int32 for a Boolean
        {"Echo", {"string"}, {I32(1)}, kConversionFailed, ""},
    };
    for (const Case& c : cases) {
        std::vector<HalyardValue> out;
        Outcome o = agent.Static(kTarget, c.method, c.types, c.args, &out);
        EXPECT_EQ(o.code, c.code) << c.method << " " << c.expected << ": " << o;
        // Both conditions are needed: the result slot holds text only if the call was meant to
        // succeed and did.
        if (c.code == 0 && o.ok) {
            EXPECT_EQ(Agent::Take(out[0]), c.expected);
        }
    }
}

// Checks which kind each return type is given. An empty string stays kString while a null string
// becomes kEmpty, so the host can tell them apart. MakeLong turns 3 into 30000000000, which needs
// more than 32 bits, and an enum result is handed out as an object handle.
TEST_F(AgentCalls, ResultsOfEveryKind) {
    struct Case {
        const char* method;
        // Null means the method has no parameters, and `arg` is then ignored.
        const char* type;
        HalyardValue arg;
        int32_t kind;
        std::string expected;  // as text; objects by their conversion to String or Int32
    } cases[] = {
        {"Echo", "string", Str("héllo wörld"), kString, "héllo wörld"},
        {"Echo", "string", Str(""), kString, ""},
        {"Echo", "string", Str(nullptr), kEmpty, ""},
        {"Not", "bool", Bool(true), kBoolean, "0"},
        {"Not", "bool", Bool(false), kBoolean, "1"},
        {"Half", "double", I32(5), kDouble, "2.5"},
        {"MakeLong", "int", I32(3), kInt64, "30000000000"},
        {"MakeShade", "int", I32(4), kObject, "Blue"},
        {"Nothing", nullptr, Empty(), kEmpty, ""},
        {"Void", nullptr, Empty(), kEmpty, ""},
    };
    for (const Case& c : cases) {
        std::vector<HalyardValue> out;
        std::vector<const char*> types;
        std::vector<HalyardValue> args;
        // For Nothing and Void both vectors stay empty, so Static passes null pointers and a count
        // of 0, and `out` has just the result slot.
        if (c.type) {
            types.push_back(c.type);
            args.push_back(c.arg);
        }
        ASSERT_TRUE(agent.Static(kTarget, c.method, types, args, &out).ok) << c.method;
        // Asserted first because the switch below goes by the expected kind and would otherwise
        // read the wrong union member.
        ASSERT_EQ(out[0].kind, c.kind) << c.method;
        std::string got;
        // kEmpty has no branch on purpose of the table: `got` stays empty, which is what those
        // rows expect.
        switch (c.kind) {
            case kString: got = Agent::Take(out[0]); break;
            case kBoolean: got = std::to_string(out[0].u.i32); break;
            // 2.5 is printed as "2.500000", and three characters are enough for the comparison.
            case kDouble: got = std::to_string(out[0].u.f64).substr(0, 3); break;
            case kInt64: got = std::to_string(out[0].u.i64); break;
            case kObject:
                got = agent.Show(out[0].u.i32);
                free(out[0].u.i32);
                break;
        }
        EXPECT_EQ(got, c.expected) << c.method;
        // Static filled this member with 0 before the call, and the agent has to leave it at 0 or
        // write 0 for each kind it returns.
        EXPECT_EQ(out[0].reserved, 0);
    }
}

}  // namespace
