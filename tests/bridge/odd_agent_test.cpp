// Agents that are not what the library expects, each in a fresh process of its own:
// an assembly Halyard without DomainAgent (ODD_AGENT_NONE), and one whose DomainAgent
// arrives in the library's domain as another class and whose CreateInstance takes
// other types (ODD_AGENT_STANDIN).
#include "bridge_support.h"
#include "runtime.h"

namespace {

using namespace bridgetest;

#if defined(ODD_AGENT_NONE)

TEST(AgentClassMissing, NoDefaultAgentAndNoDomainAgent) {
    const std::string dir = probe::directory("probe-noagent");
    ASSERT_EQ(InitCapstan(dir.c_str()), 1);
    for (const PlainOperation& op : plain_operations()) {
        testhost::HostString err;
        EXPECT_EQ(op.call(err.out()), -1) << op.name;
        // On .NET the library reaches the agent through its entry points' class.
        EXPECT_EQ(err.text(), "the default domain agent could not be made from " + testruntime::agent_file(dir) +
                                  ": System.TypeLoadException: the assembly Halyard has no class " +
                                  testruntime::on("Halyard.DomainAgent", "Halyard.NativeEntry"));
    }
    // Its error class still reports what failed inside the handlers.
    int32_t out = 5;
    EXPECT_EQ(TrelGetMarshaledInstance(3, 1, &out), 990);
    EXPECT_EQ(out, 5);
    EXPECT_EQ(TrelCloseInstance(0, 1), -1);

    testhost::HostString err;
    int32_t id = 9;
    EXPECT_EQ(TrelCreateAppDomain(nullptr, nullptr, "Panel", &id, err.out()), 990);
    EXPECT_EQ(id, 0);
    EXPECT_TRUE(starts_with(err.text(), "caught System.TypeLoadException")) << err.text();
}

#elif defined(ODD_AGENT_STANDIN)

const auto* const env = ::testing::AddGlobalTestEnvironment(new ProbeEnvironment("probe-standin"));

class StandIn : public BridgeTest {};

TEST_F(StandIn, ADomainWhoseObjectIsNoAgentHasNoAgent) {
    testhost::HostString err;
    int32_t id = 0;
    EXPECT_EQ(TrelCreateAppDomain(nullptr, nullptr, "Odd", &id, err.out()), 990);
    EXPECT_EQ(err.text(), "caught System.InvalidCastException: the object made in the new domain "
                          "is no Halyard.DomainAgent");
    ASSERT_NE(id, 0);  // written, so the domain can be freed
    EXPECT_TRUE(probe::calls("Init").empty());

    // Calls for that domain find no agent: nothing happens, nothing is reported.
    testhost::set_top_level_domain(id);
    probe::clear_calls();
    testhost::clear_deliveries();
    err.set("earlier");
    for (const PlainOperation& op : plain_operations()) EXPECT_EQ(op.call(err.out()), 0) << op.name;
    int32_t out = 5;
    EXPECT_EQ(TrelGetMarshaledInstance(id + 1, 1, &out), 0);
    EXPECT_EQ(out, 5);
    EXPECT_EQ(TrelCloseInstance(id, 4), 0);
    EXPECT_EQ(TrelCloseInstance(0, 4), 0);
    EXPECT_TRUE(probe::calls().empty());
    EXPECT_TRUE(testhost::deliveries().empty());
    EXPECT_EQ(err.text(), "earlier");

    EXPECT_EQ(TrelFreeAppDomain(id, err.out()), 0);
}

TEST_F(StandIn, AnOperationOfOtherTypesIsRefusedNotMisread) {
    testhost::HostString err;
    int32_t instance = 0;
    EXPECT_EQ(TrelCreateInstance(nullptr, nullptr, 0, nullptr, nullptr, &instance, err.out()), 990);
    EXPECT_EQ(err.text(), "caught System.MissingMethodException: missing member "
                          "DomainAgent.CreateInstance(intptr,intptr,int,intptr,intptr,intptr)");
    EXPECT_TRUE(probe::calls("CreateInstance").empty());
    // Its other operations serve as usual.
    EXPECT_EQ(TrelCloseInstance(0, 4), 0);
    EXPECT_EQ(probe::calls("FreeInstance").size(), 1u);
}

#endif

}  // namespace
