// 64-bit integers and arrays as host values: arguments (one array, or a params
// parameter's elements one by one), results, fields and properties, the two
// conversions, the blocks the agent writes and their return through FreeArray, and the
// compiled calls answering as the general path does.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "agent.h"

namespace {

using namespace agenttest;

// Full name of the managed type the cases go to. It is also the default class of call(), so a case
// for kTarget has to pass its class explicitly.
constexpr const char* kValues = "Capstan.Fixtures.ValueTarget";
// 2^40 = 1099511627776: too large for Int32 and UInt32, yet held exactly by a Double. So a
// narrowing must fail with it, while Int64 and Double cases can expect the exact digits.
constexpr int64_t kBig = int64_t{1} << 40;

// A host array: its elements and the header that points at them. Kept in a deque, so
// that headers never move while a value points at them.
struct HostArray {
    // Zeroed at first, so the items pointer is null until a builder has stored the elements and
    // points the header at them.
    HalyardArray header{};
    std::vector<int32_t> i32;
    std::vector<int64_t> i64;
    std::vector<double> f64;
    std::vector<const char*> text;
};

// Builds array arguments whose storage lives as long as this object. A returned value merely
// points at a header in all_ and owns nothing, so it may be passed to many calls, but never to
// FreeArray with success.
class Arrays {
public:
    // Ints, Bools and Handles share the int32 storage and differ in elementKind alone. A Boolean
    // element is any int32, with non-zero meaning true: the 7 in the first test arrives as True. A
    // handle element of 0 is a null object.
    HalyardValue Ints(std::vector<int32_t> v) { return one(kInt32, std::move(v)); }
    HalyardValue Bools(std::vector<int32_t> v) { return one(kBoolean, std::move(v)); }
    HalyardValue Handles(std::vector<int32_t> v) { return one(kObject, std::move(v)); }
    HalyardValue Longs(std::vector<int64_t> v) {
        // The size must be read before the vector is moved from in the next statement, or the
        // count would no longer match the elements.
        HostArray& a = make(kInt64, v.size());
        a.i64 = std::move(v);
        // The address is taken after the move, from the vector that keeps the elements. An empty
        // array gets a null items pointer with count 0, which the agent has to accept as an empty
        // array, not as a null one.
        a.header.u.i64 = a.i64.empty() ? nullptr : a.i64.data();
        return Arr(&a.header);
    }
    HalyardValue Doubles(std::vector<double> v) {
        HostArray& a = make(kDouble, v.size());
        a.f64 = std::move(v);
        a.header.u.f64 = a.f64.empty() ? nullptr : a.f64.data();
        return Arr(&a.header);
    }
    // The pointers are stored, not the characters, so the texts must outlive the calls; the tests
    // pass string literals. A null pointer stands for a null string element.
    HalyardValue Texts(std::vector<const char*> v) {
        HostArray& a = make(kString, v.size());
        a.text = std::move(v);
        a.header.u.text = a.text.empty() ? nullptr : a.text.data();
        return Arr(&a.header);
    }
    // A header as given, for malformed arrays.
    HalyardValue Raw(int32_t elementKind, int32_t count, const void* items) {
        // Starts from count 0 and then overwrites it, since a malformed count such as -1 could not
        // come from a vector's size. The items stay the caller's and must outlive the value.
        HostArray& a = make(elementKind, 0);
        a.header.count = count;
        a.header.u.items = items;
        return Arr(&a.header);
    }

private:
    // Appends a header with kind and count set and leaves the items pointer to the caller. The
    // reference stays valid while later arrays are added, because growing a deque at its end does
    // not move the elements it already has.
    HostArray& make(int32_t kind, size_t count) {
        all_.emplace_back();
        HostArray& a = all_.back();
        a.header.elementKind = kind;
        a.header.count = static_cast<int32_t>(count);
        return a;
    }
    HalyardValue one(int32_t kind, std::vector<int32_t> v) {
        HostArray& a = make(kind, v.size());
        a.i32 = std::move(v);
        a.header.u.i32 = a.i32.empty() ? nullptr : a.i32.data();
        return Arr(&a.header);
    }
    // Nothing is removed before the fixture is destroyed, so values in a case table stay usable
    // for the whole test.
    std::deque<HostArray> all_;
};

// Fixture that makes every test a leak check as well. GoogleTest builds a new fixture object per
// test, so the counts are taken before the body and compared after it. A test therefore has to
// release each handle and array block it receives, mostly through show() and free().
class AgentValues : public ::testing::Test {
protected:
    // Must stay declared before the two counts: members are initialised in declaration order, and
    // their initialisers call through this reference.
    const Agent& agent = LocalAgent();
    int32_t live_before = agent.LiveHandles();
    int32_t arrays_before = agent.LiveArrays();
    Arrays arrays;

    void TearDown() override {
        EXPECT_EQ(agent.LiveHandles(), live_before) << "handles left behind";
        EXPECT_EQ(agent.LiveArrays(), arrays_before) << "array blocks left behind";
    }
    // Inside the fixture and its tests this name hides the C library's free. It takes an instance
    // handle, and a handle the agent refuses fails the test with its number.
    void free(int32_t h) { EXPECT_TRUE(agent.FreeInstance(h).ok) << h; }

    // A result as text, released: "Int64 5", "Int32[0, 1]", "Object[text, null]"
    // (elements by their ToString), "Object <ToString>", "String text", "Empty".
    std::string show(HalyardValue& v) {
        // Scalars own nothing and are just printed; texts, objects and arrays are given back here.
        // A result should therefore be shown once, and not released again by the test.
        switch (v.kind) {
            case kEmpty: return "Empty";
            case kInt32: return "Int32 " + std::to_string(v.u.i32);
            case kInt64: return "Int64 " + std::to_string(v.u.i64);
            case kBoolean: return "Boolean " + std::to_string(v.u.i32);
            case kDouble: return "Double " + number(v.u.f64);
            case kString: return "String " + Agent::Take(v);
            case kObject: {
                // The text has to be fetched while the handle is still live, so the release comes
                // after it.
                std::string s = "Object " + agent.Show(v.u.i32);
                free(v.u.i32);
                return s;
            }
            case kArray: {
                // An array kind with a null pointer differs from the Empty kind, and the tests
                // tell them apart: a null array result is expected as "Empty", a null handle
                // converted to an array as "null Array". There is no block to free.
                if (!v.u.array) return "null Array";
                // Elements and texts lie inside the block, so they are copied into the string
                // before FreeArray. For an Object array that call also releases the element
                // handles, which is why elements() frees none.
                std::string s = elements(*v.u.array);
                EXPECT_TRUE(agent.FreeArray(v.u.array).ok) << s;
                // Drops the pointer to the freed block, so that the value no longer refers to it.
                v = Empty();
                return s;
            }
            default: return "kind " + std::to_string(v.kind);
        }
    }

    // Shortens std::to_string's six decimals: 0.5 gives "0.500000", then "0.5"; 2 gives
    // "2.000000", then "2.", then "2". The point stops the erasing, so zeros before it survive.
    // Digits past the sixth decimal are lost, so expected values must not depend on them.
    static std::string number(double d) {
        std::string s = std::to_string(d);
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') s.pop_back();
        return s;
    }

    std::string elements(const HalyardArray& a) {
        // Indexed by the kind's number, so the order must follow the numbering of the kinds, from
        // 0 for Empty to 6 for Int64. Any other number prints as "?".
        static const char* names[] = {"Empty", "Int32", "Double", "Boolean", "String", "Object", "Int64"};
        std::string s = a.elementKind >= 0 && a.elementKind <= 6 ? names[a.elementKind] : "?";
        s += "[";
        // Reports a count without items as text instead of reading through the null pointer; the
        // closing bracket is already part of that text.
        if (a.count > 0 && !a.u.items) return s + "null items]";
        for (int32_t i = 0; i < a.count; ++i) {
            if (i > 0) s += ", ";
            switch (a.elementKind) {
                case kInt32:
                // Booleans use int32 slots like Int32 and print as numbers, hence expectations
                // such as "Boolean[1, 0, 1]".
                case kBoolean: s += std::to_string(a.u.i32[i]); break;
                case kInt64: s += std::to_string(a.u.i64[i]); break;
                case kDouble: s += number(a.u.f64[i]); break;
                case kString: s += a.u.text[i] ? a.u.text[i] : "null"; break;
                // Reads the handle without releasing it: the element handles belong to the block
                // and go with it.
                case kObject: s += a.u.i32[i] ? agent.Show(a.u.i32[i]) : "null"; break;
            }
        }
        return s + "]";
    }

    // A static call of ValueTarget: its result as text, or "error N".
    std::string call(const char* method, std::vector<const char*> types, std::vector<HalyardValue> args,
                     const char* cls = kValues) {
        // The agent fills out[0] with the result and one slot per argument after it. Only the
        // result is shown and released here, so tests with ref or out arrays call agent.Static
        // themselves.
        std::vector<HalyardValue> out;
        Outcome o = agent.Static(cls, method, std::move(types), std::move(args), &out);
        // Failures become text, so one table can hold successes and errors. The tests expect 6
        // when no overload takes the arguments, 7 when a value does not convert, 2 for malformed
        // data and 8 for an unknown handle.
        if (!o.ok) return "error " + std::to_string(o.code);
        return show(out[0]);
    }
};

TEST_F(AgentValues, ArrayArgumentsForEachParameterType) {
    int32_t target = agent.New(kTarget, {I32(3)});
    int32_t string_handle = 0;
    const char* hello = "hello";
    const int16_t string_td[] = {kString, 0};
    // A text result arrives as text, not as a handle, so a handle to a string has to be made by
    // conversion. The data argument is the address of the char pointer, and a null type name asks
    // for the natural type, System.String.
    ASSERT_TRUE(agent.ConvertToTrelType(&hello, string_td, nullptr, &string_handle).ok);
    // Items for the malformed arrays. Raw keeps the pointer, so this must live as long as the case
    // table.
    int32_t pair[] = {1, 2};
    // The expected text names the array type received, then every element as type:value. For
    // example Longs({5, -5}) given to Ints arrives as an Int32[] with 5 and -5, while {5, kBig}
    // fails as a whole with 7, because one element does not fit.
    struct Case {
        const char* method;
        HalyardValue arg;
        std::string expected;
    } cases[] = {
        // An array of the parameter's own type, and empty ones.
        {"Ints", arrays.Ints({1, -2, 3}), "String Int32[][System.Int32:1|System.Int32:-2|System.Int32:3]"},
        {"Ints", arrays.Ints({}), "String Int32[][]"},
        {"Longs", arrays.Longs({kBig, -1}), "String Int64[][System.Int64:1099511627776|System.Int64:-1]"},
        {"Doubles", arrays.Doubles({0.5}), "String Double[][System.Double:0.5]"},
        {"Bools", arrays.Bools({1, 0, 7}),
         "String Boolean[][System.Boolean:True|System.Boolean:False|System.Boolean:True]"},
        {"Strings", arrays.Texts({"a", nullptr, "é"}), "String String[][System.String:a|null|System.String:é]"},
        {"Strings", arrays.Texts({}), "String String[][]"},
        {"Targets", arrays.Handles({target, 0}),
         "String BridgeTarget[][Capstan.Fixtures.BridgeTarget:Capstan.Fixtures.BridgeTarget|null]"},
        {"Targets", arrays.Handles({}), "String BridgeTarget[][]"},
        {"Objects", arrays.Handles({string_handle, 0}), "String Object[][System.String:hello|null]"},
        // Elements converted one by one to another element type, each checked.
        {"Longs", arrays.Ints({1, 2}), "String Int64[][System.Int64:1|System.Int64:2]"},
        {"Doubles", arrays.Ints({1}), "String Double[][System.Double:1]"},
        {"Ints", arrays.Longs({5, -5}), "String Int32[][System.Int32:5|System.Int32:-5]"},
        {"Ints", arrays.Longs({5, kBig}), "error 7"},
        {"Bytes", arrays.Ints({1, 255}), "String Byte[][System.Byte:1|System.Byte:255]"},
        {"Bytes", arrays.Ints({1, 256}), "error 7"},
        {"Shades", arrays.Ints({2}), "String Shade[][Capstan.Fixtures.Shade:Green]"},
        {"Objects", arrays.Ints({1}), "String Object[][System.Int32:1]"},
        {"Objects", arrays.Texts({"x", nullptr}), "String Object[][System.String:x|null]"},
        {"Ints", arrays.Doubles({1.0}), "error 7"},  // no Double becomes an integer
        {"Ints", arrays.Bools({1}), "error 7"},
        {"Ints", arrays.Texts({"1"}), "error 7"},    // no text is parsed
        {"Ints", arrays.Texts({}), "error 7"},       // kinds decide, also without elements
        {"Ints", arrays.Handles({}), "error 7"},
        {"Targets", arrays.Handles({string_handle}), "error 7"},
        {"Ints", arrays.Handles({0}), "error 7"},    // a null element for a value type
        // The array itself where the parameter is a type it is an instance of.
        {"AnyArray", arrays.Ints({4}), "String Int32[][System.Int32:4]"},
        {"Sequence", arrays.Ints({4, 5}), "String Int32[][System.Int32:4|System.Int32:5]"},
        // No array.
        {"Ints", Arr(nullptr), "String null"},
        {"Ints", Empty(), "String null"},
        // Malformed arrays and elements.
        {"Ints", arrays.Raw(0, 1, pair), "error 2"},
        {"Ints", arrays.Raw(kArray, 1, pair), "error 2"},
        {"Ints", arrays.Raw(kInt32, -1, pair), "error 2"},
        {"Ints", arrays.Raw(kInt32, 2, nullptr), "error 2"},
        {"Ints", arrays.Raw(kInt32, 0, nullptr), "String Int32[][]"},
        {"Strings", arrays.Texts({"\xff"}), "error 2"},
        {"Targets", arrays.Handles({987654}), "error 8"},
    };
    // The single null type name still counts as a type list, so an argument that does not convert
    // gives 7 here; with an empty list the tests expect 6.
    for (const Case& c : cases) EXPECT_EQ(call(c.method, {nullptr}, {c.arg}), c.expected) << c.method << " " << c.expected;

    // An array chooses among overloads by its kind: its own array type first.
    struct Choice {
        HalyardValue arg;
        std::string expected;
    } choices[] = {
        {arrays.Ints({1}), "String int[]"},
        {arrays.Longs({1}), "String long[]"},
        {arrays.Doubles({1}), "String object"},
        {arrays.Texts({"a"}), "String object"},
    };
    for (const Choice& c : choices) EXPECT_EQ(call("Pick", {}, {c.arg}), c.expected) << c.expected;
    // A named type overrides the choice by kind: the same Int32 array that picked int[] above now
    // has its elements widened for long[].
    EXPECT_EQ(call("Pick", {"System.Int64[]"}, {arrays.Ints({1})}), "String long[]");

    // Passing a handle as an argument does not give it up. Both were used in several cases and
    // must still be released here, or TearDown would count them.
    free(target);
    free(string_handle);
}

TEST_F(AgentValues, AParamsParameterTakesItsElementsOneByOneOrAsOneArray) {
    int32_t target = agent.New(kTarget, {I32(3)});
    // With types named, a list may spell out the elements ("int", "int") or the array ("int[]").
    // The same bad arguments, 1 and kBig, give 6 when the overload is chosen by kinds and 7 when
    // the types are named.
    struct Case {
        const char* method;
        std::vector<const char*> types;  // empty: chosen by kinds
        std::vector<HalyardValue> args;
        std::string expected;
    } cases[] = {
        {"Many", {}, {}, "String Int32[][]"},
        {"Many", {}, {I32(1)}, "String Int32[][System.Int32:1]"},
        {"Many", {}, {I32(1), I32(2), I32(3)}, "String Int32[][System.Int32:1|System.Int32:2|System.Int32:3]"},
        {"Many", {}, {I64(7), I32(8)}, "String Int32[][System.Int32:7|System.Int32:8]"},
        {"Many", {}, {arrays.Ints({4, 5})}, "String Int32[][System.Int32:4|System.Int32:5]"},
        {"Many", {}, {Arr(nullptr)}, "String null"},  // a null array, as C# passes null
        {"Many", {}, {Empty()}, "String null"},
        {"Many", {}, {Str("1")}, "error 6"},
        {"Many", {}, {I32(1), I64(kBig)}, "error 6"},
        {"Many", {"int", "int"}, {I32(1), I32(2)}, "String Int32[][System.Int32:1|System.Int32:2]"},
        {"Many", {"int[]"}, {arrays.Ints({9})}, "String Int32[][System.Int32:9]"},
        {"Many", {"int", "int"}, {I32(1), I64(kBig)}, "error 7"},
        {"Format", {}, {Str("f")}, "String f:Object[][]"},
        {"Format", {}, {Str("f"), I32(1), Str("a"), Empty(), I64(2)},
         "String f:Object[][System.Int32:1|System.String:a|null|System.Int64:2]"},
        {"Format", {}, {Str("f"), Obj(target)}, "String f:Object[][Capstan.Fixtures.BridgeTarget:Capstan.Fixtures.BridgeTarget]"},
        {"Format", {}, {Str("f"), arrays.Texts({"a", "b"})}, "String f:Object[][System.String:a|System.String:b]"},
        {"Format", {}, {Str("f"), arrays.Handles({target})},
         "String f:Object[][Capstan.Fixtures.BridgeTarget:Capstan.Fixtures.BridgeTarget]"},
        {"Words", {}, {I32(2)}, "String 2:String[][]"},
        {"Words", {}, {I32(2), Str("a"), Str(nullptr)}, "String 2:String[][System.String:a|null]"},
        {"Words", {}, {}, "error 6"},
        // With the same arguments, the overload without params wins.
        {"Either", {}, {I32(1)}, "String int"},
        {"Either", {}, {}, "String params int[]"},
        {"Either", {}, {I32(1), I32(2)}, "String params int[]"},
        {"Either", {}, {arrays.Ints({1})}, "String params int[]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call(c.method, c.types, c.args), c.expected) << c.method << " " << c.expected;

    // A constructor's params parameter (no arguments choose the constructor without),
    // and the out array's slots for each argument.
    struct Made {
        // Without arguments Numbers stays null and reads as "Empty". The params constructor would
        // have received an empty array instead, so this tells the two constructors apart.
        std::vector<HalyardValue> args;
        std::string numbers;
    } made[] = {
        {{}, "Empty"},
        {{I32(1), I32(2)}, "Int32[1, 2]"},
        {{arrays.Ints({3})}, "Int32[3]"},
    };
    for (const Made& m : made) {
        int32_t object = agent.New(kValues, m.args);
        ASSERT_NE(object, 0) << m.numbers;
        // Reading the field yields an array block of its own, released by show(); the object's
        // handle is released separately.
        HalyardValue numbers = agent.Field(object, "Numbers");
        EXPECT_EQ(show(numbers), m.numbers);
        free(object);
    }
    std::vector<HalyardValue> out;
    // The slots follow the arguments passed, not the declared parameters: Many has one params
    // parameter, but two ints give out[1] and out[2]. Both stay Empty because nothing is passed
    // back by reference.
    ASSERT_TRUE(agent.Static(kValues, "Many", {}, {I32(1), I32(2)}, &out).ok);
    EXPECT_EQ(show(out[0]), "String Int32[][System.Int32:1|System.Int32:2]");
    EXPECT_EQ(out[1].kind, kEmpty);
    EXPECT_EQ(out[2].kind, kEmpty);
    free(target);
}

TEST_F(AgentValues, Int64ArgumentsReachEveryIntegralParameterWithinRange) {
    // Eight Int64 arguments in Integral's parameter order: sbyte, byte, short, ushort, int, uint,
    // long, ulong.
    auto all = [](int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f, int64_t g, int64_t h) {
        return std::vector<HalyardValue>{I64(a), I64(b), I64(c), I64(d), I64(e), I64(f), I64(g), I64(h)};
    };
    // Boundaries are tried from both sides: 4294967295 fits a uint and 4294967296 does not. In the
    // first Integral case the values sit at a limit of their type, apart from the int's -5. Add
    // chosen by kinds answers 1000000000005 where the int overload gives 5, which shows that the
    // long overload ran.
    struct Case {
        const char* cls;
        const char* method;
        std::vector<const char*> types;
        std::vector<HalyardValue> args;
        std::string expected;
    } cases[] = {
        {kValues, "Integral", {}, all(-128, 255, -32768, 65535, -5, 4294967295, INT64_MIN, INT64_MAX),
         "String -128|255|-32768|65535|-5|4294967295|-9223372036854775808|9223372036854775807"},
        {kValues, "Integral", {}, all(128, 0, 0, 0, 0, 0, 0, 0), "error 6"},
        {kValues, "Integral", {}, all(0, -1, 0, 0, 0, 0, 0, 0), "error 6"},
        {kValues, "Integral", {}, all(0, 0, 0, 0, kBig, 0, 0, 0), "error 6"},
        {kValues, "Integral", {}, all(0, 0, 0, 0, 0, -1, 0, 0), "error 6"},
        {kValues, "Integral", {}, all(0, 0, 0, 0, 0, 0, 0, -1), "error 6"},
        {kValues, "Unsigned32", {"uint"}, {I64(4294967295)}, "String uint:4294967295"},
        {kValues, "Unsigned32", {"uint"}, {I64(4294967296)}, "error 7"},
        {kValues, "Unsigned64", {"ulong"}, {I64(INT64_MAX)}, "String ulong:9223372036854775807"},
        {kValues, "Unsigned64", {"ulong"}, {I64(-1)}, "error 7"},
        {kValues, "Floating", {}, {I64(kBig), I64(3), I64(-4)}, "String 1099511627776|3|-4"},
        {kValues, "Twice", {}, {I64(kBig)}, "Int64 2199023255552"},
        {kValues, "Twice", {}, {I32(-3)}, "Int64 -6"},
        {kValues, "Negate", {"long"}, {I64(INT64_MAX)}, "Int64 -9223372036854775807"},
        {kTarget, "Add", {"int", "int"}, {I64(2), I64(3)}, "Int32 5"},
        {kTarget, "Add", {"int", "int"}, {I64(2), I64(kBig)}, "error 7"},
        {kTarget, "Add", {}, {I64(2), I64(3)}, "Int64 1000000000005"},  // long, the closest
        {kTarget, "Pick", {}, {I64(1)}, "String long"},
        {kTarget, "KindOf", {}, {I64(-9)}, "String System.Int64:-9"},
        {kTarget, "Optional", {}, {I64(4)}, "String 4"},
        {kTarget, "Optional", {}, {I64(kBig)}, "error 6"},
        {kTarget, "Shades", {}, {I64(2), I64(200)}, "String Green|High"},
        {kTarget, "Shades", {}, {I64(2), I64(256)}, "error 6"},
        {kTarget, "Widen", {}, {I64(1), I64(2), I64(3), I64(65), I64(5), I64(6)}, "String 1|2|3|A|5|6"},
        {kTarget, "Echo", {}, {I64(1)}, "error 6"},  // no number becomes a text
        {kTarget, "Not", {}, {I64(1)}, "error 6"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call(c.method, c.types, c.args, c.cls), c.expected) << c.method << " " << c.expected;
}

TEST_F(AgentValues, ResultsOfLongsAndArrays) {
    // An unsigned value comes back as Int64 while it fits. UlongOf(-1) is 18446744073709551615,
    // above INT64_MAX, so a handle comes back instead. One such element is enough to turn a whole
    // UInt64 array into an object.
    struct Case {
        const char* method;
        std::vector<HalyardValue> args;
        std::string expected;
    } cases[] = {
        {"LongOf", {I32(3)}, "Int64 30000000000"},
        {"UintOf", {I32(-1)}, "Int64 4294967295"},
        {"UlongOf", {I64(5)}, "Int64 5"},
        {"UlongOf", {I64(INT64_MAX)}, "Int64 9223372036854775807"},
        {"UlongOf", {I64(-1)}, "Object 18446744073709551615"},  // beyond Int64: an object
        {"Range", {I32(3)}, "Int32[0, 1, 2]"},
        {"Range", {I32(0)}, "Int32[]"},
        {"NoInts", {}, "Empty"},
        {"LongRange", {I32(2)}, "Int64[0, 10000000000]"},
        {"Halves", {I32(2)}, "Double[0.5, 1.5]"},
        {"Alternate", {I32(3)}, "Boolean[1, 0, 1]"},
        {"Names", {I32(3)}, "String[n0é, null, n2é]"},
        {"Names", {I32(0)}, "String[]"},
        {"Made", {I32(3)}, "Object[Capstan.Fixtures.BridgeTarget, null, Capstan.Fixtures.BridgeTarget]"},
        {"Mixed", {}, "Object[1, two, null, 3]"},
        {"Uints", {}, "Int64[0, 4294967295]"},
        {"Ulongs", {Bool(false)}, "Int64[1, 2]"},
        {"Ulongs", {Bool(true)}, "Object System.UInt64[]"},  // an element beyond Int64
        {"ByteArray", {}, "Object System.Byte[]"},            // no kind for byte elements
        {"Grid", {}, "Object System.Int32[,]"},               // not one-dimensional
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.method, {}, c.args), c.expected) << c.method << " " << c.expected;

    // An array block: its header, then the elements, then the texts, all in one block
    // written for the host, each element's address inside it.
    std::vector<HalyardValue> out;
    // Called directly, not through call(), because the block has to be inspected before it is
    // freed.
    ASSERT_TRUE(agent.Static(kValues, "Names", {"int"}, {I32(3)}, &out).ok);
    ASSERT_EQ(out[0].kind, kArray);
    const HalyardArray* a = out[0].u.array;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(out[0].reserved, 0);
    EXPECT_EQ(a->count, 3);
    // One header past the start of the block is the first element slot, so nothing lies between
    // the header and the elements.
    EXPECT_EQ(static_cast<const void*>(a->u.text), static_cast<const void*>(a + 1));
    EXPECT_EQ(a->u.text[1], nullptr);
    // The characters begin no earlier than the end of the three pointer slots, so they cannot
    // overlap them.
    EXPECT_GE(static_cast<const void*>(a->u.text[0]), static_cast<const void*>(a->u.text + 3));
    EXPECT_STREQ(a->u.text[2], "n2é");
    // One call gives back header, slots and texts together; a and the pointers read through it are
    // invalid afterwards.
    EXPECT_TRUE(agent.FreeArray(a).ok);

    // Arrays as ref and out parameters come back after the call, each a block of its own.
    struct ByRef {
        const char* method;
        std::vector<const char*> types;
        std::vector<HalyardValue> args;
        std::string result, parameter;  // out[0], out[last]
    } by_ref[] = {
        {"Grow", {"int[]&"}, {arrays.Ints({1, 2})}, "Int32 2", "Int32[1, 2, 9]"},
        {"Grow", {"int[]&"}, {Arr(nullptr)}, "Int32 0", "Int32[9]"},
        {"Grow", {nullptr}, {arrays.Longs({3})}, "Int32 1", "Int32[3, 9]"},
        {"Parts", {"long", "long[]&"}, {I64(kBig + 1), Empty()}, "Empty", "Int64[549755813888, 549755813889]"},
    };
    for (const ByRef& c : by_ref) {
        std::vector<HalyardValue> results;
        ASSERT_TRUE(agent.Static(kValues, c.method, c.types, c.args, &results).ok) << c.method;
        EXPECT_EQ(show(results[0]), c.result) << c.method;
        // The array parameter is the last one in every case, so its slot is the last. Result and
        // parameter are shown separately because each holds a block that must be released.
        EXPECT_EQ(show(results.back()), c.parameter) << c.method;
    }

    // No out array: nothing is made.
    ASSERT_TRUE(agent.Static(kValues, "Made", {"int"}, {I32(4)}, nullptr).ok);
}

TEST_F(AgentValues, FreeArrayGivesBackOnlyWhatTheAgentWrote) {
    std::vector<HalyardValue> out;
    ASSERT_TRUE(agent.Static(kValues, "Made", {"int"}, {I32(3)}, &out).ok);
    const HalyardArray* made = out[0].u.array;
    // Made(3) has objects at 0 and 2 and null at 1; a null element takes no handle.
    ASSERT_EQ(agent.LiveHandles(), live_before + 2);  // the two objects' handles
    ASSERT_EQ(agent.LiveArrays(), arrays_before + 1);
    HalyardValue host = arrays.Ints({1});
    // Starts with a valid kind number but was never written by the agent, so it must be refused
    // whatever it contains.
    int32_t on_stack[4] = {kInt32, 0, 0, 0};
    // The order matters: made is freed by the second entry, and the third then expects the same
    // address to be refused. The pointer 16 bytes into the block is passed as an address and not
    // read by the test.
    struct Case {
        const void* array;
        int32_t code;  // 0 for success
    } cases[] = {
        {nullptr, 0},
        {made, 0},           // the block and its elements' handles
        {made, kBadArgument},  // freed already
        {host.u.array, kBadArgument},  // the host's own
        {on_stack, kBadArgument},
        {reinterpret_cast<const char*>(made) + 16, kBadArgument},
    };
    for (const Case& c : cases) {
        Outcome o = agent.FreeArray(c.array);
        EXPECT_EQ(o.ok ? 0 : o.code, c.code) << c.array;
        // Checked right after the successful release, so that the refused calls that follow cannot
        // hide a miscount. The condition on the code leaves out the second attempt on the same
        // address.
        if (c.array == made && c.code == 0) {
            EXPECT_EQ(agent.LiveHandles(), live_before);
            EXPECT_EQ(agent.LiveArrays(), arrays_before);
        }
    }
}

TEST_F(AgentValues, FieldsAndPropertiesOfLongsAndArrays) {
    int32_t object = agent.New(kValues);
    int32_t target = agent.New(kTarget, {I32(5)});
    // The cases share one object and run in order, so a field keeps its last successful value
    // until another case sets it.
    struct Case {
        bool property;
        const char* name;
        HalyardValue set;
        std::string expected;  // what a get then gives, or "error N" for the set
    } cases[] = {
        {false, "Wide", I64(-kBig), "Int64 -1099511627776"},
        {false, "Wide", I32(7), "Int64 7"},
        {false, "Unsigned", I64(INT64_MAX), "Int64 9223372036854775807"},
        {false, "Unsigned", I64(-1), "error 7"},
        {false, "Numbers", arrays.Ints({3, 4}), "Int32[3, 4]"},
        {false, "Numbers", arrays.Longs({5}), "Int32[5]"},
        {false, "Numbers", arrays.Longs({kBig}), "error 7"},
        {false, "Numbers", Arr(nullptr), "Empty"},
        {false, "Texts", arrays.Texts({"x", nullptr}), "String[x, null]"},
        {false, "Things", arrays.Handles({target, 0}), "Object[Capstan.Fixtures.BridgeTarget, null]"},
        {false, "Things", arrays.Ints({1}), "Object[1]"},
        {true, "Ratios", arrays.Doubles({0.25, 2}), "Double[0.25, 2]"},
        {true, "Ratios", arrays.Ints({}), "Double[]"},
        {true, "Ratios", arrays.Texts({"1"}), "error 7"},
    };
    for (const Case& c : cases) {
        // A copy, because the call takes a pointer to a value it may write and the table entry is
        // const.
        HalyardValue v = c.set;
        // The last argument gives the direction, for fields and properties alike: 0 sets, 1 gets.
        Outcome set = c.property ? agent.InvokeProperty(0, nullptr, nullptr, object, c.name, &v, nullptr, 0)
                                 : agent.GetSetField(0, nullptr, nullptr, object, c.name, &v, 0);
        if (!set.ok) {
            EXPECT_EQ("error " + std::to_string(set.code), c.expected) << c.name;
            continue;
        }
        // Overwrites what was just set, so a get that writes nothing shows "Int32 -1" and fails
        // instead of passing on the old value. It also keeps show() from trying to free the host's
        // own array.
        v = I32(-1);
        Outcome get = c.property ? agent.InvokeProperty(0, nullptr, nullptr, object, c.name, &v, nullptr, 1)
                                 : agent.GetSetField(0, nullptr, nullptr, object, c.name, &v, 1);
        ASSERT_TRUE(get.ok) << c.name << ": " << get;
        EXPECT_EQ(show(v), c.expected) << c.name;
    }
    // Clear what holds the target, so that only the handles count.
    HalyardValue none = Empty();
    ASSERT_TRUE(agent.GetSetField(0, nullptr, nullptr, object, "Things", &none, 0).ok);
    free(object);
    free(target);
}

TEST_F(AgentValues, ConversionsToAndFromLongsAndArrays) {
    // Host values in: an Int64, an array (pVelkData holds the header's address).
    int64_t wide = kBig;
    int64_t minus = -1;
    // 300 fits a short but not a byte, whose maximum is 255, so one value covers both outcomes.
    int64_t small = 300;
    HalyardValue ints = arrays.Ints({1, 2});
    HalyardValue texts = arrays.Texts({"a", nullptr});
    // The conversion takes the address of a variable that holds the header's address, so these
    // pointers need to be variables of their own that live through the loop.
    const HalyardArray* ints_header = ints.u.array;
    const HalyardArray* texts_header = texts.u.array;
    const HalyardArray* no_header = nullptr;
    struct In {
        int16_t kind;
        const void* data;
        const char* type;
        std::string expected;  // KindOf the object made, or "error N"
    } ins[] = {
        {kInt64, &wide, nullptr, "System.Int64:1099511627776"},
        {kInt64, &small, "short", "System.Int16:300"},
        {kInt64, &small, "byte", "error 7"},
        {kInt64, &wide, "int", "error 7"},
        {kInt64, &minus, "ulong", "error 7"},
        {kInt64, &minus, "double", "System.Double:-1"},
        {kArray, &ints_header, nullptr, "System.Int32[]:System.Int32[]"},
        {kArray, &ints_header, "long[]", "System.Int64[]:System.Int64[]"},
        {kArray, &ints_header, "System.Object", "System.Int32[]:System.Int32[]"},
        {kArray, &ints_header, "string[]", "error 7"},
        {kArray, &texts_header, nullptr, "System.String[]:System.String[]"},
        {kArray, &no_header, nullptr, "null"},
    };
    for (const In& c : ins) {
        const int16_t td[] = {c.kind, 0};
        // A marker no conversion is expected to return: after a failure it must still be -1, which
        // shows that the handle was left untouched. A null object succeeds with handle 0.
        int32_t handle = -1;
        Outcome o = agent.ConvertToTrelType(c.data, td, c.type, &handle);
        std::string got;
        if (!o.ok) {
            got = "error " + std::to_string(o.code);
            EXPECT_EQ(handle, -1);
        } else {
            std::vector<HalyardValue> out;
            // A handle says nothing about its object's type, so KindOf is asked for type and text.
            // The call leaves the handle with the test, which frees it below unless it is 0.
            ASSERT_TRUE(agent.Static(kTarget, "KindOf", {"object"}, {Obj(handle)}, &out).ok);
            got = Agent::Take(out[0]);
            if (handle) free(handle);
        }
        EXPECT_EQ(got, c.expected) << c.kind << " " << (c.type ? c.type : "natural");
    }

    // Objects out: as Int64, or as an array of the element kind the descriptor names
    // after the kind (Empty: the kind a result would have).
    auto object_of = [&](const char* method, std::vector<HalyardValue> args) {
        std::vector<HalyardValue> out;
        EXPECT_TRUE(agent.Static(kValues, method, {}, args, &out).ok) << method;
        if (out[0].kind != kArray) return out[0].u.i32;  // already an object
        const HalyardArray* a = out[0].u.array;
        EXPECT_TRUE(agent.FreeArray(a).ok);
        return 0;
    };
    int32_t ulong_big = object_of("UlongOf", {I64(-1)});
    int32_t bytes = object_of("ByteArray", {});
    int32_t grid = object_of("Grid", {});
    int32_t ulongs = object_of("Ulongs", {Bool(true)});
    int32_t number = agent.New(kTarget, {I32(4)});
    auto make = [&](HalyardValue v, const char* type) {
        int32_t h = 0;
        int16_t td[] = {static_cast<int16_t>(v.kind), 0};
        // For an array the data is the address of the pointer to the header, for other kinds the
        // address of the value itself. Both lie in the parameter v, which lives until the call has
        // returned.
        const void* data = v.kind == kArray ? static_cast<const void*>(&v.u.array) : &v.u;
        EXPECT_TRUE(agent.ConvertToTrelType(data, td, type, &h).ok) << type;
        return h;
    };
    int32_t uint_max = make(I64(4294967295), "uint");
    int32_t shade = make(I32(4), "Capstan.Fixtures.Shade");
    int32_t letter = make(Str("A"), "char");
    int32_t text = make(Str("12"), nullptr);
    int32_t longs = make(arrays.Longs({1, kBig}), nullptr);
    int32_t mixed = make(arrays.Handles({number, 0}), nullptr);
    // A conversion fails with 7 when the object does not fit, but with 2 when the element kind is
    // no kind at all, such as 9. As Double, 18446744073709551615 reads 18446744073709551616, since
    // a Double rounds 2^64 - 1 up to 2^64.
    struct Out {
        int32_t handle;
        int16_t kind;
        int16_t element;
        std::string expected;
    } outs[] = {
        {ulong_big, kInt64, 0, "error 7"},
        {uint_max, kInt64, 0, "Int64 4294967295"},
        {shade, kInt64, 0, "Int64 4"},
        {letter, kInt64, 0, "Int64 65"},
        {text, kInt64, 0, "error 7"},
        {0, kInt64, 0, "error 7"},
        {bytes, kArray, kInt32, "Int32[1, 2, 255]"},
        {bytes, kArray, kDouble, "Double[1, 2, 255]"},
        {bytes, kArray, kObject, "Object[1, 2, 255]"},
        {bytes, kArray, kEmpty, "error 7"},  // byte elements have no kind of their own
        {bytes, kArray, kString, "error 7"},
        {bytes, kArray, 9, "error 2"},
        {longs, kArray, kEmpty, "Int64[1, 1099511627776]"},
        {longs, kArray, kInt32, "error 7"},
        {longs, kArray, kDouble, "Double[1, 1099511627776]"},
        {ulongs, kArray, kInt64, "error 7"},
        {ulongs, kArray, kDouble, "Double[1, 18446744073709551616]"},
        {mixed, kArray, kEmpty, "Object[Capstan.Fixtures.BridgeTarget, null]"},
        {mixed, kArray, kInt32, "error 7"},
        {grid, kArray, kInt32, "error 7"},
        {text, kArray, kEmpty, "error 7"},
        {0, kArray, kInt32, "null Array"},
    };
    for (const Out& c : outs) {
        const int16_t td[] = {c.kind, c.element};
        HalyardValue v = Empty();
        // The conversion is given the address of the union alone, so it cannot set the kind.
        // show() needs it to know which member to read.
        v.kind = c.kind;
        int32_t h = c.handle;
        Outcome o = agent.ConvertToVelkType(&h, &v.u, td, 0);
        std::string got = o.ok ? show(v) : "error " + std::to_string(o.code);
        EXPECT_EQ(got, c.expected) << c.handle << " kind " << c.kind << " element " << c.element;
    }
    // Converting does not use up a handle: bytes served six cases and is still owned here. The
    // object inside mixed has its own handle, number, so both are released.
    for (int32_t h : {ulong_big, bytes, grid, ulongs, number, uint_max, shade, letter, text, longs, mixed}) free(h);
}

// Every call made more often than the compiler waits for gives the same answer each
// time, whether the compiled call or the general path makes it.
TEST_F(AgentValues, RepeatedCallsAnswerAsTheFirst) {
    // No expected texts here: the first answer is the reference, and the other tests check many of
    // the same calls against fixed values. Failing calls are included, since an error code must
    // not change either once a call is compiled.
    struct Case {
        const char* method;
        std::vector<const char*> types;
        std::vector<HalyardValue> args;
        const char* cls;
    } cases[] = {
        {"Twice", {"long"}, {I64(kBig)}, kValues},
        {"Twice", {"long"}, {I32(-3)}, kValues},
        {"Negate", {"long"}, {I64(INT64_MIN)}, kValues},  // wraps, as C# does unchecked
        {"Unsigned32", {"uint"}, {I64(4294967295)}, kValues},
        {"Unsigned32", {"uint"}, {I64(-1)}, kValues},
        {"Unsigned64", {"ulong"}, {I64(-1)}, kValues},
        {"Integral", {"sbyte", "byte", "short", "ushort", "int", "uint", "long", "ulong"},
         {I64(-1), I64(2), I64(-3), I64(4), I64(kBig), I64(6), I64(7), I64(8)}, kValues},
        {"Integral", {"sbyte", "byte", "short", "ushort", "int", "uint", "long", "ulong"},
         {I64(-1), I64(2), I64(-3), I64(4), I64(5), I64(6), I64(7), I64(8)}, kValues},
        {"Floating", {"double", "float", "decimal"}, {I64(kBig), I64(-2), I64(3)}, kValues},
        {"LongOf", {"int"}, {I32(2)}, kValues},
        {"UintOf", {"int"}, {I32(-1)}, kValues},
        {"UlongOf", {"long"}, {I64(-1)}, kValues},
        {"Ints", {"int[]"}, {arrays.Ints({1, 2})}, kValues},
        {"Ints", {"int[]"}, {arrays.Longs({1, kBig})}, kValues},
        {"Ints", {"int[]"}, {arrays.Ints({})}, kValues},
        {"Ints", {"int[]"}, {Arr(nullptr)}, kValues},
        {"Strings", {"string[]"}, {arrays.Texts({"a", nullptr})}, kValues},
        {"Objects", {"object[]"}, {arrays.Texts({"a"})}, kValues},
        {"Bytes", {"byte[]"}, {arrays.Ints({1, 300})}, kValues},
        {"Range", {"int"}, {I32(3)}, kValues},
        {"Names", {"int"}, {I32(2)}, kValues},
        {"Mixed", {}, {}, kValues},
        {"Ulongs", {"bool"}, {Bool(true)}, kValues},
        {"Many", {"int", "int"}, {I32(1), I32(2)}, kValues},
        {"Optional", {nullptr}, {I64(4)}, kTarget},
        {"Optional", {nullptr}, {I64(kBig)}, kTarget},
        {"KindOf", {"object"}, {I64(3)}, kTarget},
        {"KindOf", {"object"}, {arrays.Doubles({1.5})}, kTarget},
    };
    // The counter runs over the agent's lifetime, so only its growth during this test counts.
    int64_t compiled_before = agent.CompiledCalls();
    for (const Case& c : cases) {
        std::string first = call(c.method, c.types, c.args, c.cls);
        // Together with the first call this makes 40 per case. call() releases every result, so
        // the repetitions leave no handles or blocks behind.
        for (int i = 1; i < 40; ++i) {
            std::string again = call(c.method, c.types, c.args, c.cls);
            if (again != first) {
                ADD_FAILURE() << c.method << " call " << i + 1 << ": " << again << ", first " << first;
                // One difference is enough to report; going on could repeat the same failure up to
                // 38 more times for this case.
                break;
            }
        }
    }
    // Most of them went through compiled calls once met often enough (a params method
    // never does, nor does a call whose arguments do not convert).
    EXPECT_GT(agent.CompiledCalls() - compiled_before, 10 * 20);
}

}  // namespace
