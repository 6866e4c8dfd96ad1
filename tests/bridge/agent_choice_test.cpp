// Which agent serves a call: the named domain's, else the top-level domain's, else the
// one default agent. Ids come from the host and are untrusted.
#include <thread>

#include "bridge_support.h"
#include "platform/dotnet/string.h"
#include "platform/dotnet/thread_scope.h"
#include "startup/object_registry.h"

// The test executable's own host functions (tests/support/test_host.cpp).
extern "C" int32_t TrelGetTopLevelPanelAppDomain(void);
extern "C" int32_t BSTRToVelkStr(const uint16_t* text, int32_t zero, int16_t fortyEight, void* errStrOut,
                                 int32_t zero2);

namespace {

using namespace bridgetest;

class AgentChoice : public BridgeTest {};

// The agent that served the latest FreeInstance: its domain's name, or "default".
std::string closer() {
    auto calls = probe::calls("FreeInstance");
    if (calls.empty()) return "<none>";
    const probe::Call& c = calls.back();
    return c.in_default_domain() ? "default#" + c["agent"] : c["domain"];
}

TEST_F(AgentChoice, CallsNamingNoDomainShareOneDefaultAgent) {
    int32_t instance = 0, ok = 0;
    TDIter cursor{nullptr};
    ASSERT_EQ(TrelCreateInstance(nullptr, nullptr, 0, nullptr, nullptr, &instance, nullptr), 0);
    ASSERT_EQ(TrelIsDownCastOK(1, nullptr, nullptr, &ok, nullptr), 0);
    ASSERT_EQ(TrelConvertToTrelType(nullptr, cursor, nullptr, &instance, nullptr), 0);
    ASSERT_EQ(TrelCloseInstance(0, 1), 0);
    auto calls = probe::calls();
    ASSERT_EQ(calls.size(), 4u);  // the default agent was made by an earlier call, if any
    for (const auto& c : calls) {
        EXPECT_TRUE(c.in_default_domain()) << c["op"];
        // Agents made in the library's domain are numbered from 1: a second one would be 2.
        EXPECT_EQ(c["agent"], "1") << c["op"];
    }
    EXPECT_LE(probe::calls(".ctor").size(), 1u);
}

TEST_F(AgentChoice, TheTopLevelDomainServesCallsNamingNoDomain) {
    int32_t panel = make_domain("Top");
    testhost::set_top_level_domain(panel);
    ASSERT_EQ(TrelCloseInstance(0, 1), 0);
    EXPECT_EQ(closer(), "Top");
    ASSERT_EQ(TrelFreeAppDomain(panel, nullptr), 0);
}

TEST_F(AgentChoice, IdsThatNameNoDomainGetTheDefaultAgent) {
    int32_t live = make_domain("Live");
    int32_t freed = make_domain("Freed");
    ASSERT_EQ(TrelFreeAppDomain(freed, nullptr), 0);
    int32_t other_object = 0;
    {
        capstan::dotnet::ThreadScope scope;
        other_object = capstan::startup::NetObjectToInt32(capstan::dotnet::String::FromAnsi("no manager"));
    }
    ASSERT_NE(other_object, 0);

    struct Case {
        const char* what;
        int32_t id;
    } cases[] = {
        {"an object that is no domain manager", other_object},
        {"a freed domain", freed},
        {"a value never issued", 0x7ffffff0},
        {"a negative value", -5},
    };
    for (const Case& c : cases) {
        // Named in the call: the default agent, even with a live top-level domain.
        testhost::set_top_level_domain(live);
        ASSERT_EQ(TrelCloseInstance(c.id, 1), 0) << c.what;
        EXPECT_EQ(closer(), "default#1") << c.what;
        // Reported by the host as its top-level domain: the default agent too.
        testhost::set_top_level_domain(c.id);
        ASSERT_EQ(TrelCloseInstance(0, 1), 0) << c.what;
        EXPECT_EQ(closer(), "default#1") << c.what;
    }
    capstan::startup::DisposeNetObject(other_object);
    ASSERT_EQ(TrelFreeAppDomain(live, nullptr), 0);
}

// The library's own per-thread top level, handed over as the host's function: each
// thread's calls go to the domain that thread set, and nothing calls the host's.
TEST_F(AgentChoice, AHandedPerThreadTopLevelServesEachThreadItsOwn) {
    int32_t a = make_domain("PanelA"), b = make_domain("PanelB");
    ASSERT_EQ(TrelSetHostFunctions(TrelThreadTopLevelPanelAppDomain, BSTRToVelkStr), 0);
    const int host_calls = testhost::top_level_domain_calls();
    testhost::set_top_level_domain(b);  // the host's answer, which must not be asked
    struct Case {
        int32_t set;  // -1: this thread sets nothing
        const char* serves;
    };
    for (const Case& c : {Case{a, "PanelA"}, Case{b, "PanelB"}, Case{-1, "default"}, Case{0, "default"}}) {
        std::string served;
        std::thread([&] {
            if (c.set >= 0) EXPECT_EQ(TrelSetThreadTopLevelPanelAppDomain(c.set), 0);
            EXPECT_EQ(TrelThreadTopLevelPanelAppDomain(), c.set < 0 ? 0 : c.set);
            EXPECT_EQ(TrelCloseInstance(0, 1), 0);
            served = closer();
        }).join();
        EXPECT_EQ(served.substr(0, served.find('#')), c.serves) << c.set;
    }
    EXPECT_EQ(TrelThreadTopLevelPanelAppDomain(), 0);  // the threads' values were their own
    EXPECT_EQ(testhost::top_level_domain_calls(), host_calls);
    ASSERT_EQ(TrelSetHostFunctions(TrelGetTopLevelPanelAppDomain, BSTRToVelkStr), 0);
    ASSERT_EQ(TrelFreeAppDomain(a, nullptr), 0);
    ASSERT_EQ(TrelFreeAppDomain(b, nullptr), 0);
}

}  // namespace
