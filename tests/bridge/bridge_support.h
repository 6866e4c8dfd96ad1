// What the bridge tests share: the probe as the library's agent, and a clean slate of
// scripts, records, deliveries and top-level domain for every test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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

// The seven operations that take an errStrOut, each with plain arguments.
struct PlainOperation {
    const char* name;  // the agent's operation
    std::function<int32_t(VelkStrHandle*)> call;
};
inline std::vector<PlainOperation> plain_operations() {
    static int32_t out = 0;
    static TDIter cursor{nullptr};
    return {
        {"CreateInstance", [](VelkStrHandle* e) { return TrelCreateInstance(nullptr, nullptr, 0, nullptr, nullptr, &out, e); }},
        {"InvokeProperty", [](VelkStrHandle* e) { return TrelInvokeProperty(0, nullptr, nullptr, 1, nullptr, &out, nullptr, 1, e); }},
        {"GetSetField", [](VelkStrHandle* e) { return TrelGetSetField(0, nullptr, nullptr, 1, nullptr, &out, 1, e); }},
        {"InvokeMethod", [](VelkStrHandle* e) { return TrelInvokeMethod(0, nullptr, nullptr, 1, nullptr, 0, nullptr, nullptr, nullptr, e); }},
        {"ConvertToTrelType", [](VelkStrHandle* e) { return TrelConvertToTrelType(&out, cursor, nullptr, &out, e); }},
        {"ConvertToVelkType", [](VelkStrHandle* e) { return TrelConvertToVelkType(&out, &out, cursor, 0, 0, e); }},
        {"IsDownCastOK", [](VelkStrHandle* e) { return TrelIsDownCastOK(1, nullptr, nullptr, &out, e); }},
    };
}

inline bool starts_with(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace bridgetest
