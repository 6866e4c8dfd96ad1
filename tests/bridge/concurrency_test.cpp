// First calls on several threads at once, in a fresh process: one host module
// choice, one default agent.
#include <atomic>
#include <thread>

#include "bridge_support.h"
#include "host/host_functions.h"

namespace {

using namespace bridgetest;

// Eight threads are held at a gate and released together, so their first creates overlap; the
// counters are read only after every join.
TEST(FirstCalls, ConcurrentThreadsGetOneDefaultAgent) {
    ASSERT_EQ(InitCapstan(probe::directory("probe").c_str()), 1);
    // Initialising alone must not choose a module, or the count of 1 at the end would not come
    // from the threads' calls.
    ASSERT_EQ(capstan::host::linkage_counts().module_choices, 0);
    // A slow constructor keeps the window wide open.
    probe::script(".ctor", "sleep:300");

    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    // Sized up front, so each thread writes its own element without a lock; -100 fails the check
    // for 0 if nothing is stored.
    std::vector<int32_t> statuses(kThreads, -100);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // i is copied because the loop changes it while the threads run.
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            int32_t instance = 0;
            statuses[i] = TrelCreateInstance(nullptr, nullptr, i, nullptr, nullptr, &instance, nullptr);
        });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    go.store(true);
    for (auto& t : threads) t.join();

    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(statuses[i], 0) << i;
    EXPECT_EQ(probe::calls(".ctor").size(), 1u);
    auto calls = probe::calls("CreateInstance");
    ASSERT_EQ(calls.size(), static_cast<size_t>(kThreads));
    for (const auto& c : calls) EXPECT_EQ(c["agent"], "1");
    EXPECT_EQ(capstan::host::linkage_counts().module_choices, 1);
    EXPECT_EQ(testhost::top_level_domain_calls(), kThreads);
}

}  // namespace
