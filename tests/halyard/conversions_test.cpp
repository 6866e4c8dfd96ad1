// Host data to .NET objects and back (ConvertToTrelType, ConvertToVelkType), down-cast
// checks, the handle table, and the error object's codes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent.h"
#include "platform/mono/call.h"
#include "platform/dotnet/thread_scope.h"

namespace {

using namespace agenttest;
using namespace capstan::dotnet;

// Passes raw host values through the agent's conversion calls and reads the results back, by their
// .NET type name and value or as host data again, next to the error code expected of each refused
// input. The tests share one local agent and its handle table, so each test must close the handles
// it opens: the count taken before the test is compared with the count after it. Result variables
// are often preset to values such as -1, so that a missing or unwanted write shows. The last test
// leaves the fixture aside and calls the error object's methods through Mono directly.
class AgentData : public ::testing::Test {
protected:
    const Agent& agent = LocalAgent();
    // Initialised from agent, so it has to stay declared after it; members are set up in
    // declaration order.
    int32_t live_before = agent.LiveHandles();
    // The comparison is exact, so a test that stops early at a failed ASSERT may report its
    // unreleased handles here as a second failure.
    void TearDown() override { EXPECT_EQ(agent.LiveHandles(), live_before) << "handles left behind"; }
    // Inside the tests this name hides the C library's free, which is why texts are released with
    // std::free. A handle that is already closed makes the expectation fail.
    void free(int32_t h) { EXPECT_TRUE(agent.FreeInstance(h).ok) << h; }

    // A host value of `kind` converted in, with an optional .NET type name.
    Outcome to_trel(int16_t kind, const void* data, const char* type, int32_t* handle) const {
        const int16_t td[] = {kind, 0};
        return agent.ConvertToTrelType(data, td, type, handle);
    }
};

// The .NET object a conversion made, as "Type:value" (the fixture's KindOf).
std::string kind_of(const Agent& agent, int32_t handle) {
    std::vector<HalyardValue> out;
    Outcome o = agent.Static(kTarget, "KindOf", {"object"}, {Obj(handle)}, &out);
    // A failed call gives its code in angle brackets, which matches no expected "Type:value" text,
    // so the code shows in the mismatch and out[0] is not read.
    return o.ok ? Agent::Take(out[0]) : "<" + std::to_string(o.code) + ">";
}

TEST_F(AgentData, HostValuesBecomeObjectsOfTheirNaturalOrNamedType) {
    int32_t i = -42;
    double d = 2.5;
    int32_t b = 1;
    // For kString the data argument is the address of this pointer, not the address of the
    // characters.
    const char* text = "héllo";
    // 300 is 0x12C, the code point of Ĭ. A conversion that kept only the low byte would give 0x2C,
    // a comma.
    int32_t big = 300;
    int32_t shade = 2;
    struct Case {
        int16_t kind;
        const void* data;
        const char* type;
        std::string expected;  // KindOf of the result
    } cases[] = {
        {kInt32, &i, nullptr, "System.Int32:-42"},
        {kInt32, &i, "System.Int64", "System.Int64:-42"},
        {kInt32, &i, "long", "System.Int64:-42"},
        {kInt32, &i, "System.Double", "System.Double:-42"},
        {kInt32, &i, "System.Int16", "System.Int16:-42"},
        {kInt32, &i, "System.Object", "System.Int32:-42"},
        {kInt32, &shade, "Capstan.Fixtures.Shade", "Capstan.Fixtures.Shade:Green"},
        {kInt32, &shade, "Capstan.Fixtures.Shade, BridgeTarget", "Capstan.Fixtures.Shade:Green"},
        {kInt32, &big, "System.Char", "System.Char:Ĭ"},
        {kDouble, &d, nullptr, "System.Double:2.5"},
        {kDouble, &d, "System.Single", "System.Single:2.5"},
        {kDouble, &d, "decimal", "System.Decimal:2.5"},
        {kBoolean, &b, nullptr, "System.Boolean:True"},
        {kString, &text, nullptr, "System.String:héllo"},
        {kString, &text, "System.String", "System.String:héllo"},
        {kString, &text, "System.IComparable", "System.String:héllo"},
    };
    for (const Case& c : cases) {
        int32_t handle = -1;
        Outcome o = to_trel(c.kind, c.data, c.type, &handle);
        ASSERT_TRUE(o.ok) << c.expected << ": " << o;
        // Handles of objects are positive; 0 is kept for null, as the cases further down show.
        ASSERT_GT(handle, 0);
        EXPECT_EQ(kind_of(agent, handle), c.expected);
        free(handle);
    }

    // Null values become no object; an object handle becomes a new handle of it.
    const char* none = nullptr;
    int32_t handle = -1;
    ASSERT_TRUE(to_trel(kString, &none, nullptr, &handle).ok);
    EXPECT_EQ(handle, 0);
    int32_t zero = 0;
    ASSERT_TRUE(to_trel(kObject, &zero, "Capstan.Fixtures.BridgeTarget", &handle).ok);
    EXPECT_EQ(handle, 0);
    int32_t object = agent.New(kDerived, {I32(5)});
    // The cast gives the list one element type; with a bare nullptr beside the strings the loop's
    // type could not be deduced.
    for (const char* type : {static_cast<const char*>(nullptr), kTarget, "Capstan.Fixtures.IDescribed"}) {
        ASSERT_TRUE(to_trel(kObject, &object, type, &handle).ok) << (type ? type : "null");
        // The new handle is separate from the original, so closing it on each pass leaves object
        // usable for the next one and for its own release at the end.
        EXPECT_NE(handle, object);
        EXPECT_EQ(agent.Field(handle, "Count").u.i32, 5);
        free(handle);
    }
    free(object);
}

// Conversions neither parse nor narrow by wrapping: the text "12" is no Int32, and 300 does not
// fit a Byte, which ends at 255. An unknown type and an unknown assembly have different codes, the
// latter when the name after the comma cannot be resolved.
TEST_F(AgentData, HostValuesThatCannotBecomeTheNamedType) {
    int32_t i = 300;
    // Not a number, which System.Decimal cannot represent.
    double nan = 0.0 / 0.0;
    const char* text = "12";
    // The byte 0xFF occurs nowhere in valid UTF-8, so the text itself is refused as an argument
    // before any question of conversion.
    const char* bad = "\xff";
    int32_t object = agent.New(kTarget);
    int32_t dead = 987654;
    struct Case {
        int16_t kind;
        const void* data;
        const char* type;
        // When false, the call gets a null pointer for the result handle.
        bool with_result;
        int32_t code;
    } cases[] = {
        {kInt32, &i, "System.Byte", true, kConversionFailed},
        {kInt32, &i, "System.Boolean", true, kConversionFailed},
        {kString, &text, "System.Int32", true, kConversionFailed},
        {kDouble, &nan, "System.Decimal", true, kConversionFailed},
        {kObject, &object, "System.String", true, kConversionFailed},
        {kObject, &object, kDerived, true, kConversionFailed},  // an up-cast only
        {kObject, &dead, nullptr, true, kInvalidHandle},
        {kString, &bad, nullptr, true, kBadArgument},
        {kInt32, &i, "No.Such.Type", true, kTypeNotFound},
        {kInt32, &i, "No.Such.Type, NoSuchAssembly", true, kAssemblyNotLoaded},
        {0, &i, nullptr, true, kBadArgument},
        {8, &i, nullptr, true, kBadArgument},
        {kInt32, nullptr, nullptr, true, kBadArgument},
        {kInt32, &i, nullptr, false, kBadArgument},
    };
    for (const Case& c : cases) {
        // Still -1 after each refusal: the result is not written when the conversion fails.
        int32_t handle = -1;
        Outcome o = to_trel(c.kind, c.data, c.type, c.with_result ? &handle : nullptr);
        EXPECT_EQ(o.code, c.code) << (c.type ? c.type : "null") << " kind " << c.kind << ": " << o;
        EXPECT_EQ(handle, -1);
    }
    EXPECT_EQ(agent.ConvertToTrelType(&i, nullptr, nullptr, nullptr).code, kBadArgument);
    free(object);
}

// Objects out to each kind: what the host receives, or the failure.
TEST_F(AgentData, ObjectsBecomeHostValuesOfTheKindAsked) {
    // The value to convert in first. Only the one of i, d and text that the kind selects is read;
    // type optionally names the .NET type to make of it.
    struct Source {
        int16_t kind;
        int32_t i;
        double d;
        const char* text;
        const char* type;
    };
    // The second step: the kind asked for on the way out, the code expected, and the result
    // printed as text. For failures expected is only a label.
    struct Case {
        Source from;
        int16_t to;
        int32_t code;
        std::string expected;
    };
    // Fixture types qualified by the assembly's file: found whether or not loaded yet.
    const std::string shade = std::string("Capstan.Fixtures.Shade, ") + target_asm();
    // The cases keep pointers into shade and small, so both strings must outlive the loop and stay
    // unchanged.
    const std::string small = std::string("Capstan.Fixtures.SmallShade, ") + target_asm();
    // Integers, enums and Char come out as Int32, and integers also widen to Double. The other
    // direction is refused: 0.5 does not become an Int32, a Boolean is no number, and numbers and
    // text are not turned into each other. A Char serves both as a number (65) and as text (120
    // gives "x").
    const Case cases[] = {
        {{kInt32, 7, 0, nullptr, nullptr}, kInt32, 0, "7"},
        {{kInt32, 7, 0, nullptr, "System.Int64"}, kInt32, 0, "7"},
        {{kInt32, 7, 0, nullptr, "System.Byte"}, kInt32, 0, "7"},
        {{kInt32, 2, 0, nullptr, shade.c_str()}, kInt32, 0, "2"},
        {{kInt32, 200, 0, nullptr, small.c_str()}, kInt32, 0, "200"},
        {{kInt32, 65, 0, nullptr, "System.Char"}, kInt32, 0, "65"},
        {{kInt32, 7, 0, nullptr, nullptr}, kDouble, 0, "7.000000"},
        {{kInt32, 7, 0, nullptr, "System.Int64"}, kDouble, 0, "7.000000"},
        {{kDouble, 0, 0.25, nullptr, nullptr}, kDouble, 0, "0.250000"},
        {{kDouble, 0, 0.25, nullptr, "System.Single"}, kDouble, 0, "0.250000"},
        {{kDouble, 0, 0.25, nullptr, "System.Decimal"}, kDouble, 0, "0.250000"},
        {{kBoolean, 1, 0, nullptr, nullptr}, kBoolean, 0, "1"},
        {{kBoolean, 0, 0, nullptr, nullptr}, kBoolean, 0, "0"},
        {{kString, 0, 0, "wörd", nullptr}, kString, 0, "wörd"},
        {{kString, 0, 0, "", nullptr}, kString, 0, ""},
        {{kInt32, 120, 0, nullptr, "System.Char"}, kString, 0, "x"},
        {{kDouble, 0, 0.5, nullptr, nullptr}, kInt32, kConversionFailed, ""},
        {{kBoolean, 1, 0, nullptr, nullptr}, kInt32, kConversionFailed, ""},
        {{kString, 0, 0, "12", nullptr}, kInt32, kConversionFailed, ""},
        {{kInt32, 1, 0, nullptr, nullptr}, kBoolean, kConversionFailed, ""},
        {{kInt32, 1, 0, nullptr, nullptr}, kString, kConversionFailed, ""},
        {{kString, 0, 0, "1.5", nullptr}, kDouble, kConversionFailed, ""},
        {{kInt32, 1, 0, nullptr, nullptr}, 0, kBadArgument, ""},
        {{kInt32, 1, 0, nullptr, nullptr}, 9, kBadArgument, ""},
    };
    for (const Case& c : cases) {
        int32_t handle = 0;
        // Picks the address of the member that matches the kind. Int32 and Boolean share the
        // int32_t; for text it is the address of the pointer.
        const void* data = c.from.kind == kDouble   ? static_cast<const void*>(&c.from.d)
                           : c.from.kind == kString ? static_cast<const void*>(&c.from.text)
                                                    : static_cast<const void*>(&c.from.i);
        ASSERT_TRUE(to_trel(c.from.kind, data, c.from.type, &handle).ok) << c.expected;
        const int16_t td[] = {c.to};
        union {
            int32_t i;
            double d;
            char* text;
        } out;
        // Fills the buffer with a pattern so that stale zeros cannot pass for a result. A Boolean
        // false written as a single byte, for instance, would leave 0xABABAB00 in out.i instead of
        // 0.
        std::memset(&out, 0xAB, sizeof out);
        // The final 0 keeps the handle open whether or not the conversion succeeds, so the loop
        // can close it itself at the end of each pass.
        Outcome o = agent.ConvertToVelkType(&handle, &out, td, 0);
        EXPECT_EQ(o.code, c.code) << c.expected << " to kind " << c.to << ": " << o;
        if (o.ok) {
            std::string got;
            switch (c.to) {
                case kInt32: case kBoolean: got = std::to_string(out.i); break;
                // std::to_string prints six decimals, hence "7.000000" in the table. 0.25 is exact
                // in binary, so passing through Single or Decimal does not change the digits.
                case kDouble: got = std::to_string(out.d); break;
                // The text belongs to the caller, which copies it and then releases it.
                case kString: got = out.text; std::free(out.text); break;
            }
            EXPECT_EQ(got, c.expected);
        }
        free(handle);
    }
}

TEST_F(AgentData, LongValuesOutOfInt32RangeFailButFitADouble) {
    // Above the Int32 maximum of 2147483647 but far below 2^53, so a double holds it exactly and
    // the comparison with 1e10 needs no tolerance.
    int64_t wide = 10000000000;
    int32_t handle = 0;
    ASSERT_TRUE(to_trel(kInt64, &wide, nullptr, &handle).ok);
    const int16_t to_int[] = {kInt32};
    const int16_t to_double[] = {kDouble};
    int32_t i = -1;
    Outcome o = agent.ConvertToVelkType(&handle, &i, to_int, 0);
    EXPECT_EQ(o.code, kConversionFailed);
    // The message has to say why the conversion failed, since the code alone is the same as for a
    // wrong type.
    EXPECT_NE(o.text.find("range"), std::string::npos) << o.text;
    EXPECT_EQ(i, -1);  // nothing written
    double d = 0;
    ASSERT_TRUE(agent.ConvertToVelkType(&handle, &d, to_double, 0).ok);
    EXPECT_EQ(d, 1e10);
    free(handle);
}

// Handle 0 stands for null. Null has a counterpart as text (a null pointer) and as an object
// (handle 0), but none as an Int32, so that conversion fails instead of giving 0.
TEST_F(AgentData, NullObjectsAndObjectResults) {
    int32_t none = 0;
    const int16_t to_string[] = {kString};
    const int16_t to_object[] = {kObject};
    const int16_t to_int[] = {kInt32};
    // A non-null marker that is never dereferenced; finding nullptr afterwards proves that the
    // call wrote the result.
    char* text = reinterpret_cast<char*>(0x1);
    ASSERT_TRUE(agent.ConvertToVelkType(&none, &text, to_string, 0).ok);
    EXPECT_EQ(text, nullptr);
    int32_t handle = -1;
    ASSERT_TRUE(agent.ConvertToVelkType(&none, &handle, to_object, 0).ok);
    EXPECT_EQ(handle, 0);
    int32_t i = -1;
    EXPECT_EQ(agent.ConvertToVelkType(&none, &i, to_int, 0).code, kConversionFailed);

    int32_t object = agent.New(kTarget, {I32(3)});
    ASSERT_TRUE(agent.ConvertToVelkType(&object, &handle, to_object, 0).ok);
    // Asking for an object gives a second handle to the same object, and each of the two needs its
    // own release.
    EXPECT_NE(handle, object);
    EXPECT_EQ(agent.Field(handle, "Count").u.i32, 3);
    EXPECT_EQ(agent.ConvertToVelkType(&object, &i, to_int, 0).code, kConversionFailed);
    free(handle);

    int32_t dead = 55555;
    EXPECT_EQ(agent.ConvertToVelkType(&dead, &i, to_int, 0).code, kInvalidHandle);
    // This call and the next two each leave out one required pointer, with the others valid, so
    // each check is exercised alone.
    EXPECT_EQ(agent.ConvertToVelkType(nullptr, &i, to_int, 0).code, kBadArgument);
    EXPECT_EQ(agent.ConvertToVelkType(&object, nullptr, to_int, 0).code, kBadArgument);
    EXPECT_EQ(agent.ConvertToVelkType(&object, &i, nullptr, 0).code, kBadArgument);
    free(object);
}

// bFreeData releases the object's handle after the conversion, also when it failed;
// the clean-up flag is accepted and has no effect.
TEST_F(AgentData, FreeDataClosesTheHandleAfterwards) {
    const int16_t to_int[] = {kInt32};
    const int16_t to_string[] = {kString};
    // Both values of the clean-up flag go through the same steps and must give the same results.
    for (int32_t cleanup : {0, 1}) {
        int32_t v = 12;
        int32_t handle = 0;
        ASSERT_TRUE(to_trel(kInt32, &v, nullptr, &handle).ok);
        int32_t got = 0;
        ASSERT_TRUE(agent.ConvertToVelkType(&handle, &got, to_int, 1, cleanup).ok);
        EXPECT_EQ(got, 12);
        EXPECT_EQ(agent.FreeInstance(handle).code, kInvalidHandle);  // already closed

        ASSERT_TRUE(to_trel(kInt32, &v, nullptr, &handle).ok);
        char* text = nullptr;
        // The boxed 12 does not convert to text, yet the handle is gone afterwards. A caller that
        // passes the free flag must not close the handle again, even after a failure.
        EXPECT_EQ(agent.ConvertToVelkType(&handle, &text, to_string, 1, cleanup).code, kConversionFailed);
        EXPECT_EQ(agent.FreeInstance(handle).code, kInvalidHandle);

        ASSERT_TRUE(to_trel(kInt32, &v, nullptr, &handle).ok);
        ASSERT_TRUE(agent.ConvertToVelkType(&handle, &got, to_int, 0, cleanup).ok);
        free(handle);  // kept without the flag
    }
}

// Converts each value in and out again with the free flag set, so the intermediate handle needs no
// release here.
TEST_F(AgentData, EveryKindRoundTrips) {
    // The largest Int32, which must not be taken for out of range.
    int32_t i = 2147483647;
    // Far below the smallest magnitude a float can hold; a detour through Single would turn it
    // into zero.
    double d = -1.0e-300;
    int32_t b = 1;
    const char* text = "ünïcode ✓";
    int32_t object = agent.New(kTarget, {I32(9)});
    struct Case {
        int16_t kind;
        const void* data;
    } cases[] = {{kInt32, &i}, {kDouble, &d}, {kBoolean, &b}, {kString, &text}, {kObject, &object}};
    for (const Case& c : cases) {
        int32_t handle = 0;
        ASSERT_TRUE(to_trel(c.kind, c.data, nullptr, &handle).ok) << c.kind;
        const int16_t td[] = {c.kind};
        union {
            int32_t i;
            double d;
            char* text;
        } out;
        ASSERT_TRUE(agent.ConvertToVelkType(&handle, &out, td, 1).ok) << c.kind;
        switch (c.kind) {
            case kInt32: EXPECT_EQ(out.i, i); break;
            case kDouble: EXPECT_EQ(out.d, d); break;
            case kBoolean: EXPECT_EQ(out.i, 1); break;
            case kString: EXPECT_STREQ(out.text, text); std::free(out.text); break;
            case kObject:
                // For kObject the union's integer is a new handle, still open after the
                // intermediate one was closed, so it is released on its own.
                EXPECT_EQ(agent.Field(out.i, "Count").u.i32, 9);
                free(out.i);
                break;
        }
    }
    free(object);
}

// A type that does not match is a successful call with the answer 0; only a bad handle, a missing
// argument or an unresolved type or assembly is an error. The test is one of identity, not
// convertibility: a boxed Int32 is a System.ValueType and a System.IComparable but not a
// System.Int64.
TEST_F(AgentData, DownCastsUseTheRunTimesOwnTest) {
    int32_t base = agent.New(kTarget);
    int32_t derived = agent.New(kDerived);
    int32_t number = 0;
    int32_t v = 3;
    ASSERT_TRUE(to_trel(kInt32, &v, nullptr, &number).ok);
    struct Case {
        int32_t object;
        // Either the assembly's file, its simple name, or null to search the loaded assemblies.
        const char* asmName;
        const char* type;
        int32_t expected;
    } cases[] = {
        {base, target_asm(), kTarget, 1},
        {base, target_asm(), kDerived, 0},
        {derived, target_asm(), kDerived, 1},
        {derived, target_asm(), kTarget, 1},
        {derived, target_asm(), "Capstan.Fixtures.IDescribed", 1},
        {derived, "BridgeTarget", "DerivedTarget", 1},  // a simple name, in the assembly named
        {derived, nullptr, kTarget, 1},                 // among the loaded assemblies
        {derived, nullptr, "System.Object", 1},
        {derived, nullptr, "object", 1},
        {derived, nullptr, "System.String", 0},
        {derived, nullptr, "System.MarshalByRefObject", 0},
        {number, nullptr, "System.Int32", 1},
        {number, nullptr, "System.IComparable", 1},
        {number, nullptr, "System.ValueType", 1},
        {number, nullptr, "System.Int64", 0},
        {0, nullptr, kTarget, 0},  // null is no instance of anything
    };
    for (const Case& c : cases) {
        int32_t ok = -1;
        Outcome o = agent.IsDownCastOK(c.object, c.asmName, c.type, &ok);
        ASSERT_TRUE(o.ok) << c.type << ": " << o;
        EXPECT_EQ(ok, c.expected) << c.type << " for " << c.object;
    }

    struct Bad {
        int32_t object;
        const char* asmName;
        const char* type;
        bool with_result;
        int32_t code;
    } bad[] = {
        {derived, target_asm(), "Capstan.Fixtures.Nothing", true, kTypeNotFound},
        {derived, nullptr, "Nothing.Anywhere", true, kTypeNotFound},
        {derived, "/no/such.dll", kTarget, true, kAssemblyNotLoaded},
        {derived, nullptr, nullptr, true, kBadArgument},
        {derived, nullptr, kTarget, false, kBadArgument},
        {123456, nullptr, kTarget, true, kInvalidHandle},
    };
    for (const Bad& c : bad) {
        // Stays -1 on an error, so a caller cannot mistake a failed lookup for the answer 0.
        int32_t ok = -1;
        Outcome o = agent.IsDownCastOK(c.object, c.asmName, c.type, c.with_result ? &ok : nullptr);
        EXPECT_EQ(o.code, c.code) << (c.type ? c.type : "null") << ": " << o;
        EXPECT_EQ(ok, -1);
    }
    free(base);
    free(derived);
    free(number);
}

TEST_F(AgentData, HandlesAreNeverReusedWhileLiveAndFreedOnce) {
    std::vector<int32_t> handles;
    for (int n = 0; n < 20; ++n) {
        // The value equals the index, so handles[2] must later still read as 2.
        int32_t v = n;
        int32_t h = 0;
        ASSERT_TRUE(to_trel(kInt32, &v, nullptr, &h).ok);
        ASSERT_GT(h, 0);
        handles.push_back(h);
    }
    // Free every other one and make more: no new handle equals a live one.
    std::set<int32_t> live;
    // Odd positions are closed and even ones kept: 10 of the 20 stay live, and the 20 made next
    // bring the set to 30.
    for (size_t k = 0; k < handles.size(); ++k) {
        if (k % 2) {
            free(handles[k]);
        } else {
            live.insert(handles[k]);
        }
    }
    for (int n = 0; n < 20; ++n) {
        int32_t v = 100 + n;
        int32_t h = 0;
        ASSERT_TRUE(to_trel(kInt32, &v, nullptr, &h).ok);
        // insert reports false when the set already holds the number. A number freed above may
        // come back; only a clash with a live one fails.
        EXPECT_TRUE(live.insert(h).second) << h << " handed out twice";
    }
    // Each live handle still stands for its own value.
    EXPECT_EQ(agent.Int(handles[0]), 0);
    EXPECT_EQ(agent.Int(handles[2]), 2);
    for (int32_t h : live) free(h);

    // Every handle made above is closed by now, so handles[1] is dead even if its number was
    // reissued in between. handles[0] was closed by the loop just before, which makes this its
    // second release.
    struct Case {
        int32_t handle;
        const char* what;
    } bad[] = {{handles[1], "freed"}, {handles[0], "freed twice"}, {0, "none"}, {-3, "negative"},
               {2000000000, "never issued"}};
    for (const Case& c : bad) {
        Outcome o = agent.FreeInstance(c.handle);
        EXPECT_EQ(o.code, kInvalidHandle) << c.what;
        EXPECT_NE(o.text.find("handle"), std::string::npos) << o.text;
        std::vector<HalyardValue> out;
        // A method call on a dead handle has to be refused with the same code as a release.
        EXPECT_EQ(agent.Call(c.handle, "ToString", {}, {}, &out).code, kInvalidHandle) << c.what;
    }
}

TEST_F(AgentData, HandlesFromManyThreadsAreDistinct) {
    constexpr int kThreads = 8, kEach = 200;
    // Sized before the threads start: each thread appends only to its own inner vector, so no lock
    // is needed and the outer one never reallocates.
    std::vector<std::vector<int32_t>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop variable changes while the threads run.
        threads.emplace_back([&, t] {
            for (int n = 0; n < kEach; ++n) {
                int32_t v = t * kEach + n;
                int32_t h = 0;
                // A failure is only left out of the list; the size check after the join reports it
                // from the main thread.
                if (to_trel(kInt32, &v, nullptr, &h).ok) made[t].push_back(h);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    std::set<int32_t> all;
    for (int t = 0; t < kThreads; ++t) {
        // Must hold before the loop below indexes the list. With all 200 present, entry n of
        // thread t holds t * 200 + n, for example 605 for t = 3 and n = 5.
        ASSERT_EQ(made[t].size(), static_cast<size_t>(kEach));
        for (int n = 0; n < kEach; ++n) {
            EXPECT_TRUE(all.insert(made[t][n]).second);
            EXPECT_EQ(agent.Int(made[t][n]), t * kEach + n);
        }
    }
    for (int32_t h : all) free(h);
}

// Texts the agent writes go to the host's heap: free() releases them.
TEST_F(AgentData, TextResultsAreHostHeapCopies) {
    const char* text = "copied";
    int32_t handle = 0;
    ASSERT_TRUE(to_trel(kString, &text, nullptr, &handle).ok);
    const int16_t td[] = {kString};
    char* first = nullptr;
    char* second = nullptr;
    // Converted twice from one object: the first call keeps the handle, the second closes it.
    // Different addresses, and a write to one that the other does not show, prove the copies
    // independent.
    ASSERT_TRUE(agent.ConvertToVelkType(&handle, &first, td, 0).ok);
    ASSERT_TRUE(agent.ConvertToVelkType(&handle, &second, td, 1).ok);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    EXPECT_NE(first, text);
    EXPECT_STREQ(first, "copied");
    first[0] = 'C';  // the host's own copy
    EXPECT_STREQ(second, "copied");
    std::free(first);
    std::free(second);
}

// Name lookups must never go through the run time's printing path.
TEST_F(AgentData, TypeLookupsWriteNothingToStandardOutput) {
    // Empties the stdio buffer while descriptor 1 still points at the real output; otherwise
    // earlier test output could land in the file and be counted.
    std::fflush(stdout);
    // A writable array, because mkstemp replaces the six X characters in place.
    char path[] = "/tmp/halyard-stdout-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    int saved = dup(1);
    // From here until descriptor 1 is restored no test macro is used: a failure message would go
    // into the file, and an early return would leave standard output redirected. The outcomes are
    // kept and checked afterwards.
    dup2(fd, 1);
    int32_t v = 1;
    int32_t ok = -1;
    int32_t handle = 0;
    int32_t object = agent.New(kTarget);
    Outcome a = to_trel(kInt32, &v, "System.Int64, mscorlib", &handle);
    Outcome b = agent.IsDownCastOK(object, nullptr, "Capstan.Fixtures.BridgeTarget, BridgeTarget", &ok);
    Outcome c = agent.IsDownCastOK(object, nullptr, "No.Such.Type, NoSuchAssembly", &ok);
    // The only comma lies inside the brackets and qualifies the type argument, so splitting the
    // name at the first comma would break it.
    Outcome d = agent.IsDownCastOK(object, nullptr, "System.Collections.Generic.List`1[[System.Int32, mscorlib]]", &ok);
    // Pushes out whatever the lookups left in the buffer while it still goes to the file, so that
    // buffered printing is caught too.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    char buffer[256] = {};
    // Reads from offset 0 explicitly: descriptor 1 shared its file position with fd, so a plain
    // read would start after the text written. One byte less than the buffer keeps the text
    // terminated.
    ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
    close(fd);
    unlink(path);
    EXPECT_EQ(n, 0) << buffer;
    EXPECT_TRUE(a.ok) << a;
    EXPECT_TRUE(b.ok) << b;
    EXPECT_EQ(c.code, kAssemblyNotLoaded);
    EXPECT_TRUE(d.ok) << d;  // a generic type with qualified arguments
    // The answer of the last lookup: the object is no List of Int32.
    EXPECT_EQ(ok, 0);
    free(handle);
    free(object);
}

// TrelErrorFromException: null for null, and a code by the exception's kind.
TEST(TrelError, CodesByExceptionKind) {
    MonoImage* halyard = halyard_image();
    ThreadScope scope;
    MonoClass* error = mono_class_from_name(halyard, "Halyard", "TrelError");
    MonoMethod* from = find_method(error, "TrelErrorFromException", 1);
    MonoMethod* code = find_method(error, "GetErrorCode", 0);
    MonoMethod* text = find_method(error, "GetErrorString", 0);
    // Makes an error object from the exception and reads its code and text. Returns false, leaving
    // both outputs alone, when the factory returns null.
    auto classify = [&](MonoObject* exception, int32_t* c, std::string* t) {
        void* args[] = {exception};
        Handle e = invoke(from, nullptr, args);
        // The code comes back boxed. It is copied out within this one statement, while the
        // temporary that holds the box still exists.
        if (!e) return false;
        *c = *static_cast<int32_t*>(mono_object_unbox(invoke(code, e.get(), nullptr).get()));
        *t = String(invoke(text, e.get(), nullptr)).ToUtf8();
        return true;
    };
    int32_t c = 0;
    std::string t;
    EXPECT_FALSE(classify(nullptr, &c, &t));

    struct Case {
        const char* ns;
        const char* name;
        int32_t code;
    } cases[] = {
        {"System", "ArgumentNullException", kBadArgument},
        {"System", "ArgumentOutOfRangeException", kBadArgument},
        {"System.IO", "FileNotFoundException", kAssemblyNotLoaded},
        {"System", "BadImageFormatException", kAssemblyNotLoaded},
        {"System", "TypeLoadException", kTypeNotFound},
        {"System", "MissingMethodException", kMemberNotFound},
        {"System", "MissingFieldException", kMemberNotFound},
        {"System.Reflection", "AmbiguousMatchException", kNoMatchingOverload},
        {"System", "InvalidCastException", kConversionFailed},
        {"System", "OverflowException", kConversionFailed},
        {"System", "FormatException", kConversionFailed},
        {"System.Runtime.Serialization", "SerializationException", kNotMarshalable},
        {"System.Runtime.Remoting", "RemotingException", kNotMarshalable},
        {"System", "AppDomainUnloadedException", kDomainUnloaded},
        {"System", "OutOfMemoryException", kOutOfMemory},
        {"System", "NullReferenceException", kUnexpected},
        {"System", "InvalidOperationException", kUnexpected},
    };
    for (const Case& k : cases) {
        MonoException* e = mono_exception_from_name_msg(mono_get_corlib(), k.ns, k.name, "the message");
        ASSERT_NE(e, nullptr) << k.name;
        ASSERT_TRUE(classify(reinterpret_cast<MonoObject*>(e), &c, &t)) << k.name;
        EXPECT_EQ(c, k.code) << k.name;
        // Where the code says little, the text carries the type as well, for example
        // "System.NullReferenceException: the message"; the other codes leave the message as it
        // was.
        if (k.code == kUnexpected)
            EXPECT_EQ(t, std::string(k.ns) + "." + k.name + ": the message");  // names its kind
        else
            EXPECT_EQ(t, "the message") << k.name;
    }

    // A member's own exception, wrapped by reflection: its message, not the wrapper's.
    MonoException* inner = mono_exception_from_name_msg(mono_get_corlib(), "System", "InvalidOperationException",
                                                        "the target's own words");
    MonoClass* tie = corlib_class("System.Reflection", "TargetInvocationException");
    // mono_object_new only allocates. The constructor invoked below stores the inner exception,
    // without which there would be nothing to unwrap.
    MonoObject* wrapped = mono_object_new(mono_domain_get(), tie);
    void* ctor_args[] = {inner};
    // Chosen by its full signature, since the class has more than one constructor.
    invoke(find_method(tie, ".ctor(System.Exception)"), wrapped, ctor_args);
    ASSERT_TRUE(classify(wrapped, &c, &t));
    // The wrapper decides the code: the same InvalidOperationException passed directly gives
    // kUnexpected and a text with its type name in front, as in the table above.
    EXPECT_EQ(c, kTargetThrew);
    EXPECT_EQ(t, "the target's own words");
}

}  // namespace
