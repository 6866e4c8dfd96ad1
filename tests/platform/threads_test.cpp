// Host threads calling in: attachment, the library's own domain, and collections
// running while foreign threads work.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "capstan.h"
#include "platform/dotnet/appdomain.h"
#include "platform/mono/runtime.h"
#include "platform/dotnet/thread_scope.h"

namespace {

using namespace capstan::dotnet;

const char kMscorlib[] = "mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089";

// Opens no ThreadScope, so the export itself must cope with an unattached thread. A failure comes
// back as an empty string. The caller owns the returned BSTR and frees it here; narrowing each
// unit to char suits ASCII names only.
std::string strong_name(const char* name) {
    BSTR out = nullptr;
    if (TrelGetStrongAssemblyName(VelkAssemblyInfo{name, nullptr, 0, nullptr}, &out) != 0) return "";
    std::string text;
    for (BSTR p = out; *p; ++p) text += static_cast<char>(*p);
    mono_free_bstr(out);
    return text;
}

TEST(Threads, ManyNewHostThreadsCallWhileTheCollectorRuns) {
    // Checked before any thread starts, because a failed ASSERT returns, and destroying a joinable
    // std::thread ends the process.
    ASSERT_EQ(strong_name("mscorlib"), kMscorlib);
    std::atomic<bool> stop{false};
    std::thread collector([&] {
        // This thread calls Mono directly, so it needs a scope; the host threads below go through
        // the export.
        ThreadScope scope;
        while (!stop) mono_gc_collect(0);
    });
    std::atomic<int> wrong{0};
    std::vector<std::thread> hosts;
    for (int t = 0; t < 16; ++t)
        hosts.emplace_back([&] {
            // Odd rounds ask for mscorlib, even ones for System.Xml: 16 threads make 800 calls in
            // all.
            for (int i = 0; i < 50; ++i)
                if (strong_name(i % 2 ? "mscorlib" : "System.Xml").empty()) ++wrong;
        });
    for (auto& h : hosts) h.join();
    // Set after the hosts have joined, so collections can overlap all their calls, and before the
    // collector's join, which would otherwise never return.
    stop = true;
    collector.join();
    EXPECT_EQ(wrong, 0);
}

TEST(Threads, ThreadsComeAndGoRepeatedly) {
    // 20 rounds of 4 make 80 short-lived threads, each calling in once and ending.
    for (int round = 0; round < 20; ++round) {
        std::vector<std::thread> hosts;
        for (int t = 0; t < 4; ++t) hosts.emplace_back([] { EXPECT_EQ(strong_name("mscorlib"), kMscorlib); });
        for (auto& h : hosts) h.join();
    }
}

TEST(Threads, ExportsRunInTheLibrarysDomainAndGiveTheThreadBack) {
    MonoDomain* library = runtime().domain;
    MonoDomain* other = mono_domain_create_appdomain(const_cast<char*>("elsewhere"), nullptr);
    ASSERT_NE(other, nullptr);
    // A thread of its own keeps these domain switches away from the test runner's thread.
    std::thread([&] {
        ThreadScope::attach_current_thread(library);
        ASSERT_TRUE(mono_domain_set(other, false));
        {
            ThreadScope scope;
            EXPECT_EQ(mono_domain_get(), library);
            EXPECT_EQ(AppDomain::CurrentDomain().FriendlyName().ToUtf8(), "capstan");
        }
        // Leaving the scope must restore the domain the thread came with, not the library's.
        EXPECT_EQ(mono_domain_get(), other);
        EXPECT_EQ(strong_name("mscorlib"), kMscorlib);
        EXPECT_EQ(mono_domain_get(), other);
        mono_domain_set(library, false);
    }).join();
}

TEST(Threads, SuspendPolicyIsChosenWhenTheLibraryStartsTheRunTime) {
    const Runtime& rt = runtime();
    // A host that started the run time first has chosen its own policy, so there is nothing to
    // check then.
    if (rt.started_here) {
        EXPECT_EQ(rt.suspend_policy, "preemptive");
    }
}

}  // namespace
