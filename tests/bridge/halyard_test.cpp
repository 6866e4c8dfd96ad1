// The library with the real agent, Halyard: calls through every export reach it in the
// library's domain and in panels' domains, its errors arrive as statuses and texts,
// and instances travel between domains under the ids the library gives the agents.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "bridge_support.h"
#include "capstan_halyard.h"
#include "paths.h"
#include "runtime.h"

namespace {

using namespace bridgetest;

// Halyard's codes used here.
constexpr int32_t kMemberNotFound = 5, kNoMatchingOverload = 6, kInvalidHandle = 8,
                  kTargetThrew = 9, kDomainUnloaded = 13;

class HalyardEnvironment : public ::testing::Environment {
    void SetUp() override { ASSERT_EQ(InitCapstan((testpaths::build() + "/lib").c_str()), 1); }
};
const auto* const env = ::testing::AddGlobalTestEnvironment(new HalyardEnvironment);

const std::string kFixture = testpaths::fixture("BridgeTarget.dll");
const unsigned char* fixture() { return reinterpret_cast<const unsigned char*>(kFixture.c_str()); }
const unsigned char* name(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

class WithHalyard : public BridgeTest {
protected:
    // A new object of a fixture class made by the call agent; its handle.
    int32_t make(const char* klass, std::vector<HalyardValue> args = {}) {
        int32_t instance = 0;
        testhost::HostString err;
        args.push_back({});
        EXPECT_EQ(TrelCreateInstance(fixture(), name(klass), static_cast<int32_t>(args.size() - 1),
                                     reinterpret_cast<int32_t*>(args.data()), nullptr, &instance,
                                     err.out()),
                  0)
            << err.text();
        return instance;
    }

    // A no-argument instance method's result, or the status and text of its failure.
    std::string call(int32_t object, const char* method, const char* type = nullptr) {
        HalyardValue out[1] = {};
        testhost::HostString err;
        int32_t status = TrelInvokeMethod(0, type ? fixture() : nullptr, type ? name(type) : nullptr,
                                          object, method, 0, nullptr, nullptr,
                                          reinterpret_cast<int32_t*>(out), err.out());
        if (status != 0) return "status " + std::to_string(status) + ": " + err.text();
        switch (out[0].kind) {
            case 1: return std::to_string(out[0].u.i32);
            case 4: {
                std::string text = out[0].u.text ? out[0].u.text : "<null>";
                std::free(const_cast<char*>(out[0].u.text));
                return text;
            }
            default: return "kind " + std::to_string(out[0].kind);
        }
    }
};

TEST_F(WithHalyard, TheCallAgentIsTheTopLevelDomainsOrTheDefault) {
    int32_t here = make("Capstan.Fixtures.RemoteTarget");
    std::string library_domain = call(here, "DomainName");
    int32_t panel = make_domain("Panel");
    testhost::set_top_level_domain(panel);
    int32_t there = make("Capstan.Fixtures.RemoteTarget");
    EXPECT_EQ(call(there, "DomainName"), "Panel");
    EXPECT_NE(library_domain, "Panel");

    // Each agent closes only its own handles. Id 0 stands for the top-level domain, so
    // the default agent's handle is closed through 0 once no panel is top-level.
    EXPECT_EQ(TrelCloseInstance(panel, there), 0);
    EXPECT_EQ(TrelCloseInstance(panel, there), kInvalidHandle);  // closed already
    testhost::set_top_level_domain(0);
    EXPECT_EQ(TrelCloseInstance(0, here), 0);
    EXPECT_EQ(TrelFreeAppDomain(panel, nullptr), 0);
}

TEST_F(WithHalyard, InstancesTravelBetweenDomainsUnderTheirIds) {
    int32_t panel = make_domain("Owner");
    testhost::set_top_level_domain(panel);
    int32_t remote = make("Capstan.Fixtures.RemoteTarget", {{1, 0, {41}}});

    // Into the library's domain: the default agent's handle of a proxy to the original.
    testhost::set_top_level_domain(0);
    int32_t proxy = 0;
    EXPECT_EQ(TrelGetMarshaledInstance(panel, remote, &proxy), 0);
    ASSERT_NE(proxy, 0);
    EXPECT_EQ(call(proxy, "Increment"), "42");
    EXPECT_EQ(call(proxy, "DomainName"), "Owner");

    // The owner's handle is unaffected, and sees the change.
    testhost::set_top_level_domain(panel);
    EXPECT_EQ(call(remote, "Increment"), "43");
    // Marshalling within the top-level domain is the library's own copy of the handle.
    int32_t same = 0;
    EXPECT_EQ(TrelGetMarshaledInstance(panel, remote, &same), 0);
    EXPECT_EQ(same, remote);

    if (testruntime::dotnet()) {
        // On .NET the library's handle is the object itself, not a proxy: while it is held
        // the owner's load context cannot go, and freeing it says so within its bound.
        testhost::HostString err;
        EXPECT_NE(TrelFreeAppDomain(panel, err.out()), 0);
        EXPECT_NE(err.text().find("still held"), std::string::npos) << err.text();
        testhost::set_top_level_domain(0);
        EXPECT_EQ(call(proxy, "Increment"), "44");
        EXPECT_EQ(TrelCloseInstance(0, proxy), 0);
        return;
    }
    // After the owner's domain has gone, the proxy's calls fail, and say why.
    EXPECT_EQ(TrelFreeAppDomain(panel, nullptr), 0);
    testhost::set_top_level_domain(0);
    EXPECT_EQ(call(proxy, "Increment").rfind("status " + std::to_string(kDomainUnloaded), 0), 0u);
    EXPECT_EQ(TrelCloseInstance(0, proxy), 0);
}

TEST_F(WithHalyard, ConversionsAndDownCastsThroughTheExports) {
    for (int32_t panel : {0, make_domain("Converting")}) {
        testhost::set_top_level_domain(panel);
        testhost::HostString err;
        int16_t int_kind = 1, double_kind = 2;
        int32_t value = 1234, handle = 0;
        ASSERT_EQ(TrelConvertToTrelType(&value, TDIter{&int_kind}, "System.Int64", &handle, err.out()), 0)
            << err.text();
        double back = 0;
        EXPECT_EQ(TrelConvertToVelkType(&handle, &back, TDIter{&double_kind}, 1, 0, err.out()), 0)
            << err.text();
        EXPECT_EQ(back, 1234.0);
        // bFreeData closed it.
        EXPECT_EQ(TrelCloseInstance(panel, handle), kInvalidHandle);

        int32_t derived = make("Capstan.Fixtures.DerivedTarget");
        int32_t ok = -1;
        EXPECT_EQ(TrelIsDownCastOK(derived, kFixture.c_str(), "Capstan.Fixtures.BridgeTarget", &ok, err.out()), 0);
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(TrelIsDownCastOK(derived, nullptr, "System.String", &ok, err.out()), 0);
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(TrelCloseInstance(panel, derived), 0);
        if (panel) {
            EXPECT_EQ(TrelFreeAppDomain(panel, nullptr), 0);
        }
    }
}

TEST_F(WithHalyard, TheAgentsErrorsArriveAsStatusAndText) {
    int32_t target = make("Capstan.Fixtures.BridgeTarget");
    EXPECT_EQ(call(target, "FailOnInstance"), "status " + std::to_string(kTargetThrew) + ": instance failure");
    EXPECT_EQ(call(target, "NoSuchMethod").rfind("status " + std::to_string(kMemberNotFound) + ": ", 0), 0u);

    // Fields and properties through their exports, and an overload that takes nothing.
    HalyardValue v{1, 0, {17}};
    testhost::HostString err;
    EXPECT_EQ(TrelGetSetField(0, nullptr, nullptr, target, "Count", reinterpret_cast<int32_t*>(&v), 0, err.out()), 0);
    HalyardValue got{};
    EXPECT_EQ(TrelInvokeProperty(0, nullptr, nullptr, target, "Summary", reinterpret_cast<int32_t*>(&got),
                                 nullptr, 1, err.out()),
              0);
    ASSERT_EQ(got.kind, 4);
    EXPECT_STREQ(got.u.text, ":17");
    std::free(const_cast<char*>(got.u.text));

    const char* types[] = {"bool"};
    HalyardValue args[] = {{3, 0, {1}}};
    EXPECT_EQ(TrelInvokeMethod(0, nullptr, nullptr, target, "Scale", 1, types,
                               reinterpret_cast<int32_t*>(args), nullptr, err.out()),
              kNoMatchingOverload);
    EXPECT_FALSE(err.text().empty());
    EXPECT_EQ(TrelCloseInstance(0, target), 0);
}

// A static call of BridgeTarget made through the export, its texts in the caller's own
// buffers: its result as text, or its status.
std::string static_call(const char* assembly, const char* cls, const char* method, const char* const* types,
                        std::vector<HalyardValue> args) {
    HalyardValue out[2] = {};
    testhost::HostString err;
    int32_t status = TrelInvokeMethod(1, name(assembly), name(cls), 0, method, static_cast<int32_t>(args.size()),
                                      const_cast<const char**>(types), reinterpret_cast<int32_t*>(args.data()),
                                      reinterpret_cast<int32_t*>(out), err.out());
    if (status != 0) return "status " + std::to_string(status);
    if (out[0].kind == 1) return std::to_string(out[0].u.i32);
    if (out[0].kind == 3) return out[0].u.i32 ? "true" : "false";
    if (out[0].kind == 2) return "double " + std::to_string(out[0].u.f64);
    if (out[0].kind == 6) return "long " + std::to_string(out[0].u.i64);
    if (out[0].kind != 4) return "kind " + std::to_string(out[0].kind);
    std::string text = out[0].u.text ? out[0].u.text : "<null>";
    std::free(const_cast<char*>(out[0].u.text));
    return text;
}

// A call through its record (TrelInvokeMethodCall) is the call of TrelInvokeMethod with
// the same arguments: the same status, result and message, an instance's too.
TEST_F(WithHalyard, ACallRecordMakesTheSameCall) {
    int32_t target = make("Capstan.Fixtures.BridgeTarget");
    const char* ints[] = {"int", "int"};
    const char* texts[] = {"string"};
    struct Case {
        int32_t invoke_type, object;
        const char *assembly, *cls, *method;
        const char** types;
        std::vector<HalyardValue> args;
    } cases[] = {
        {1, 0, "mscorlib", "System.Math", "Max", ints, {{1, 0, {3}}, {1, 0, {4}}}},
        {1, 0, "mscorlib", "System.Math", "Max", nullptr, {{1, 0, {3}}, {2, 0, {0}}}},
        {1, 0, "mscorlib", "System.Math", "Mux", ints, {{1, 0, {3}}, {1, 0, {4}}}},
        {1, 0, nullptr, "Capstan.Fixtures.BridgeTarget", "Length", texts, {{4, 0, {0}}}},
        {0, target, nullptr, nullptr, "FailOnInstance", nullptr, {}},
        {0, target, nullptr, nullptr, "Summary", nullptr, {}},
        {0, 0, nullptr, nullptr, "Summary", nullptr, {}},
    };
    auto answer = [](int32_t status, const HalyardValue& out, const testhost::HostString& err) {
        std::string kind = std::to_string(out.kind) + ":";
        if (out.kind == 1) kind += std::to_string(out.u.i32);
        if (out.kind == 4) kind += out.u.text ? out.u.text : "<null>";
        if (out.kind == 4) std::free(const_cast<char*>(out.u.text));
        return std::to_string(status) + " " + kind + " " + err.text();
    };
    for (Case& c : cases) {
        for (HalyardValue& v : c.args)
            if (v.kind == 4) v.u.text = "abcd";
        if (!c.assembly && c.invoke_type == 1) c.assembly = kFixture.c_str();
        std::vector<HalyardValue> out(c.args.size() + 1);
        testhost::HostString err, record_err;
        int32_t status = TrelInvokeMethod(c.invoke_type, name(c.assembly), name(c.cls), c.object, c.method,
                                          static_cast<int32_t>(c.args.size()), c.types,
                                          reinterpret_cast<int32_t*>(c.args.data()),
                                          reinterpret_cast<int32_t*>(out.data()), err.out());
        const std::string direct = answer(status, out[0], err);
        std::vector<HalyardValue> record_out(c.args.size() + 1);
        TrelMethodCall call{c.invoke_type, static_cast<int32_t>(c.args.size()), name(c.assembly), name(c.cls),
                            c.method, c.types, reinterpret_cast<int32_t*>(c.args.data()),
                            reinterpret_cast<int32_t*>(record_out.data()), record_err.out(), c.object, 0};
        EXPECT_EQ(answer(TrelInvokeMethodCall(&call), record_out[0], record_err), direct) << c.method;
    }
    EXPECT_EQ(TrelInvokeMethodCall(nullptr), -1);
    EXPECT_EQ(TrelCloseInstance(0, target), 0);
}

// Repeated calls are recognised by their texts, never by where those lie: a host that
// writes other texts into the same buffers calls what they name now, whether the texts
// are short or long, differ in one byte only, are a prefix of a known one, or end right
// before an unmapped page. Each step is repeated until well past the agent's compiling.
TEST_F(WithHalyard, RepeatedCallsFollowTheTextsInTheirBuffers) {
    long page = sysconf(_SC_PAGESIZE);
    char* area = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    ASSERT_EQ(mprotect(area + page, page, PROT_NONE), 0);
    char assembly[512], cls[64], method[32], type[64];
    const char* types[] = {type};
    struct Step {
        const char* assembly;  // null: the fixture by its path
        const char* cls;
        const char* method;
        const char* type;
        HalyardValue arg;
        std::string expected;
        bool at_page_end;  // the method's name ends on the last byte before the unmapped page
    } steps[] = {
        {nullptr, "Capstan.Fixtures.BridgeTarget", "Echo", "string", {4, 0, {0}}, "abc", false},
        {nullptr, "Capstan.Fixtures.BridgeTarget", "Length", "string", {4, 0, {0}}, "3", false},
        {nullptr, "Capstan.Fixtures.BridgeTarget", "Pick", "int", {1, 0, {1}}, "int", false},
        {nullptr, "Capstan.Fixtures.BridgeTarget", "Pick", "long", {1, 0, {1}}, "long", false},
        {nullptr, "Capstan.Fixtures.BridgeTarget", "Pick", "System.Int64", {1, 0, {1}}, "long", false},
        {nullptr, "Capstan.Fixtures.BridgeTarget", "Pick", "System.Int32", {1, 0, {1}}, "int", false},
        {nullptr, "Capstan.Fixtures.BridgeTarget", "Pick", "System.Int3", {1, 0, {1}}, "status 6", false},
        {nullptr, "Capstan.Fixtures.BridgeTarget", "Pick", "System.Int32 ", {1, 0, {1}}, "status 6", false},
        {nullptr, "Capstan.Fixtures.BridgeTarget", "Pick", "System.Object", {1, 0, {1}}, "object", false},
        {nullptr, "Capstan.Fixtures.BridgeTarget", "Pick", "System.Int64", {1, 0, {1}}, "long", true},
        {nullptr, "Capstan.Fixtures.BridgeTarget", "Lengt", "string", {4, 0, {0}}, "status 5", true},
        {nullptr, "Capstan.Fixtures.BridgeTarget", "Length", "string", {4, 0, {0}}, "3", true},
        {nullptr, "Capstan.Fixtures.BridgeTarge", "Length", "string", {4, 0, {0}}, "status 4", false},
        {"mscorlib", "System.Math", "Abs", "int", {1, 0, {-4}}, "4", false},
        {"mscorlib", "System.Math", "Max", "int", {1, 0, {-4}}, "status 6", false},  // one argument only
        {"mscorlib", "System.Math", "Abs", "long", {1, 0, {-4}}, "long 4", false},
        {"mscorlib", "System.Math", "Abs", "System.Int32", {1, 0, {-4}}, "4", false},
        {"mscorlib", "System.Math", "Abs", "System.Int64", {1, 0, {-4}}, "long 4", false},  // its 11th byte
        {"mscorlib", "System.Math", "Abs", "System.Int6", {1, 0, {-4}}, "status 6", false},
        {"mscorlib", "System.Math", "Abs", "System.Double", {1, 0, {-4}}, "double 4.000000", false},
        {"mscorlib", "System.Math", "Abs", "double", {1, 0, {-4}}, "double 4.000000", true},
        {"mscorlib", "System.Math", "Ab", "double", {1, 0, {-4}}, "status 5", true},
        {"mscorlib", "System.Math", "Abs", "int", {1, 0, {-4}}, "4", true},
        {"mscorlib", "System.String", "IsNullOrEmpty", "string", {4, 0, {0}}, "false", false},
    };
    for (const Step& s : steps) {
        std::strcpy(assembly, s.assembly ? s.assembly : kFixture.c_str());
        std::strcpy(cls, s.cls);
        std::strcpy(type, s.type);
        char* where = method;
        if (s.at_page_end) where = area + page - (std::strlen(s.method) + 1);
        std::strcpy(where, s.method);
        for (int i = 0; i < 40; ++i) {
            HalyardValue arg = s.arg;
            if (arg.kind == 4) arg.u.text = "abc";
            ASSERT_EQ(static_call(assembly, cls, where, types, {arg}), s.expected)
                << s.method << "(" << s.type << ") of " << s.cls << ", call " << i;
        }
    }
    munmap(area, 2 * page);
}

// A static call repeated through the export, long past its compiling, answers as its
// first call did: what its method throws arrives as its status and text every time, an
// argument that does not convert (here one out of range) is reported as the general way
// reports it, and calls at one site with arguments of other kinds, in turn, each get
// their own result. The texts are short, as the library recognises such calls itself.
TEST_F(WithHalyard, RepeatedStaticCallsAnswerAsTheirFirst) {
    auto i32 = [](int32_t v) { HalyardValue h{HALYARD_INT32, 0, {0}}; h.u.i32 = v; return h; };
    auto i64 = [](int64_t v) { HalyardValue h{HALYARD_INT64, 0, {0}}; h.u.i64 = v; return h; };
    auto f64 = [](double v) { HalyardValue h{HALYARD_DOUBLE, 0, {0}}; h.u.f64 = v; return h; };
    auto str = [](const char* v) { HalyardValue h{HALYARD_STRING, 0, {0}}; h.u.text = v; return h; };
    const char* strings[] = {"string"};
    const char* ints[] = {"int"};
    const char* longs[] = {"long"};
    const char* int_pair[] = {"int", "int"};
    const char* double_pair[] = {"double", "double"};
    const std::string threw = "status " + std::to_string(kTargetThrew) + ": ";
    struct Case {
        const char* cls;
        const char* method;
        const char* const* types;
        std::vector<HalyardValue> args;
        std::string first;  // the first call's answer; for an empty one, that of the general way
    } cases[] = {
        {"System.Convert", "ToInt32", strings, {str("x")}, ""},  // the method throws
        {"System.Convert", "ToInt32", strings, {str("41")}, "41"},
        {"System.Math", "Abs", ints, {i64(-5)}, "5"},
        {"System.Math", "Abs", ints, {i64(int64_t{1} << 40)}, ""},  // out of an int's range
        {"System.Math", "Abs", longs, {i32(-5)}, "long 5"},
        {"System.Math", "Max", int_pair, {i32(2), i32(3)}, "3"},
        {"System.Math", "Max", double_pair, {i32(2), f64(0.25)}, "double 2.000000"},
        {"System.Math", "Max", double_pair, {f64(1), i32(2)}, "double 2.000000"},
    };
    auto answer = [&](const Case& c) {
        HalyardValue out[3] = {};
        std::vector<HalyardValue> args = c.args;
        testhost::HostString err;
        int32_t status = TrelInvokeMethod(1, name("mscorlib"), name(c.cls), 0, c.method,
                                          static_cast<int32_t>(args.size()), const_cast<const char**>(c.types),
                                          reinterpret_cast<int32_t*>(args.data()), reinterpret_cast<int32_t*>(out),
                                          err.out());
        if (status != 0) return "status " + std::to_string(status) + ": " + err.text();
        if (out[0].kind == HALYARD_INT32) return std::to_string(out[0].u.i32);
        if (out[0].kind == HALYARD_INT64) return "long " + std::to_string(out[0].u.i64);
        if (out[0].kind == HALYARD_DOUBLE) return "double " + std::to_string(out[0].u.f64);
        return "kind " + std::to_string(out[0].kind);
    };
    for (Case& c : cases) {
        const std::string got = answer(c);
        if (c.first.empty()) {
            EXPECT_TRUE(starts_with(got, "status ")) << c.method << ": " << got;
            c.first = got;
        }
        EXPECT_EQ(got, c.first) << c.method << ", the first call";
    }
    EXPECT_TRUE(starts_with(cases[0].first, threw)) << cases[0].first;
    EXPECT_GT(cases[0].first.size(), threw.size()) << "the method's own message";
    // The cases in turn, so that each site meets the kinds of its other cases between its own.
    for (int round = 0; round < 48; ++round)
        for (const Case& c : cases) ASSERT_EQ(answer(c), c.first) << c.cls << "." << c.method << ", round " << round;
}

// A call's texts recognised in one domain are not taken for a call in another: the same
// buffers reach the agent of the domain that is top-level now, also after the domain that
// made them known has gone and another has come (its agent perhaps where the last lay).
TEST_F(WithHalyard, RepeatedCallsFollowTheTopLevelDomain) {
    char cls[64] = "Capstan.Fixtures.BridgeTarget", method[32] = "DomainName";
    std::string library_domain = static_call(kFixture.c_str(), cls, method, nullptr, {});
    for (const char* panel_name : {"First", "Second", "Third"}) {
        int32_t panel = make_domain(panel_name);
        for (int i = 0; i < 40; ++i) {
            testhost::set_top_level_domain(panel);
            ASSERT_EQ(static_call(kFixture.c_str(), cls, method, nullptr, {}), panel_name) << i;
            testhost::set_top_level_domain(0);
            ASSERT_EQ(static_call(kFixture.c_str(), cls, method, nullptr, {}), library_domain) << i;
        }
        EXPECT_EQ(TrelFreeAppDomain(panel, nullptr), 0);
    }
}

// A domain freed while the host still names it as its top level: the calls that follow
// go to the library's domain, as for any id that names no domain, however often the
// freed domain was called before.
TEST_F(WithHalyard, CallsAfterTheTopLevelDomainWasFreedGoToTheLibrarysDomain) {
    char cls[64] = "Capstan.Fixtures.BridgeTarget", method[32] = "DomainName";
    const std::string library_domain = static_call(kFixture.c_str(), cls, method, nullptr, {});
    const int32_t panel = make_domain("Freed");
    testhost::set_top_level_domain(panel);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(static_call(kFixture.c_str(), cls, method, nullptr, {}), "Freed") << i;
    ASSERT_EQ(TrelFreeAppDomain(panel, nullptr), 0);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(static_call(kFixture.c_str(), cls, method, nullptr, {}), library_domain) << i;
    testhost::set_top_level_domain(0);
}

}  // namespace
