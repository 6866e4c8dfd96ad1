// .NET calling the host back under load: an event raised by 16 .NET threads at once
// while host threads add and remove handlers of it; domains freed while their timers
// fire; host functions that fail, that fail inside a .NET catch that rethrows, and that
// call back into the library down a recursion through .NET, on many host threads at
// once. Every case ends with the agents' handles and callbacks back at their counts.
//
// CAPSTAN_STRESS=1 (make stress) runs the long versions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capstan.h"
#include "capstan_callbacks.h"
#include "capstan_halyard.h"
#include "paths.h"
#include "runtime.h"
#include "test_host.h"

#include "agent_counts.h"
#include "halyard_values.h"

namespace {

using namespace std::chrono_literals;
using namespace testagent;
using namespace testvalues;

class CallbackEnvironment : public ::testing::Environment {
    void SetUp() override { ASSERT_EQ(InitCapstan((testpaths::build() + "/lib").c_str()), 1); }
};
const auto* const env = ::testing::AddGlobalTestEnvironment(new CallbackEnvironment);

bool stress() {
    const char* s = std::getenv("CAPSTAN_STRESS");
    return s && *s && std::strcmp(s, "0") != 0;
}
int scaled(int normal, int long_run) { return stress() ? long_run : normal; }

const std::string kStorm = testpaths::fixture("CallbackStorm.dll");
constexpr const char* kCalls = "Capstan.Fixtures.CallbackStorm.Calls";
const unsigned char* u(const char* text) { return reinterpret_cast<const unsigned char*>(text); }
const char* core() { return testruntime::dotnet() ? "System.Private.CoreLib" : "mscorlib"; }
const char* timers() { return testruntime::dotnet() ? "System.ComponentModel.TypeConverter" : "System"; }
constexpr int32_t kTargetThrew = 9;



// A call's status; its first result in *out and its message in *message.
int32_t call(int32_t invoke_type, const char* asm_name, const char* klass, int32_t object, const char* method,
             std::vector<HalyardValue> args, HalyardValue* out = nullptr, std::string* message = nullptr) {
    std::vector<HalyardValue> results(args.size() + 1);
    testhost::HostString err;
    int32_t status = TrelInvokeMethod(invoke_type, asm_name ? u(asm_name) : nullptr, klass ? u(klass) : nullptr,
                                      object, method, static_cast<int32_t>(args.size()), nullptr,
                                      reinterpret_cast<int32_t*>(args.data()),
                                      reinterpret_cast<int32_t*>(results.data()), err.out());
    if (out) *out = results[0];
    if (message) *message = err.text();
    return status;
}

int32_t get_int(int32_t invoke_type, const char* klass, int32_t object, const char* property) {
    HalyardValue out{};
    testhost::HostString err;
    EXPECT_EQ(TrelInvokeProperty(invoke_type, invoke_type ? u(kStorm.c_str()) : nullptr, klass ? u(klass) : nullptr,
                                 object, property, reinterpret_cast<int32_t*>(&out), nullptr, 1, err.out()),
              0)
        << property << ": " << err.text();
    return out.u.i32;
}

int32_t make(const char* asm_name, const char* klass, std::vector<HalyardValue> args = {}) {
    int32_t instance = 0;
    testhost::HostString err;
    args.push_back({});
    EXPECT_EQ(TrelCreateInstance(u(asm_name), u(klass), static_cast<int32_t>(args.size() - 1),
                                 reinterpret_cast<int32_t*>(args.data()), nullptr, &instance, err.out()),
              0)
        << klass << ": " << err.text();
    return instance;
}

int32_t make_delegate(const char* type, TrelCallbackFn fn, void* context) {
    int32_t handle = 0;
    testhost::HostString err;
    EXPECT_EQ(TrelCreateDelegate(u(core()), u(type), fn, context, &handle, err.out()), 0) << err.text();
    return handle;
}

// Whether a call back into the library works from inside a host function.
bool reenter() {
    HalyardValue args[] = {i32(3), i32(4)};
    HalyardValue out[3] = {};
    int32_t status = TrelInvokeMethod(1, u(core()), u("System.Math"), 0, "Max", 2, nullptr,
                                      reinterpret_cast<int32_t*>(args), reinterpret_cast<int32_t*>(out), nullptr);
    return status == 0 && out[0].kind == HALYARD_INT32 && out[0].u.i32 == 4;
}

// One handler's account: calls, calls that began after its removal returned, and
// calls back into the library that failed.
struct Account {
    std::atomic<int64_t> calls{0}, late{0}, reentry_failed{0};
    std::atomic<bool> removed{false};
    int reenter_every = 0;  // 0: never
};

int32_t counted(void* context, int32_t, const HalyardValue*, HalyardValue*, char*, int32_t) {
    Account* a = static_cast<Account*>(context);
    if (a->removed.load()) ++a->late;
    const int64_t n = ++a->calls;
    if (a->reenter_every && n % a->reenter_every == 0 && !reenter()) ++a->reentry_failed;
    return 0;
}

class CallbackReliability : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::set_top_level_domain(0);
        handles_before_ = agent_count(0, "LiveHandles");
    }
    void TearDown() override {
        testhost::set_top_level_domain(0);
        EXPECT_EQ(agent_count(0, "LiveHandles"), handles_before_) << "handles left behind";
        EXPECT_EQ(agent_count(0, "LiveCallbacks"), 0) << "callbacks left behind";
        testhost::clear_deliveries();
    }
    int32_t handles_before_ = 0;
};

// 16 .NET threads raise one event at once while host threads add and remove handlers
// of it. The handlers subscribed throughout count every raising exactly once; no
// handler is called once its removal has returned; no raising fails.
TEST_F(CallbackReliability, AnEventRaisedBySixteenThreadsWhileHostThreadsAddAndRemoveHandlers) {
    const int kThreads = 16, kTimes = scaled(300, 20000), kChurners = 4;
    const char* storm_class = "Capstan.Fixtures.CallbackStorm.Storm";
    const int32_t storm = make(kStorm.c_str(), storm_class);
    ASSERT_GT(storm, 0);

    // Two handlers subscribed throughout: one before every other, one after handlers that
    // are removed while the event is raised (a raising that failed at a removed handler
    // would skip it).
    Account steady[2];
    steady[0].reenter_every = 97;  // now and then back into the library from a raising thread
    int32_t steady_cookies[2] = {};
    auto add_steady = [&](int i) {
        testhost::HostString err;
        EXPECT_EQ(TrelAddEventHandler(0, nullptr, nullptr, storm, "Fired", counted, &steady[i], &steady_cookies[i],
                                      err.out()),
                  0)
            << err.text();
    };
    add_steady(0);

    std::atomic<bool> done{false};
    std::atomic<int> add_failures{0}, remove_failures{0}, cycles{0}, added{0};
    std::mutex accounts_lock;
    std::deque<Account> churned;  // each added handler's own account, kept to the end
    std::vector<std::thread> churners;
    for (int t = 0; t < kChurners; ++t) {
        churners.emplace_back([&, t] {
            unsigned pause = static_cast<unsigned>(t);
            while (!done.load()) {
                Account* a;
                {
                    std::lock_guard<std::mutex> lock(accounts_lock);
                    churned.emplace_back();
                    a = &churned.back();
                }
                a->reenter_every = t % 2 ? 13 : 0;
                int32_t cookie = 0;
                if (TrelAddEventHandler(0, nullptr, nullptr, storm, "Fired", counted, a, &cookie, nullptr) != 0) {
                    ++add_failures;
                    continue;
                }
                ++added;
                pause = pause * 1103515245u + 12345u;
                std::this_thread::sleep_for(std::chrono::microseconds((pause >> 16) % 2000));
                if (TrelRemoveEventHandler(0, cookie, nullptr) != 0) ++remove_failures;
                a->removed = true;
                ++cycles;
            }
        });
    }
    // One more handler that stands before the second steady one and leaves as soon as
    // the raising has reached it.
    Account leaving;
    int32_t leaving_cookie = 0;
    while (added.load() < kChurners) std::this_thread::sleep_for(100us);
    ASSERT_EQ(TrelAddEventHandler(0, nullptr, nullptr, storm, "Fired", counted, &leaving, &leaving_cookie, nullptr), 0);
    add_steady(1);
    const int32_t start_status = call(0, nullptr, nullptr, storm, "Start", {i32(kThreads), i32(kTimes)});
    const auto reached = std::chrono::steady_clock::now() + 20s;
    while (leaving.calls.load() == 0 && std::chrono::steady_clock::now() < reached) std::this_thread::sleep_for(50us);
    EXPECT_EQ(TrelRemoveEventHandler(0, leaving_cookie, nullptr), 0);
    leaving.removed = true;
    HalyardValue joined{};
    const int32_t join_status = call(0, nullptr, nullptr, storm, "Join", {i32(120000)}, &joined);
    done = true;
    for (std::thread& t : churners) t.join();
    ASSERT_EQ(start_status, 0);
    ASSERT_EQ(join_status, 0);
    ASSERT_EQ(joined.kind, HALYARD_BOOLEAN);
    ASSERT_TRUE(joined.u.i32) << "the raising threads did not end in time";

    const int64_t raised = static_cast<int64_t>(kThreads) * kTimes;
    HalyardValue first{};
    testhost::HostString err;
    EXPECT_EQ(get_int(0, nullptr, storm, "Failures"), 0)
        << (TrelInvokeProperty(0, nullptr, nullptr, storm, "FirstFailure", reinterpret_cast<int32_t*>(&first),
                               nullptr, 1, err.out()) == 0
                ? text_of(first)
                : err.text());
    EXPECT_EQ(get_int(0, nullptr, storm, "Firings"), raised);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(steady[i].calls.load(), raised) << "steady handler " << i;
        EXPECT_EQ(TrelRemoveEventHandler(0, steady_cookies[i], err.out()), 0) << err.text();
    }
    EXPECT_EQ(steady[0].reentry_failed.load(), 0);
    EXPECT_EQ(add_failures.load(), 0);
    EXPECT_EQ(remove_failures.load(), 0);
    int64_t late = 0, reentry_failed = 0, churned_calls = 0;
    for (const Account& a : churned) {
        late += a.late;
        reentry_failed += a.reentry_failed;
        churned_calls += a.calls;
    }
    late += leaving.late;
    EXPECT_EQ(late, 0) << "calls began after their handler's removal returned";
    EXPECT_EQ(reentry_failed, 0);
    EXPECT_GT(cycles.load(), kChurners) << "the host threads hardly added and removed";
    std::printf("%lld raisings by %d threads; %d handlers added and removed beside them, called %lld times\n",
                static_cast<long long>(raised), kThreads, cycles.load(), static_cast<long long>(churned_calls));
    EXPECT_EQ(TrelCloseInstance(0, storm), 0);
}

// A domain freed while two of its timers fire (every millisecond, each tick calling back
// into the library): the free succeeds, and no tick reaches the host after it returns.
TEST_F(CallbackReliability, ADomainFreedWhileItsTimersFire) {
    const int kRepeats = scaled(5, 50);
    int64_t all_ticks = 0;
    for (int r = 0; r < kRepeats; ++r) {
        SCOPED_TRACE("repeat " + std::to_string(r));
        int32_t panel = 0;
        testhost::HostString err;
        ASSERT_EQ(TrelCreateAppDomain(nullptr, nullptr, "TimersFiring", &panel, err.out()), 0) << err.text();
        testhost::set_top_level_domain(panel);
        Account ticks[2];
        for (Account& a : ticks) {
            a.reenter_every = 1;
            const int32_t timer = make(timers(), "System.Timers.Timer", {dbl(1)});
            ASSERT_GT(timer, 0);
            int32_t cookie = 0;
            ASSERT_EQ(TrelAddEventHandler(0, nullptr, nullptr, timer, "Elapsed", counted, &a, &cookie, err.out()), 0)
                << err.text();
            ASSERT_EQ(call(0, nullptr, nullptr, timer, "Start", {}), 0);
        }
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while ((ticks[0].calls < 3 || ticks[1].calls < 3) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_GE(ticks[0].calls, 3);
        ASSERT_GE(ticks[1].calls, 3);

        testhost::set_top_level_domain(0);
        ASSERT_EQ(TrelFreeAppDomain(panel, err.out()), 0) << err.text();
        for (Account& a : ticks) a.removed = true;
        const int64_t after[2] = {ticks[0].calls, ticks[1].calls};
        all_ticks += after[0] + after[1];
        std::this_thread::sleep_for(30ms);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(ticks[i].late.load(), 0) << "timer " << i << " reached the host after the free returned";
            EXPECT_EQ(ticks[i].calls.load(), after[i]) << "timer " << i;
            EXPECT_EQ(ticks[i].reentry_failed.load(), 0) << "timer " << i;
        }
    }
    std::printf("%d domains freed while their timers fired; %lld ticks reached the host before the frees\n", kRepeats,
                static_cast<long long>(all_ticks));
}

// What each host thread's delegates do: fail, or descend through .NET and back.
struct Descent {
    int32_t self = 0;  // the delegate's own handle
    bool fail_at_bottom = false;
};

int32_t fails(void* context, int32_t, const HalyardValue* args, HalyardValue*, char* message, int32_t size) {
    std::snprintf(message, static_cast<size_t>(size), "the host gave up on %d", args[0].u.i32);
    return *static_cast<int32_t*>(context);
}

// Func<int,int>: 0 at the bottom (or a failure); above it, one more than what the call
// back into the library (Calls.Rethrow of this same delegate with depth - 1) answered;
// a failure below is passed on with its message.
int32_t descend(void* context, int32_t, const HalyardValue* args, HalyardValue* result, char* message,
                int32_t size) {
    const Descent* d = static_cast<const Descent*>(context);
    const int32_t depth = args[0].u.i32;
    if (depth == 0) {
        if (d->fail_at_bottom) {
            std::snprintf(message, static_cast<size_t>(size), "failed at the bottom");
            return 5;
        }
        *result = i32(0);
        return 0;
    }
    HalyardValue out{};
    std::string below;
    const int32_t status = call(1, kStorm.c_str(), kCalls, 0, "Rethrow", {obj(d->self), i32(depth - 1)}, &out, &below);
    if (status != 0) {
        std::snprintf(message, static_cast<size_t>(size), "%s", below.c_str());
        return status;
    }
    *result = i32(out.u.i32 + 1);
    return 0;
}

// Host functions that fail, fail inside a rethrowing catch (on the host's thread and on
// one of .NET's), and recurse through the library, on eight host threads at once: each
// call gets the status and message its case promises.
TEST_F(CallbackReliability, FailingRethrownAndReenteringCallbacksOnManyThreads) {
    const int kThreads = 8, kRounds = scaled(40, 1000), kDepth = 6;
    const int32_t caught_before = get_int(1, kCalls, 0, "Caught");
    std::atomic<int> wrong{0};
    std::mutex first_lock;
    std::string first_wrong;
    auto mismatch = [&](const std::string& what) {
        if (wrong++ == 0) {
            std::lock_guard<std::mutex> lock(first_lock);
            first_wrong = what;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            int32_t fail_status = 3 + t;
            const int32_t failing = make_delegate("System.Func`2[System.Int32,System.Int32]", fails, &fail_status);
            Descent ok, bad;
            bad.fail_at_bottom = true;
            ok.self = make_delegate("System.Func`2[System.Int32,System.Int32]", descend, &ok);
            bad.self = make_delegate("System.Func`2[System.Int32,System.Int32]", descend, &bad);
            const std::string gave_up = "the host gave up on " + std::to_string(t);
            for (int r = 0; r < kRounds; ++r) {
                HalyardValue out{};
                std::string message;
                int32_t status = call(0, nullptr, nullptr, failing, "Invoke", {i32(t)}, &out, &message);
                if (status != kTargetThrew || message != gave_up) mismatch("Invoke: " + message);
                status = call(1, kStorm.c_str(), kCalls, 0, "Rethrow", {obj(failing), i32(t)}, &out, &message);
                if (status != kTargetThrew || message != gave_up) mismatch("Rethrow: " + message);
                status = call(1, kStorm.c_str(), kCalls, 0, "RethrowOnThread", {obj(failing), i32(t)}, &out, &message);
                const std::string answer = status == 0 ? text_of(out) : message;
                if (answer != "Halyard.HostCallbackException: " + gave_up) mismatch("RethrowOnThread: " + answer);
                status = call(1, kStorm.c_str(), kCalls, 0, "Rethrow", {obj(ok.self), i32(kDepth)}, &out, &message);
                if (status != 0 || out.kind != HALYARD_INT32 || out.u.i32 != kDepth)
                    mismatch("descent: status " + std::to_string(status) + " " + message);
                status = call(1, kStorm.c_str(), kCalls, 0, "Rethrow", {obj(bad.self), i32(kDepth)}, &out, &message);
                if (status != kTargetThrew || message != "failed at the bottom")
                    mismatch("failing descent: status " + std::to_string(status) + " " + message);
            }
            for (int32_t h : {failing, ok.self, bad.self})
                if (TrelCloseInstance(0, h) != 0) mismatch("a delegate did not close");
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0) << "first: " << first_wrong;
    // Each round's catches: Rethrow once, RethrowOnThread once, the failing descent at
    // every level it passed through (depth + 1).
    const int64_t expected = static_cast<int64_t>(kThreads) * kRounds * (2 + kDepth + 1);
    EXPECT_EQ(get_int(1, kCalls, 0, "Caught") - caught_before, expected);
    std::printf("%d host threads, %d rounds each: %lld failures caught and rethrown by .NET\n", kThreads, kRounds,
                static_cast<long long>(expected));
}

}  // namespace
