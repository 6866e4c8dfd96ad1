// Domains on .NET are collectible load contexts: calls reach the agent made in each,
// freeing one unloads its context, and an unload that cannot finish because something
// outside still holds an object of the context is an error with a message within a
// bound, never a wait without end. Runs with CAPSTAN_RUNTIME=dotnet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "capstan_host.h"
#include "paths.h"

namespace {

class DotnetDomains : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(InitCapstan((testpaths::build() + "/lib").c_str()), 1); }
    void SetUp() override {
        message_ = capstan_string_new();
        char name[] = "/tmp/capstan-dotnet-domain-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        panel_ = name;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(panel_, ignored);
        capstan_string_free(message_);
    }
    int32_t create(const char* name) {
        int32_t id = 0;
        EXPECT_EQ(TrelCreateAppDomain(nullptr, panel_.c_str(), name, &id, &message_), 0) << capstan_string_text(message_);
        EXPECT_NE(id, 0);
        return id;
    }
    // A new object of the domain's agent, of a class the domain resolves by name; its
    // handle there.
    int32_t make(int32_t domain, const char* assembly, const char* klass) {
        HalyardValue out[1] = {halyard_empty()};
        int32_t instance = 0;
        EXPECT_EQ(capstan_create_instance_in(domain, assembly, klass, 0, nullptr, out, &instance, &message_), 0)
            << capstan_string_text(message_);
        return instance;
    }
    int32_t string_builder(int32_t domain) { return make(domain, "mscorlib", "System.Text.StringBuilder"); }
    int32_t max_in(int32_t domain, int32_t a, int32_t b) {
        HalyardValue params[2] = {halyard_int32(a), halyard_int32(b)};
        HalyardValue out[3] = {halyard_empty(), halyard_empty(), halyard_empty()};
        EXPECT_EQ(capstan_invoke_method_in(domain, HALYARD_STATIC_MEMBER, "mscorlib", "System.Math", 0, "Max", 2,
                                           nullptr, params, out, &message_),
                  0)
            << capstan_string_text(message_);
        return out[0].u.i32;
    }

    VelkStrHandle message_ = nullptr;
    std::string panel_;
};

TEST_F(DotnetDomains, ACallReachesItsDomainAndAFreedDomainIsGone) {
    const int32_t a = create("PanelA");
    const int32_t b = create("PanelB");
    EXPECT_NE(a, b);
    EXPECT_EQ(max_in(a, 3, 4), 4);
    EXPECT_EQ(max_in(b, 9, 2), 9);
    EXPECT_EQ(max_in(0, -1, -7), -1);  // the default agent, in the library's own context
    EXPECT_NE(string_builder(a), 0);   // an object of the domain goes with it

    EXPECT_EQ(TrelFreeAppDomain(a, &message_), 0) << capstan_string_text(message_);
    // Its id no longer names a domain: a second free is an error, not a crash.
    EXPECT_NE(TrelFreeAppDomain(a, &message_), 0);
    EXPECT_NE(std::string(capstan_string_text(message_)).find("no domain has this id"), std::string::npos)
        << capstan_string_text(message_);
    EXPECT_EQ(max_in(b, 1, 2), 2);
    EXPECT_EQ(TrelFreeAppDomain(b, &message_), 0) << capstan_string_text(message_);
}

TEST_F(DotnetDomains, AnUnloadThatSomethingOutsideHoldsBackIsAnErrorWithinItsBound) {
    // A class of the panel's own, loaded into its context from the panel's directory.
    std::filesystem::copy_file(testpaths::build() + "/tests/dotnet/halyard/BridgeTarget.dll",
                               panel_ + "/BridgeTarget.dll");
    const int32_t a = create("Held");
    const int32_t held = make(a, "BridgeTarget", "Capstan.Fixtures.BridgeTarget");
    ASSERT_NE(held, 0);
    // The default agent takes the object itself, which keeps the context alive.
    int32_t marshaled = 0;
    ASSERT_EQ(TrelGetMarshaledInstance(a, held, &marshaled), 0);
    ASSERT_NE(marshaled, 0);

    const auto begun = std::chrono::steady_clock::now();
    const int32_t status = TrelFreeAppDomain(a, &message_);
    const auto waited = std::chrono::steady_clock::now() - begun;
    EXPECT_NE(status, 0);
    EXPECT_NE(std::string(capstan_string_text(message_)).find("still held"), std::string::npos)
        << capstan_string_text(message_);
    EXPECT_LT(waited, std::chrono::seconds(30));
    // The process goes on, and the object still answers through the default agent.
    EXPECT_EQ(TrelCloseInstance(0, marshaled), 0);
    EXPECT_EQ(max_in(0, 5, 6), 6);
}

}  // namespace
