// The library with the real agent, Halyard: calls through every export reach it in the
// library's domain and in panels' domains, its errors arrive as statuses and texts,
// and instances travel between domains under the ids the library gives the agents.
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

}  // namespace
