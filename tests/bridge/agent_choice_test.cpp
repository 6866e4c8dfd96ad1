// Which agent serves a call: the named domain's, else the top-level domain's, else the
// one default agent. Ids come from the host and are untrusted.
#include "bridge_support.h"
#include "platform/dotnet/string.h"
#include "platform/dotnet/thread_scope.h"
#include "startup/object_registry.h"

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

}  // namespace
