// What the bridge tests share: the probe as the library's agent, and a clean slate of
// scripts, records, deliveries and top-level domain for every test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "capstan.h"
#include "probe.h"
#include "test_host.h"

namespace bridgetest {

// Points the library at one probe directory for the whole executable.
class ProbeEnvironment : public ::testing::Environment {
public:
    explicit ProbeEnvironment(std::string directory) : directory_(std::move(directory)) {}
    void SetUp() override { ASSERT_EQ(InitCapstan(probe::directory(directory_).c_str()), 1); }

private:
    std::string directory_;
};

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        probe::clear_scripts();
        probe::clear_calls();
        testhost::set_top_level_domain(0);
        testhost::clear_deliveries();
    }
};

// A new domain for a panel; fails the test when the library reports an error.
inline int32_t make_domain(const char* panelName, const char* panelPath = nullptr,
                           const char* appName = nullptr) {
    int32_t id = 0;
    testhost::HostString err;
    int32_t status = TrelCreateAppDomain(appName, panelPath, panelName, &id, err.out());
    EXPECT_EQ(status, 0) << err.text();
    EXPECT_NE(id, 0);
    return id;
}

inline std::string delivered_texts() {
    std::string all;
    for (const auto& d : testhost::deliveries()) all += "[" + d.text + "]";
    return all;
}

}  // namespace bridgetest
