// A fresh process whose resource directory holds no agent: every call says so, and
// the library tries again on the next call once the agent can be made.
#include "bridge_support.h"
#include "runtime.h"

namespace {

using namespace bridgetest;

TEST(MissingAgent, EveryCallReportsItAndALaterCallTriesAgain) {
    const std::string missing = probe::directory("probe-missing");
    ASSERT_EQ(InitCapstan(missing.c_str()), 1);
    const std::string cannot = "the default domain agent could not be made from " +
                               testruntime::agent_file(missing) + ": System.IO.FileNotFoundException: ";

    for (const PlainOperation& op : plain_operations()) {
        testhost::HostString err;
        EXPECT_EQ(op.call(err.out()), -1) << op.name;
        EXPECT_TRUE(starts_with(err.text(), cannot)) << op.name << ": " << err.text();
        testhost::clear_deliveries();
        EXPECT_EQ(op.call(nullptr), -1) << op.name;
        EXPECT_TRUE(testhost::deliveries().empty()) << op.name;
    }

    // The two without errStrOut: the status only, outputs untouched.
    int32_t out = 5;
    EXPECT_EQ(TrelGetMarshaledInstance(3, 1, &out), -1);
    EXPECT_EQ(out, 5);
    EXPECT_EQ(TrelCloseInstance(0, 1), -1);
    EXPECT_TRUE(testhost::deliveries().empty());

    // The domain exports need the agent's error class to report anything else.
    testhost::HostString err;
    int32_t id = 9;
    EXPECT_EQ(TrelCreateAppDomain(nullptr, nullptr, "Panel", &id, err.out()), -1);
    EXPECT_EQ(id, 0);
    EXPECT_TRUE(starts_with(err.text(), "the call failed (System.IO.FileNotFoundException")) << err.text();
    EXPECT_EQ(TrelFreeAppDomain(12345, err.out()), -1);
    EXPECT_TRUE(starts_with(err.text(), "the call failed (System.NullReferenceException: no domain has this id)"))
        << err.text();

    // Once the assembly is there, the next call makes the agent; a constructor that
    // fails is not remembered either.
    ASSERT_EQ(InitCapstan(probe::directory("probe").c_str()), 1);
    probe::script(".ctor", "throw:not yet");
    EXPECT_EQ(plain_operations()[0].call(err.out()), -1);
    EXPECT_NE(err.text().find("System.InvalidOperationException: not yet"), std::string::npos) << err.text();
    probe::script(".ctor", "");
    for (const PlainOperation& op : plain_operations()) EXPECT_EQ(op.call(nullptr), 0) << op.name;
    EXPECT_EQ(probe::calls(".ctor").size(), 2u);  // the failed one and the one made
    EXPECT_EQ(probe::calls("CreateInstance").size(), 1u);
}

}  // namespace
