// Repeated method calls go through a compiled invoker found by the bytes of their
// texts. Whatever a call gives the first time (through reflection), it must give the
// same through the compiled invoker: results, out slots, codes and texts; and calls
// that the compiled invoker cannot make (values out of range, kinds it does not take,
// bad handles) must fall back and be reported as before.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "agent.h"

namespace {

using namespace agenttest;

// The host values of a call, made for the agent that is called and the object made for
// the case in that agent (object arguments are handles of that agent).
using Args = std::function<std::vector<HalyardValue>(int32_t object)>;

Args values(std::vector<HalyardValue> v) {
    return [v](int32_t) { return v; };
}

// What a call left, as text: its outcome and every slot of the out array. The case's
// object is named by its place, not its handle (handles differ from agent to agent).
std::string render(const Agent& agent, const Outcome& o, std::vector<HalyardValue>& out, int32_t object) {
    std::string text = o.text;
    const std::string handle = std::to_string(object);
    for (size_t at; object != 0 && (at = text.find(handle)) != std::string::npos;)
        text.replace(at, handle.size(), "#object");
    std::string s = o.ok ? "ok" : "error " + std::to_string(o.code) + ": " + text;
    for (HalyardValue& v : out) {
        char number[64];
        s += " |";
        if (v.reserved != 0) s += " reserved=" + std::to_string(v.reserved);
        switch (v.kind) {
            case kEmpty: s += " Empty"; break;
            case kInt32: s += " Int32 " + std::to_string(v.u.i32); break;
            case kBoolean: s += " Boolean " + std::to_string(v.u.i32); break;
            case kDouble:
                std::snprintf(number, sizeof number, "%.17g", v.u.f64);
                s += std::string(" Double ") + number;
                break;
            case kString: s += " String " + Agent::Take(v); break;
            case kObject:
                s += " Object " + agent.Show(v.u.i32);
                agent.FreeInstance(v.u.i32);
                break;
            default: s += " kind " + std::to_string(v.kind);
        }
    }
    return s;
}

struct Call {
    int32_t invokeType;  // 1 static (of BridgeTarget unless cls says), 0 instance
    const char* asmName;
    const char* cls;
    const char* method;
    std::vector<const char*> types;  // empty: no parameter type array
    Args args;
    Args warm;  // arguments of the calls that make the invoker (null: `args`)
    bool compiled;  // made by the compiled invoker (else it falls back)
    // An object made in each agent: an instance call's object, or an argument.
    const char* object_class = nullptr;
    std::vector<HalyardValue> object_args = {};
    int32_t numParams = -1;  // -1: the number of arguments
    const char* warm_class = nullptr;  // the warm-up calls' object (null: the same)
    bool warm_compiled = true;  // the warm-up is compiled itself
    int32_t (*make)(const Agent&) = nullptr;  // makes the object instead of object_class
};

// A boxed long of this agent, as the host gets one from ConvertToTrelType.
int32_t boxed_long(const Agent& agent) {
    const int16_t td[] = {kInt32};
    int32_t value = 5, handle = 0;
    return agent.ConvertToTrelType(&value, td, "long", &handle).ok ? handle : 0;
}

// Makes the call; `compiled` tells whether the compiled invoker made it. The text is
// rendered afterwards (showing an object is a call of its own).
std::string run(const Agent& agent, const Call& c, int32_t object, const std::vector<HalyardValue>& args,
                bool* compiled = nullptr) {
    int32_t n = c.numParams >= 0 ? c.numParams : static_cast<int32_t>(args.size());
    std::vector<HalyardValue> out(args.size() + 1, I32(-7));
    int64_t before = agent.CompiledCalls();
    Outcome o = agent.InvokeMethodRaw(c.invokeType, c.asmName, c.cls, object, c.method, n,
                                      c.types.empty() ? nullptr : c.types.data(), args.empty() ? nullptr : args.data(),
                                      out.data());
    if (compiled) *compiled = agent.CompiledCalls() != before;
    return render(agent, o, out, object);
}

// Repeats a call until the agent makes it through a compiled invoker (it compiles a
// call only after making it a number of times through the general path); false if it
// never does.
bool warm_up(const Agent& agent, const std::function<void()>& call) {
    for (int i = 0; i < 64; ++i) {
        int64_t before = agent.CompiledCalls();
        call();
        if (agent.CompiledCalls() != before) return true;
    }
    return false;
}

class CompiledCalls : public ::testing::Test {
protected:
    // A new agent with nothing cached.
    static Agent fresh() { return Agent::MakeLocal(); }

    // Runs `c` once on a new agent (reflection) and once on an agent that has made the
    // same call twice before (the compiled invoker, or its fall-back); both must agree.
    static void same_both_ways(const Call& c) {
        SCOPED_TRACE(std::string(c.method) + (c.compiled ? " (compiled)" : " (falls back)"));
        Agent general = fresh();
        Agent compiled = fresh();
        auto make = [&c](const Agent& a) {
            return c.make ? c.make(a) : c.object_class ? a.New(c.object_class, c.object_args) : 0;
        };
        int32_t on_general = make(general);
        int32_t on_compiled = make(compiled);
        int32_t warm_on = c.warm_class ? compiled.New(c.warm_class, c.object_args) : on_compiled;
        int32_t live_general = general.LiveHandles(), live_compiled = compiled.LiveHandles();

        bool by_invoker = true;
        std::string expected = run(general, c, on_general, c.args(on_general), &by_invoker);
        EXPECT_FALSE(by_invoker) << "a first call";

        const Args& warm = c.warm ? c.warm : c.args;
        bool warmed = warm_up(compiled, [&] { run(compiled, c, warm_on, warm(warm_on)); });
        ASSERT_EQ(warmed, c.warm_compiled) << "the warm-up calls";
        // Other kinds of arguments have their own invoker, made after calls of their own.
        if (c.compiled && c.warm) warm_up(compiled, [&] { run(compiled, c, on_compiled, c.args(on_compiled)); });
        EXPECT_EQ(run(compiled, c, on_compiled, c.args(on_compiled), &by_invoker), expected);
        EXPECT_EQ(by_invoker, c.compiled);

        // Results were closed as they were read: nothing else was left.
        EXPECT_EQ(general.LiveHandles(), live_general);
        EXPECT_EQ(compiled.LiveHandles(), live_compiled);
        if (on_general) {
            EXPECT_TRUE(general.FreeInstance(on_general).ok);
        }
        if (on_compiled) {
            EXPECT_TRUE(compiled.FreeInstance(on_compiled).ok);
        }
        if (c.warm_class) compiled.FreeInstance(warm_on);
    }
};

Call st(const char* method, std::vector<const char*> types, std::vector<HalyardValue> args, bool compiled,
        std::vector<HalyardValue> warm = {}) {
    Call c{1, target_asm(), kTarget, method, types, values(args), nullptr, compiled};
    if (!warm.empty()) c.warm = values(warm);
    return c;
}

const std::vector<const char*> kWiden = {"long", "double", "byte", "char", "float", "decimal"};

TEST_F(CompiledCalls, ResultsAndConversionsAsThroughReflection) {
    const Call cases[] = {
        st("Add", {"int", "int"}, {I32(2), I32(3)}, true),
        st("Add", {"int", "int"}, {I32(INT32_MAX), I32(1)}, true),  // wraps as C# does
        st("Add", {"System.Int64", "long"}, {I32(2), I32(-3)}, true),
        st("Add", {"double", "double"}, {F64(1.25), I32(2)}, true),
        st("Add", {"string", "string"}, {Str("ab"), Str(nullptr)}, true),
        st("Widen", kWiden, {I32(-7), I32(8), I32(255), Str("z"), I32(10), I32(11)}, true),
        st("Widen", kWiden, {I32(7), F64(0.1), I32(0), I32(65535), F64(-1.5), F64(2.75)}, true),
        st("Widen", kWiden, {I32(7), F64(NAN), I32(0), I32(97), F64(INFINITY), F64(1e20)}, true),
        st("Shades", {"Capstan.Fixtures.Shade", "Capstan.Fixtures.SmallShade"}, {I32(2), I32(200)}, true),
        st("Shades", {"Capstan.Fixtures.Shade", "Capstan.Fixtures.SmallShade"}, {I32(-9), I32(0)}, true),
        st("Optional", {nullptr}, {I32(3)}, true),
        st("Optional", {nullptr}, {Empty()}, true, {I32(3)}),        // another kind: its own invoker
        st("Optional", {nullptr}, {Str(nullptr)}, true, {I32(3)}),   // a null text is null
        st("KindOf", {"object"}, {I32(1)}, true),
        st("KindOf", {"object"}, {F64(0.5)}, true),
        st("KindOf", {"object"}, {Bool(true)}, true),
        st("KindOf", {"object"}, {Str("t")}, true),
        st("KindOf", {"object"}, {Empty()}, true),
        st("KindOf", {"object"}, {Obj(0)}, true),
        st("Echo", {"string"}, {Str("héllo wörld")}, true),
        st("Echo", {"string"}, {Str(nullptr)}, true),
        st("Echo", {"string"}, {Empty()}, true),
        st("Not", {"bool"}, {HalyardValue{kBoolean, 0, {5}}}, true),  // any non-zero value is true
        st("Half", {"double"}, {I32(5)}, true),
        st("MakeLong", {"int"}, {I32(3)}, true),
        st("MakeShade", {"int"}, {I32(4)}, true),
        st("Nothing", {}, {}, true),
        st("Void", {}, {}, true),
        st("Length", {"string"}, {Str("abc")}, true),
        st("Pick", {"int"}, {I32(1)}, true),
        st("Pick", {"System.Int64"}, {I32(1)}, true),
        st("Echo", {}, {Str("no type names, one candidate")}, true),
        {1, "mscorlib", "System.Math", "Max", {"int", "int"}, values({I32(3), I32(4)}), nullptr, true},
        {1, "mscorlib", "System.Math", "Max", {}, values({F64(3), F64(-4)}), nullptr, false, nullptr, {}, -1, nullptr,
         false},  // chosen among overloads by the arguments' kinds: reflection each time
        // Instance calls: the object's own class, a named base class, an interface.
        {0, nullptr, nullptr, "Scale", {"int"}, values({I32(7)}), nullptr, true, kTarget, {I32(6)}},
        {0, nullptr, nullptr, "Scale", {"int"}, values({I32(7)}), nullptr, true, kDerived, {I32(6)}},
        {0, target_asm(), kTarget, "Scale", {"int"}, values({I32(7)}), nullptr, true, kDerived, {I32(6)}},
        {0, target_asm(), kTarget, "Describe", {}, values({}), nullptr, true, kDerived, {I32(6)}},
        {0, target_asm(), "Capstan.Fixtures.IDescribed", "Describe", {}, values({}), nullptr, true, kDerived,
         {I32(6)}},
        {0, nullptr, nullptr, "ToString", {}, values({}), nullptr, true, kTarget},
        {0, nullptr, nullptr, "Self", {}, values({}), nullptr, true, kTarget},
        // A structure's own instance method is left to reflection, which works on the box.
        {0, nullptr, nullptr, "Sum", {}, values({}), nullptr, false, "Capstan.Fixtures.Point", {I32(1), I32(2)},
         -1, nullptr, false},
        // A MarshalByRefObject of this domain is no proxy: its calls are compiled too.
        {0, nullptr, nullptr, "Increment", {}, values({}), nullptr, true, "Capstan.Fixtures.RemoteTarget", {I32(4)},
         -1, "Capstan.Fixtures.RemoteTarget"},
        // Object arguments of this agent, for a reference and for a value type.
        {1, target_asm(), kTarget, "KindOf", {"object"}, [](int32_t o) { return std::vector<HalyardValue>{Obj(o)}; },
         nullptr, true, kTarget, {I32(4)}},
        {1, target_asm(), kTarget, "Add", {"long", "long"},
         [](int32_t o) { return std::vector<HalyardValue>{Obj(o), I32(1)}; }, nullptr, true, nullptr, {}, -1, nullptr,
         true, boxed_long},
    };
    for (const Call& c : cases) same_both_ways(c);
}

TEST_F(CompiledCalls, FailuresAsThroughReflection) {
    const std::vector<HalyardValue> good_widen = {I32(7), I32(8), I32(9), Str("z"), I32(10), I32(11)};
    const Call cases[] = {
        // Values out of range, or of kinds that do not convert: the general path reports.
        st("Widen", kWiden, {I32(7), I32(8), I32(256), Str("z"), I32(10), I32(11)}, false, good_widen),
        st("Widen", kWiden, {I32(7), I32(8), I32(-1), Str("z"), I32(10), I32(11)}, false, good_widen),
        st("Widen", kWiden, {I32(7), I32(8), I32(9), Str("zz"), I32(10), I32(11)}, false, good_widen),
        st("Widen", kWiden, {I32(7), I32(8), I32(9), Str(""), I32(10), I32(11)}, false, good_widen),
        st("Widen", kWiden, {I32(7), I32(8), I32(9), Str(nullptr), I32(10), I32(11)}, false, good_widen),
        st("Widen", kWiden, {I32(7), I32(8), I32(9), I32(-1), I32(10), I32(11)}, false,
           {I32(7), I32(8), I32(9), I32(97), I32(10), I32(11)}),
        st("Widen", kWiden, {I32(7), I32(8), I32(9), Str("z"), F64(1e300), I32(11)}, false,
           {I32(7), I32(8), I32(9), Str("z"), F64(1), I32(11)}),
        st("Widen", kWiden, {I32(7), I32(8), I32(9), Str("z"), I32(10), F64(NAN)}, false,
           {I32(7), I32(8), I32(9), Str("z"), I32(10), F64(1)}),
        st("Widen", kWiden, {I32(7), I32(8), I32(9), Str("z"), I32(10), F64(1e300)}, false,
           {I32(7), I32(8), I32(9), Str("z"), I32(10), F64(1)}),
        st("Widen", kWiden, {F64(7), I32(8), I32(9), Str("z"), I32(10), I32(11)}, false, good_widen),
        st("Shades", {"Capstan.Fixtures.Shade", "Capstan.Fixtures.SmallShade"}, {I32(2), I32(300)}, false,
           {I32(2), I32(200)}),
        st("Add", {"int", "int"}, {Str("1"), I32(2)}, false, {I32(1), I32(2)}),
        st("Add", {"int", "int"}, {Empty(), I32(2)}, false, {I32(1), I32(2)}),
        st("Add", {"int", "int"}, {HalyardValue{9, 0, {0}}, I32(2)}, false, {I32(1), I32(2)}),
        st("Not", {"bool"}, {I32(1)}, false, {Bool(true)}),
        st("Echo", {"string"}, {I32(1)}, false, {Str("x")}),
        st("Echo", {"string"}, {Str("\xff\xfe")}, false, {Str("x")}),
        st("Echo", {}, {Obj(0)}, true, {Str("x")}),  // a null object for a string: null
        st("KindOf", {"object"}, {Obj(424242)}, false, {I32(1)}),
        st("Optional", {nullptr}, {Str("3")}, false, {I32(3)}),
        st("Optional", {nullptr}, {F64(3)}, false, {I32(3)}),
        st("Add", {"int", "int"}, {I32(1), I32(2)}, false, {I32(1), I32(2)}),  // see numParams below
        // What the method itself throws, through the compiled invoker too.
        st("Fail", {"string"}, {Str("boom at the target")}, true, {Str("warm")}),
        st("Length", {"string"}, {Str(nullptr)}, true, {Str("warm")}),
        // An instance call on an object of another class than the one named.
        {0, target_asm(), kDerived, "Scale", {"int"}, values({I32(1)}), nullptr, false, kTarget, {}, -1, kDerived},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        Call c = cases[i];
        if (i == 21) {
            // Arguments missing: the count stays, the array is null.
            c.args = values({});
            c.numParams = 2;
            c.warm = values({I32(1), I32(2)});
        }
        same_both_ways(c);
    }
}

// A freed or foreign handle on the compiled path, and a call without an out array.
TEST_F(CompiledCalls, HandlesAndMissingOutArray) {
    Agent agent = fresh();
    int32_t object = agent.New(kTarget, {I32(3)});
    const char* types[] = {"int"};
    HalyardValue arg = I32(2);
    HalyardValue out[2] = {};
    ASSERT_TRUE(warm_up(agent, [&] {
        ASSERT_TRUE(agent.InvokeMethodRaw(0, nullptr, nullptr, object, "Scale", 1, types, &arg, out).ok);
        EXPECT_EQ(out[0].u.i32, 6);
    }));
    int64_t compiled = agent.CompiledCalls();
    ASSERT_TRUE(agent.FreeInstance(object).ok);
    Outcome o = agent.InvokeMethodRaw(0, nullptr, nullptr, object, "Scale", 1, types, &arg, out);
    EXPECT_EQ(o.code, kInvalidHandle) << o;
    EXPECT_EQ(agent.InvokeMethodRaw(0, nullptr, nullptr, 0, "Scale", 1, types, &arg, out).code, kInvalidHandle);
    EXPECT_EQ(agent.CompiledCalls(), compiled);

    // With no out array no text or handle is made, compiled or not.
    const char* int_type[] = {"int"};
    int32_t live = agent.LiveHandles();
    auto make_long = [&] {
        ASSERT_TRUE(agent.InvokeMethodRaw(1, target_asm(), kTarget, 0, "MakeLong", 1, int_type, &arg, nullptr).ok);
    };
    ASSERT_TRUE(warm_up(agent, make_long));
    compiled = agent.CompiledCalls();
    for (int i = 0; i < 3; ++i) make_long();
    EXPECT_EQ(agent.LiveHandles(), live);
    EXPECT_EQ(agent.CompiledCalls() - compiled, 3);
}

// The texts are compared by their bytes, never by where they lie: the same buffers
// with other contents name other members, and texts that differ only near their end
// (where the comparison goes from words to bytes) are told apart.
TEST_F(CompiledCalls, TextsAreComparedByContentNotAddress) {
    Agent agent = fresh();
    char name[16], type[32];
    const char* types[] = {type};
    HalyardValue arg = Str("abc");
    HalyardValue out[2] = {};
    struct Step {
        const char* name;
        const char* type;
        HalyardValue arg;
        std::string expected;
    } steps[] = {
        {"Echo", "string", Str("abc"), "String abc"},
        {"Length", "string", Str("abc"), "Int32 3"},
        {"Echo", "string", Str("abc"), "String abc"},
        {"Pick", "System.Int32", I32(1), "String int"},
        {"Pick", "System.Int64", I32(1), "String long"},  // differs in its 11th byte
        {"Pick", "System.Int3", I32(1), "error 6"},        // a prefix of a known text
        {"Pick", "System.Int32 ", I32(1), "error 6"},      // one byte longer
        {"Pick", "System.Int32", I32(1), "String int"},
        {"Pick", "System.Object", I32(1), "String object"},
    };
    // Each step's texts in the same two buffers, made often enough to be compiled.
    for (const Step& s : steps) {
        std::strcpy(name, s.name);
        std::strcpy(type, s.type);
        int64_t compiled = agent.CompiledCalls();
        for (int i = 0; i < 2 * 16 + 2; ++i) {
            arg = s.arg;
            out[0] = I32(-7);
            Outcome o = agent.InvokeMethodRaw(1, target_asm(), kTarget, 0, name, 1, types, &arg, out);
            std::string got = o.ok ? (out[0].kind == kInt32 ? "Int32 " + std::to_string(out[0].u.i32)
                                                             : "String " + Agent::Take(out[0]))
                                   : "error " + std::to_string(o.code);
            ASSERT_EQ(got, s.expected) << s.name << "(" << s.type << ") call " << i;
        }
        EXPECT_EQ(agent.CompiledCalls() > compiled, s.expected.rfind("error", 0) != 0) << s.name << "(" << s.type << ")";
    }
}

// Host texts that end right before an unmapped page: the agent must not read past the
// host's page, neither to compare a text with a longer one it knows nor to hash it, and
// a whole text there (read byte by byte near the page's end) is still recognised.
TEST_F(CompiledCalls, TextsAtTheEndOfAPage) {
    Agent agent = fresh();
    const char* types[] = {"int", "int"};
    HalyardValue args[] = {I32(1), I32(2)};
    HalyardValue out[3] = {};
    ASSERT_TRUE(warm_up(agent, [&] {
        ASSERT_TRUE(agent.InvokeMethodRaw(1, target_asm(), kTarget, 0, "Add", 2, types, args, out).ok);
    }));

    long page = sysconf(_SC_PAGESIZE);
    char* area = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    ASSERT_EQ(mprotect(area + page, page, PROT_NONE), 0);
    // The first `length` bytes of `text`, ending (with the terminator) on the page's last byte.
    auto at_page_end = [&](const std::string& text, size_t length) {
        char* placed = area + page - (length + 1);
        std::memcpy(placed, text.data(), length);
        placed[length] = 0;
        return placed;
    };
    const std::string path = target_asm(), cls = kTarget, method = "Add";
    ASSERT_GT(path.size(), 40u);
    for (size_t length = 1; length <= path.size(); ++length) {
        bool whole = length == path.size();
        int64_t before = agent.CompiledCalls();
        Outcome o = agent.InvokeMethodRaw(1, at_page_end(path, length), kTarget, 0, "Add", 2, types, args, out);
        EXPECT_EQ(o.code, whole ? 0 : kAssemblyNotLoaded) << "assembly, " << length << ": " << o;
        EXPECT_EQ(agent.CompiledCalls() - before, whole ? 1 : 0) << length;
    }
    for (size_t length = 1; length <= cls.size(); ++length) {
        bool whole = length == cls.size();
        int64_t before = agent.CompiledCalls();
        Outcome o = agent.InvokeMethodRaw(1, target_asm(), at_page_end(cls, length), 0, "Add", 2, types, args, out);
        EXPECT_EQ(o.code, whole ? 0 : kTypeNotFound) << "class, " << length << ": " << o;
        EXPECT_EQ(agent.CompiledCalls() - before, whole ? 1 : 0) << length;
    }
    int64_t before = agent.CompiledCalls();
    ASSERT_TRUE(agent.InvokeMethodRaw(1, target_asm(), kTarget, 0, at_page_end(method, 3), 2, types, args, out).ok);
    EXPECT_EQ(agent.CompiledCalls() - before, 1);
    EXPECT_EQ(out[0].u.i32, 3);
    munmap(area, 2 * page);
}

// Many threads make the same calls on one agent while its invokers are being made.
TEST_F(CompiledCalls, ConcurrentCallsAllGetTheirResults) {
    Agent agent = fresh();
    constexpr int kThreads = 8, kCalls = 300;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const char* ints[] = {"int", "int"};
            const char* doubles[] = {"double", "double"};
            for (int i = 0; i < kCalls; ++i) {
                HalyardValue args[] = {I32(i), (i + t) % 2 ? I32(t) : F64(t)};
                HalyardValue out[3] = {};
                bool as_int = (i + t) % 3 == 0 && args[1].kind == kInt32;
                Outcome o = agent.InvokeMethodRaw(1, target_asm(), kTarget, 0, "Add", 2, as_int ? ints : doubles,
                                                  args, out);
                bool right = o.ok && (as_int ? out[0].kind == kInt32 && out[0].u.i32 == i + t
                                             : out[0].kind == kDouble && out[0].u.f64 == i + t + 0.5);
                if (!right) ++wrong[t];
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
    EXPECT_GT(agent.CompiledCalls(), kThreads * kCalls / 2);
}

}  // namespace
