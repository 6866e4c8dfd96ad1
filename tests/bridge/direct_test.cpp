// Calls into a created domain made inside it, without remoting: the probe agent there
// receives them in its domain; the thread comes back to the domain it was in on every
// path; an unload by another party, and a free from inside a call into the domain, are
// met cleanly; and making and freeing domains leaves nothing behind.
#include <string>
#include <utility>

#include "bridge/mono/direct_agent.h"
#include "bridge/domain_manager.h"
#include "bridge_support.h"
#include "platform/mono/domain_switch.h"
#include "platform/dotnet/gc_handle.h"
#include "platform/dotnet/thread_scope.h"

namespace {

using namespace bridgetest;
using capstan::bridge::DirectAgent;
namespace dotnet = capstan::dotnet;

class Direct : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        domain_ = make_domain("Panel");
        testhost::set_top_level_domain(domain_);
        probe::clear_calls();
    }
    void TearDown() override {
        probe::on_script(nullptr);
        if (domain_) TrelFreeAppDomain(domain_, nullptr);
        BridgeTest::TearDown();
    }
    // The run-time domain of the panel.
    MonoDomain* panel_domain() const {
        dotnet::ThreadScope scope;
        return dotnet::runtime_domain(capstan::bridge::DomainManager::Lookup(domain_).GetDomain());
    }
    int32_t domain_ = 0;
};

TEST_F(Direct, AProbeAgentInAPanelsDomainIsCalledThereWithoutRemoting) {
    for (const PlainOperation& op : plain_operations()) {
        probe::clear_calls();
        const int64_t before = DirectAgent::calls_on_this_thread();
        EXPECT_EQ(op.call(nullptr), 0) << op.name;
        EXPECT_EQ(DirectAgent::calls_on_this_thread() - before, 1) << op.name;
        auto received = probe::calls(op.name);
        ASSERT_EQ(received.size(), 1u) << op.name;
        EXPECT_EQ(received[0]["domain"], "Panel") << op.name;
    }
    const int64_t before = DirectAgent::calls_on_this_thread();
    int32_t out = 0;
    EXPECT_EQ(TrelGetMarshaledInstance(domain_ + 1, 1, &out), 0);
    EXPECT_EQ(TrelCloseInstance(domain_, 1), 0);
    EXPECT_EQ(DirectAgent::calls_on_this_thread() - before, 2);
    // The default agent is no created domain's: its calls stay as they were.
    testhost::set_top_level_domain(0);
    EXPECT_EQ(TrelCloseInstance(0, 1), 0);
    EXPECT_EQ(DirectAgent::calls_on_this_thread() - before, 2);
}

TEST_F(Direct, TheThreadComesBackToItsDomainOnEveryPath) {
    MonoDomain* library = nullptr;
    {
        dotnet::ThreadScope scope;
        library = mono_domain_get();
    }
    MonoDomain* panel = panel_domain();
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel, library);
    struct Answer {
        const char* script;
        int32_t status;
    } answers[] = {
        {"ok", 0},       {"fail:7:seven", 7}, {"throw:exploded", 990},
        {"badcode", -1}, {"badtext", -1},
    };
    // From the library's domain, and from inside the panel's (a host callback from there).
    for (MonoDomain* start : {library, panel}) {
        for (const Answer& a : answers) {
            SCOPED_TRACE(std::string(a.script) + (start == panel ? " from inside the panel" : ""));
            probe::script("IsDownCastOK", a.script);
            dotnet::ThreadScope scope;
            dotnet::DomainSwitch into(start);
            ASSERT_TRUE(into.entered());
            int32_t ok = 0;
            testhost::HostString err;
            EXPECT_EQ(TrelIsDownCastOK(1, nullptr, nullptr, &ok, err.out()), a.status) << err.text();
            EXPECT_EQ(mono_domain_get(), start);
        }
    }
}

// The domain is unloaded by someone else than TrelFreeAppDomain (a host's own managed
// code): calls for it go through the proxy again, which answers for a domain that has
// gone; nothing crashes, and freeing the id still works.
TEST_F(Direct, AnUnloadByAnotherPartySendsCallsThroughTheProxy) {
    int32_t ok = 0;
    ASSERT_EQ(TrelIsDownCastOK(1, nullptr, nullptr, &ok, nullptr), 0);
    const size_t live = DirectAgent::live();
    {
        dotnet::ThreadScope scope;
        dotnet::AppDomain::Unload(capstan::bridge::DomainManager::Lookup(domain_).GetDomain());
    }
    const int64_t before = DirectAgent::calls_on_this_thread();
    testhost::HostString err;
    EXPECT_EQ(TrelIsDownCastOK(1, nullptr, nullptr, &ok, err.out()), 990);
    EXPECT_TRUE(starts_with(err.text(), "caught System.AppDomainUnloadedException")) << err.text();
    EXPECT_EQ(DirectAgent::calls_on_this_thread(), before);
    EXPECT_EQ(TrelFreeAppDomain(domain_, err.out()), 990) << err.text();
    domain_ = 0;
    EXPECT_EQ(DirectAgent::live(), live - 1);
}

TEST_F(Direct, MakingAndFreeingDomainsLeavesNothingBehind) {
    int32_t ok = 0;
    const size_t live = DirectAgent::live();
    const int64_t handles = dotnet::GcHandle::live();
    for (int i = 0; i < 20; ++i) {
        int32_t id = make_domain("Cycled");
        testhost::set_top_level_domain(id);
        ASSERT_EQ(TrelIsDownCastOK(1, nullptr, nullptr, &ok, nullptr), 0);
        EXPECT_EQ(DirectAgent::live(), live + 1);
        testhost::set_top_level_domain(domain_);
        ASSERT_EQ(TrelFreeAppDomain(id, nullptr), 0);
    }
    EXPECT_EQ(DirectAgent::live(), live);
    EXPECT_EQ(dotnet::GcHandle::live(), handles);
}

}  // namespace
