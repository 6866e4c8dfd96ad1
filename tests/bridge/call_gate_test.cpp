// The call gate on its own, with no run time: passes on several threads against a
// closure, the waits both ways, and threads that end (also inside a pass) leaving no
// call under way behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bridge/call_gate.h"

namespace {

using capstan::bridge::CallPass;
using capstan::bridge::GateClosure;
using namespace std::chrono;
using namespace std::chrono_literals;

// A pass held on a thread of its own for `hold`; `entered` once it is held.
std::thread hold_pass(milliseconds hold, std::atomic<bool>& entered) {
    return std::thread([hold, &entered] {
        CallPass pass;
        EXPECT_TRUE(pass.admitted());
        entered = true;
        std::this_thread::sleep_for(hold);
    });
}

TEST(CallGate, AClosureWaitsForTheCallsUnderWayWithinItsDrain) {
    struct Case {
        milliseconds hold, drain;
        bool drained;
    } cases[] = {{300ms, 3000ms, true}, {1500ms, 200ms, false}};
    for (const Case& c : cases) {
        std::atomic<bool> entered{false};
        std::thread t = hold_pass(c.hold, entered);
        while (!entered) std::this_thread::yield();
        const auto start = steady_clock::now();
        {
            GateClosure closed(c.drain);
            EXPECT_EQ(closed.drained(), c.drained) << c.hold.count();
            EXPECT_EQ(closed.under_way(), c.drained ? 0 : 1) << c.hold.count();
            const auto waited = duration_cast<milliseconds>(steady_clock::now() - start);
            if (c.drained) EXPECT_GE(waited.count(), c.hold.count() - 100);
            else EXPECT_GE(waited.count(), c.drain.count() - 20);
        }
        t.join();
    }
}

TEST(CallGate, APassWaitsForAClosedGateAndTheClosingThreadPassesAtOnce) {
    std::atomic<bool> admitted{false};
    std::thread t;
    {
        GateClosure closed(100ms);
        ASSERT_TRUE(closed.drained());
        {
            CallPass own;  // a host callback on the closing thread
            EXPECT_TRUE(own.admitted());
        }
        t = std::thread([&] {
            CallPass pass;
            admitted = pass.admitted();
        });
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(admitted);
    }
    t.join();
    EXPECT_TRUE(admitted);
}

TEST(CallGate, ThreadsThatEndedLeaveNoCallUnderWay) {
    // Many threads come and go, their slots taken again by later ones; one ends with
    // its pass never given back, as a thread the run time ends inside a call.
    for (int round = 0; round < 4; ++round) {
        std::vector<std::thread> threads;
        for (int i = 0; i < 16; ++i)
            threads.emplace_back([] {
                for (int k = 0; k < 1000; ++k) {
                    CallPass pass;
                    CallPass nested;
                    ASSERT_TRUE(nested.admitted());
                }
            });
        threads.emplace_back([] { new CallPass(); });  // never destroyed
        for (auto& t : threads) t.join();
        GateClosure closed(500ms);
        EXPECT_TRUE(closed.drained()) << round;
        EXPECT_EQ(closed.under_way(), 0) << round;
    }
}

TEST(CallGate, PassesRacingClosuresAreAlwaysSeen) {
    // While threads pass in a loop, each closure must find either no pass or one that
    // it waits for: a thread inside a pass while a drained closure holds the gate is
    // what the gate exists to prevent.
    std::atomic<bool> stop{false};
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<bool> closed_now{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            while (!stop) {
                CallPass pass;
                if (!pass.admitted()) continue;
                inside.fetch_add(1);
                if (closed_now) overlaps.fetch_add(1);
                inside.fetch_sub(1);
            }
        });
    for (int i = 0; i < 200; ++i) {
        GateClosure closed(2000ms);
        ASSERT_TRUE(closed.drained());
        closed_now = true;
        std::this_thread::sleep_for(200us);
        closed_now = false;
    }
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(overlaps.load(), 0);
}

}  // namespace
