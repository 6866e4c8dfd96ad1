// Freeing a domain while instances live in it and while other host threads are calling
// into it. Whatever was in flight or comes later gets a non-zero status with a message
// (or, for a call that names the freed domain as top-level, the default agent, as for
// any id that names no domain); nothing crashes or hangs, nothing of anyone else's is
// touched, and the library's own domain keeps working.
//
// Each case runs in a process of its own (reliability_threads_test.cpp starts them);
// a watchdog here ends a case that stops making progress, saying where it stood.
// CAPSTAN_STRESS=1 multiplies the rounds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "calls.h"
#include "host.h"
#include "paths.h"

namespace {

using namespace relcalls;
using Clock = std::chrono::steady_clock;

const char* const kTarget = "Capstan.Fixtures.BridgeTarget";
const char* const kRemote = "Capstan.Fixtures.RemoteTarget";
const char* const kCopied = "Capstan.Fixtures.CopiedTarget";
const char* const kLinger = "Capstan.Fixtures.Unload.Linger";
const char* const kSlow = "Capstan.Fixtures.Unload.Slow";

bool stress() {
    const char* s = std::getenv("CAPSTAN_STRESS");
    return s && *s && std::string(s) != "0";
}
int rounds(int bounded, int heavy) { return stress() ? heavy : bounded; }

bool on_dotnet() {
    const char* r = std::getenv("CAPSTAN_RUNTIME");
    return r && std::string(r) == "dotnet";
}
// What DomainName (the current AppDomain's name) answers in the domain of that name. On
// .NET a created domain is a load context inside the process's one domain, whose name
// tells no context from another: any name will do there.
std::string domain_answer(const std::string& name) { return on_dotnet() ? "string:" : "string:" + name; }

// How long a free waits for the calls under way (the library's kUnloadDrain).
constexpr int64_t capstan_drain_ms() { return 2000; }

// ---- The watchdog --------------------------------------------------------------------

std::mutex g_step_mutex;
std::string g_step = "starting";
std::atomic<int64_t> g_steps{0};

// Notes where the case stands, for the watchdog's report.
void step(const std::string& where) {
    std::lock_guard<std::mutex> lock(g_step_mutex);
    g_step = where;
    ++g_steps;
}

class Watchdog : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(InitCapstan((testpaths::build() + "/lib").c_str()), 1);
        const char* limit = std::getenv("RELIABILITY_STALL_SECONDS");
        const int seconds = limit ? std::atoi(limit) : 60;
        // A plain thread: it can report even when the run time is stuck.
        std::thread([seconds] {
            int64_t last = -1;
            auto since = Clock::now();
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                int64_t now = g_steps;
                if (now != last) {
                    last = now;
                    since = Clock::now();
                } else if (Clock::now() - since > std::chrono::seconds(seconds)) {
                    std::lock_guard<std::mutex> lock(g_step_mutex);
                    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
                    std::fprintf(stderr, "HANG: %s.%s made no progress for %d s; last step: %s\n",
                                 test ? test->test_suite_name() : "?", test ? test->name() : "?", seconds,
                                 g_step.c_str());
                    std::fflush(stderr);
                    relhost::write_hang_stacks();
                    _exit(3);
                }
            }
        }).detach();
    }
};
const auto* const watchdog = ::testing::AddGlobalTestEnvironment(new Watchdog);

// ---- Helpers -----------------------------------------------------------------------------

const char* unload_dll() {
    static const std::string path = testpaths::fixture("UnloadTarget.dll");
    return path.c_str();
}

int32_t new_domain(const std::string& name) {
    relhost::HostString err;
    int32_t id = 0;
    int32_t status = TrelCreateAppDomain(nullptr, nullptr, name.c_str(), &id, err.out());
    EXPECT_EQ(status, 0) << name << ": " << err.text();
    EXPECT_NE(id, 0) << name;
    return id;
}

std::string free_domain(int32_t id) {
    relhost::HostString err;
    int32_t status = TrelFreeAppDomain(id, err.out());
    return status ? failure(status, err.delivered(), err.text()) : "ok";
}

// A non-zero status that came with a message.
bool clean_failure(const std::string& result) {
    if (result.rfind("status ", 0) != 0 || result.rfind("status 0", 0) == 0) return false;
    size_t colon = result.find(": ");
    return colon != std::string::npos && colon + 2 < result.size();
}

std::string linger(const char* how, int ms) { return call(0, kLinger, how, {"int"}, {I32(ms)}, unload_dll()); }

// An object's whole life through the top-level domain's agent: "int:21 closed" when
// nothing stood in the way.
std::string object_life() {
    std::string why;
    int32_t object = make(kTarget, {I32(7)}, &why);
    if (!object) return why.substr(why.find("status "));
    std::string out = call(object, nullptr, "Scale", {"int"}, {I32(3)});
    return out + " " + close(relhost::top_level_domain(), object);
}

// A new domain whose fixture code has run once, with a RemoteTarget made there.
int32_t busy_domain(const std::string& name, int32_t* remote) {
    int32_t domain = new_domain(name);
    relhost::set_top_level_domain(domain);
    std::string why;
    *remote = make(kRemote, {I32(0)}, &why);
    EXPECT_NE(*remote, 0) << why;
    EXPECT_EQ(linger("Sleep", 0).rfind("int:", 0), 0u);
    return domain;
}

// What the library's own domain must still do after a domain has gone: "" when all of it
// works, else what did not.
std::string library_still_works(const std::string& tag) {
    step(tag + ": checking the library's domain");
    std::vector<std::string> wrong;
    int32_t saved = relhost::top_level_domain();
    relhost::set_top_level_domain(0);
    auto expect = [&](const std::string& what, const std::string& got, const std::string& want) {
        if (got.compare(0, want.size(), want) != 0) wrong.push_back(what + " gave \"" + got + "\"");
    };
    expect("class information", class_info(by_name("mscorlib"), "System.IO.FileNotFoundException"),
           "status 0 flags 0 bases 4 [IOException|");
    expect("namespace listing", namespaces(by_path(testpaths::fixture("BridgeTarget.dll"))),
           "status 0 namespaces 1 [Capstan.Fixtures:");
    expect("method listing", methods(by_name("mscorlib"), "System.Object", true), "status 0 methods ");
    expect("default agent", call(0, kTarget, "Add", {"int", "int"}, {I32(2), I32(3)}), "int:5");
    expect("default agent's domain", call(0, kTarget, "DomainName"), domain_answer("capstan"));
    std::string why;
    if (int32_t object = make(kTarget, {I32(6)}, &why)) {
        expect("default agent's object", call(object, nullptr, "Scale", {"int"}, {I32(7)}), "int:42");
        expect("closing it", close(0, object), "closed");
    } else {
        wrong.push_back(why);
    }
    int32_t fresh = new_domain("Fresh");
    relhost::set_top_level_domain(fresh);
    expect("a new domain", call(0, kTarget, "DomainName"), domain_answer("Fresh"));
    relhost::set_top_level_domain(0);
    expect("freeing the new domain", free_domain(fresh), "ok");
    relhost::set_top_level_domain(saved);
    std::string out;
    for (const auto& w : wrong) out += (out.empty() ? "" : "; ") + w;
    return out;
}

// Objects of the default agent that nothing in a case may disturb: their Count stays
// as made.
struct Bystanders {
    std::vector<int32_t> handles;
    explicit Bystanders(int n) {
        relhost::set_top_level_domain(0);
        std::string why;
        for (int i = 0; i < n; ++i) {
            handles.push_back(make(kTarget, {I32(100 + i)}, &why));
            EXPECT_NE(handles.back(), 0) << why;
        }
    }
    std::string disturbed() const {
        relhost::set_top_level_domain(0);
        std::string out;
        for (size_t i = 0; i < handles.size(); ++i) {
            std::string count = field(handles[i], "Count");
            if (count != "int:" + std::to_string(100 + i))
                out += " bystander " + std::to_string(i) + " (handle " + std::to_string(handles[i]) + "): " + count;
        }
        return out;
    }
    ~Bystanders() {
        relhost::set_top_level_domain(0);
        for (int32_t h : handles) close(0, h);
    }
};

void figures(const std::string& text) {
    std::printf("figures: %s\n", text.c_str());
    std::fflush(stdout);
}

// ---- Instances left in a domain that is freed ------------------------------------------

// Each object the domain held, and how it answers once the domain is gone.
TEST(InstancesLive, EveryKindOfObjectAnswersCleanlyAfterItsDomainIsFreed) {
    Bystanders bystanders(4);
    int32_t doomed = new_domain("Doomed");
    std::string why;

    relhost::set_top_level_domain(doomed);
    int32_t plain = make(kTarget, {I32(5)}, &why);        // an object of the domain's agent
    int32_t remote = make(kRemote, {I32(10)}, &why);      // reached from the library's domain as a proxy
    int32_t copied = make(kCopied, {I32(20)}, &why);      // copied into the library's domain
    int32_t slow = make(kSlow, {}, &why, unload_dll());
    ASSERT_TRUE(plain && remote && copied && slow) << why;

    relhost::set_top_level_domain(0);
    int32_t proxy = 0, copy = 0, slow_proxy = 0;
    ASSERT_EQ(TrelGetMarshaledInstance(doomed, remote, &proxy), 0);
    ASSERT_EQ(TrelGetMarshaledInstance(doomed, copied, &copy), 0);
    ASSERT_EQ(TrelGetMarshaledInstance(doomed, slow, &slow_proxy), 0);
    int32_t home = make(kRemote, {I32(30)}, &why);  // an object of the library's domain ...
    relhost::set_top_level_domain(doomed);
    int32_t visitor = 0;                            // ... that the doomed domain holds a proxy of
    ASSERT_EQ(TrelGetMarshaledInstance(0, home, &visitor), 0);
    ASSERT_EQ(call(visitor, nullptr, "Increment"), "int:31");
    relhost::set_top_level_domain(0);
    ASSERT_EQ(call(proxy, nullptr, "Increment"), "int:11");

    step("freeing");
    ASSERT_EQ(free_domain(doomed), "ok");

    relhost::set_top_level_domain(0);
    struct After {
        const char* what;
        std::string result;
        bool must_fail;  // else it must work
    } table[] = {
        {"a proxy's method", call(proxy, nullptr, "Increment"), true},
        {"a proxy's field", field(proxy, "Value"), true},
        {"a slow proxy's method", call(slow_proxy, nullptr, "Step", {"int"}, {I32(1)}), true},
        {"a copy made before", call(copy, nullptr, "Increment"), false},
        {"the library's object it visited", call(home, nullptr, "Increment"), false},
        {"freeing the domain again", free_domain(doomed), true},
    };
    for (const After& a : table) {
        if (a.must_fail)
            EXPECT_TRUE(clean_failure(a.result)) << a.what << ": " << a.result;
        else
            EXPECT_EQ(a.result.rfind("int:", 0), 0u) << a.what << ": " << a.result;
    }
    // Marshalling from the freed domain: no agent answers for it any more.
    int32_t out = -7;
    EXPECT_NE(TrelGetMarshaledInstance(doomed, remote, &out), 0);
    EXPECT_EQ(out, -7);

    // The library's agent still closes what it holds.
    for (int32_t h : {proxy, copy, slow_proxy, home}) EXPECT_EQ(close(0, h), "closed") << h;
    EXPECT_EQ(bystanders.disturbed(), "");
    EXPECT_EQ(library_still_works("after the free"), "");
}

// A call that names the freed domain goes to the library's agent, as for any id that
// names no domain. The freed domain's handles must mean nothing there: no call on one
// may reach, or close, an object of the library's agent.
TEST(InstancesLive, HandlesOfAFreedDomainReachNoOtherObject) {
    Bystanders bystanders(8);
    int32_t doomed = new_domain("Stale");
    relhost::set_top_level_domain(doomed);
    std::vector<int32_t> stale;
    std::string why;
    for (int i = 0; i < 8; ++i) stale.push_back(make(kTarget, {I32(i)}, &why));
    ASSERT_EQ(free_domain(doomed), "ok");

    relhost::set_top_level_domain(doomed);
    for (int32_t h : stale) {
        std::string describe = call(h, nullptr, "Describe");
        EXPECT_TRUE(clean_failure(describe)) << "handle " << h << ": " << describe;
        std::string count = field(h, "Count");
        EXPECT_TRUE(clean_failure(count)) << "handle " << h << ": " << count;
        EXPECT_NE(close(doomed, h), "closed") << "handle " << h;
    }
    EXPECT_EQ(bystanders.disturbed(), "");
}

// ---- Calls in flight ---------------------------------------------------------------------

// A host thread inside the domain's code when the domain is freed, in each way code can
// wait or work there, and living on afterwards, as host threads do. The free waits for
// the call; one that takes too long makes the free fail with a message and leaves the
// domain, and its id, for a later free. The call ends as it would have anyway, and the
// thread goes on working.
TEST(InFlight, AHostThreadInsideTheDomainOutlivesTheFree) {
    struct Way {
        const char* name;
        bool through_proxy;  // the library's agent calls a proxy into the domain
        bool outlasting;     // also a call that outlasts the free's patience
    } ways[] = {
        {"Sleep", false, true}, {"Spin", false, false}, {"Native", false, false},
        {"Wait", false, false}, {"InFinally", false, false}, {"Step", true, true},
    };
    struct Length {
        int call_ms;
        bool free_waits;  // else the free gives up first
    } lengths[] = {{600, true}, {static_cast<int>(capstan_drain_ms()) + 600, false}};
    for (const Way& way : ways)
        for (const Length& length : lengths) {
            if (!length.free_waits && !way.outlasting) continue;
            // A proxy into a domain is remoting's, which .NET has not: an object passed
            // out of a load context is the object itself.
            if (way.through_proxy && on_dotnet()) continue;
            const std::string tag = std::string(way.name) + " for " + std::to_string(length.call_ms) + " ms";
            SCOPED_TRACE(tag);
            step(tag);
            int32_t domain = new_domain("Caught-" + std::string(way.name));
            relhost::set_top_level_domain(domain);
            ASSERT_EQ(linger("Sleep", 0).rfind("int:", 0), 0u);  // the fixture is loaded there
            int32_t proxy = 0;
            if (way.through_proxy) {
                std::string why;
                int32_t slow = make(kSlow, {}, &why, unload_dll());
                ASSERT_NE(slow, 0) << why;
                relhost::set_top_level_domain(0);
                ASSERT_EQ(TrelGetMarshaledInstance(domain, slow, &proxy), 0);
            }
            relhost::set_top_level_domain(0);

            std::atomic<bool> entering{false}, freed{false};
            std::string result, afterwards;
            std::thread caller([&] {
                relhost::set_top_level_domain(way.through_proxy ? 0 : domain);
                entering = true;
                result = way.through_proxy ? call(proxy, nullptr, "Step", {"int"}, {I32(length.call_ms)})
                                           : linger(way.name, length.call_ms);
                relhost::set_top_level_domain(0);
                // Alive, and calling, until the domain has gone.
                while (!freed) {
                    afterwards = call(0, kTarget, "Add", {"int", "int"}, {I32(20), I32(22)});
                    afterwards += " " + class_info(by_name("mscorlib"), "System.Object").substr(0, 8);
                    if (afterwards != "int:42 status 0") break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
            while (!entering) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const auto began = Clock::now();
            std::string first = free_domain(domain);
            const auto first_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
            if (length.free_waits) {
                EXPECT_EQ(first, "ok");
            } else {
                EXPECT_TRUE(clean_failure(first)) << first;
                EXPECT_NE(first.find("was not unloaded"), std::string::npos) << first;
                // Still there, under the same id.
                relhost::set_top_level_domain(domain);
                const std::string name = call(0, kTarget, "DomainName");
                EXPECT_EQ(name.rfind(domain_answer("Caught-" + std::string(way.name)), 0), 0u) << name;
                relhost::set_top_level_domain(0);
                while (result.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                EXPECT_EQ(free_domain(domain), "ok");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            freed = true;
            caller.join();
            const std::string want = way.through_proxy ? "int:1" : "int:";
            EXPECT_EQ(result.rfind(want, 0), 0u) << result;  // the call ran to its end
            EXPECT_EQ(afterwards, "int:42 status 0");
            if (proxy) {
                EXPECT_EQ(close(0, proxy), "closed");
            }
            figures(tag + ": the first free " + (first == "ok" ? "succeeded" : "was refused") + " after " +
                    std::to_string(first_ms) + " ms");
        }
    EXPECT_EQ(library_still_works("after the calls"), "");
}

// Several threads free the same domain at once: one succeeds, the others are told.
TEST(InFlight, ConcurrentFreesOfOneDomain) {
    const int n = rounds(20, 200);
    int succeeded = 0, refused = 0;
    for (int round = 0; round < n; ++round) {
        step("round " + std::to_string(round));
        int32_t domain = new_domain("Contested");
        constexpr int kFreers = 3;
        std::vector<std::string> results(kFreers);
        std::atomic<int> ready{0};
        std::vector<std::thread> freers;
        for (int i = 0; i < kFreers; ++i)
            freers.emplace_back([&, i] {
                for (++ready; ready.load() < kFreers;) std::this_thread::yield();
                results[static_cast<size_t>(i)] = free_domain(domain);
            });
        for (auto& t : freers) t.join();
        int ok = 0;
        for (const auto& r : results) {
            if (r == "ok") ++ok;
            else EXPECT_TRUE(clean_failure(r)) << r;
        }
        EXPECT_EQ(ok, 1) << "round " << round;
        succeeded += ok;
        refused += kFreers - ok;
    }
    figures(std::to_string(n) + " domains each freed by 3 threads at once: " + std::to_string(succeeded) +
            " frees succeeded, " + std::to_string(refused) + " refused with a message");
    EXPECT_EQ(library_still_works("after the contested frees"), "");
}

// ---- Under load ------------------------------------------------------------------------------

// One call of a caller thread, with whether it began after the free had returned.
struct Record {
    std::string caller;
    std::string result;
    bool after_free;
};

// Host threads call into a domain in every way there is while it is freed, round after
// round. Calls in flight end in success or a clean failure; calls that begin after the
// free fail cleanly where they need the domain, and reach the library's agent where
// they name the freed domain as top-level.
TEST(UnderLoad, FreedWhileThreadsCallIntoIt) {
    const int n = rounds(20, 200);
    Bystanders bystanders(8);
    int64_t calls = 0, after = 0, failed_after = 0;
    for (int round = 0; round < n; ++round) {
        step("round " + std::to_string(round) + ": preparing");
        int32_t remote = 0;
        int32_t domain = busy_domain("Busy-" + std::to_string(round), &remote);
        std::string why;
        int32_t slow = make(kSlow, {}, &why, unload_dll());
        ASSERT_TRUE(remote && slow) << why;
        relhost::set_top_level_domain(0);
        // Proxies into the domain are remoting's: on .NET an object passed out of a
        // load context is the object itself, and the library's agent holding it keeps
        // the context from unloading (a failure with a message, as documented).
        const bool proxies = !on_dotnet();
        int32_t proxy = 0, slow_proxy = 0;
        if (proxies) {
            ASSERT_EQ(TrelGetMarshaledInstance(domain, remote, &proxy), 0);
            ASSERT_EQ(TrelGetMarshaledInstance(domain, slow, &slow_proxy), 0);
        }

        std::atomic<int> phase{0};  // 0 calling, 1 freed, 2 stop
        std::mutex mutex;
        std::vector<Record> records;
        auto caller = [&](const char* name, int32_t top, auto body) {
            return std::thread([&, name, top, body] {
                relhost::set_top_level_domain(top);
                int after_calls = 0;
                while (phase != 2 || after_calls < 3) {
                    const bool freed = phase >= 1;
                    std::string r = body();
                    std::lock_guard<std::mutex> lock(mutex);
                    records.push_back({name, r, freed});
                    if (freed) ++after_calls;
                }
            });
        };
        std::vector<std::thread> threads;
        // Top-level is the domain: its agent (then the library's, once the domain is gone).
        threads.push_back(caller("life", domain, object_life));
        threads.push_back(caller("name", domain, [] { return call(0, kTarget, "DomainName"); }));
        threads.push_back(caller("linger", domain, [] { return linger("Sleep", 15); }));
        // From the library's agent, through proxies into the domain.
        if (proxies) {
            threads.push_back(caller("proxy", 0, [&] { return call(proxy, nullptr, "Increment"); }));
            threads.push_back(
                caller("slow proxy", 0, [&] { return call(slow_proxy, nullptr, "Step", {"int"}, {I32(15)}); }));
            threads.push_back(caller("marshal", 0, [&] {
                int32_t got = 0;
                int32_t status = TrelGetMarshaledInstance(domain, remote, &got);
                if (status) return "status " + std::to_string(status);
                return "marshalled " + close(0, got);
            }));
        }

        std::this_thread::sleep_for(std::chrono::milliseconds(40 + round % 5 * 10));
        step("round " + std::to_string(round) + ": freeing");
        std::string freed = free_domain(domain);
        phase = 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        phase = 2;
        step("round " + std::to_string(round) + ": joining");
        for (auto& t : threads) t.join();
        EXPECT_EQ(freed, "ok") << "round " << round;

        for (const Record& r : records) {
            ++calls;
            SCOPED_TRACE("round " + std::to_string(round) + ", " + r.caller + (r.after_free ? " after" : " before") +
                         " the free: " + r.result);
            const bool failed = r.result.rfind("status ", 0) == 0 && r.result.rfind("status 0", 0) != 0;
            if (r.after_free) {
                ++after;
                failed_after += failed;
            }
            if (r.caller == std::string("marshal")) {
                // This export delivers no message: its status says it all.
                if (r.after_free) {
                    EXPECT_TRUE(failed);
                } else if (!failed) {
                    EXPECT_EQ(r.result, "marshalled closed");
                }
                continue;
            }
            if (failed) {
                EXPECT_TRUE(clean_failure(r.result));
                // Once the domain is gone, only what needs it may fail.
                if (r.after_free) {
                    EXPECT_TRUE(r.caller == std::string("proxy") || r.caller == std::string("slow proxy"));
                }
                continue;
            }
            if (r.after_free) {
                EXPECT_NE(r.caller, std::string("proxy"));
                EXPECT_NE(r.caller, std::string("slow proxy"));
            }
            if (r.caller == std::string("life")) {
                // A life split by the free: made by the domain's agent, closed through the
                // library's, which must not know the handle.
                if (r.result != "int:21 closed") {
                    EXPECT_EQ(r.result.rfind("int:21 close status ", 0), 0u);
                }
            } else if (r.caller == std::string("name")) {
                if (r.after_free) {
                    EXPECT_EQ(r.result.rfind(domain_answer("capstan"), 0), 0u);
                } else if (!on_dotnet()) {
                    EXPECT_TRUE(r.result == "string:Busy-" + std::to_string(round) || r.result == "string:capstan");
                }
            } else {
                EXPECT_EQ(r.result.rfind("int:", 0), 0u);
            }
        }
        if (proxies)
            for (int32_t h : {proxy, slow_proxy}) EXPECT_EQ(close(0, h), "closed");
        EXPECT_EQ(bystanders.disturbed(), "") << "round " << round;
        if (::testing::Test::HasFailure()) break;
    }
    figures(std::to_string(n) + " domains freed under " + std::to_string(on_dotnet() ? 3 : 6) + " calling threads: " + std::to_string(calls) + " calls, " +
            std::to_string(after) + " begun after the free, " + std::to_string(failed_after) +
            " of them failing cleanly");
    EXPECT_EQ(library_still_works("after the rounds"), "");
}

// The domain's own code unloads it (AppDomain.Unload on a thread of its own, not
// TrelFreeAppDomain) while host threads call into it. Every call ends in success or a
// clean failure; the id can still be freed afterwards.
TEST(UnderLoad, UnloadedByItsOwnCodeWhileThreadsCallIntoIt) {
    const int n = rounds(20, 200);
    int64_t calls = 0, failed = 0;
    for (int round = 0; round < n; ++round) {
        step("round " + std::to_string(round) + ": preparing");
        int32_t remote = 0;
        int32_t domain = busy_domain("SelfUnload-" + std::to_string(round), &remote);
        ASSERT_NE(remote, 0);
        relhost::set_top_level_domain(0);
        int32_t proxy = 0;
        ASSERT_EQ(TrelGetMarshaledInstance(domain, remote, &proxy), 0);

        std::atomic<bool> stop{false};
        std::atomic<int> returned{0};  // threads that came back from every call they made
        std::mutex mutex;
        std::vector<Record> records;
        auto caller = [&](const char* name, int32_t top, auto body) {
            return std::thread([&, name, top, body] {
                relhost::set_top_level_domain(top);
                while (!stop) {
                    std::string r = body();
                    std::lock_guard<std::mutex> lock(mutex);
                    records.push_back({name, r, false});
                }
                ++returned;
            });
        };
        std::vector<std::thread> threads;
        threads.push_back(caller("name", domain, [] { return call(0, kTarget, "DomainName"); }));
        threads.push_back(caller("linger", domain, [] { return linger("Sleep", 2); }));
        threads.push_back(caller("life", domain, object_life));
        threads.push_back(caller("proxy", 0, [&] { return call(proxy, nullptr, "Increment"); }));
        threads.push_back(caller("is a", domain, [&] { return is_a(remote, kRemote); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        step("round " + std::to_string(round) + ": the domain unloads itself");
        relhost::set_top_level_domain(domain);
        EXPECT_EQ(linger("UnloadSoon", round % 4 * 5), "int:0");
        relhost::set_top_level_domain(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        stop = true;
        step("round " + std::to_string(round) + ": joining");
        for (auto& t : threads) t.join();
        // The run time ends a host thread it aborts inside a call through a proxy.
        ASSERT_EQ(returned.load(), static_cast<int>(threads.size()))
            << "round " << round << ": a host thread was ended inside a call";
        for (const Record& r : records) {
            ++calls;
            SCOPED_TRACE("round " + std::to_string(round) + ", " + r.caller + ": " + r.result);
            if (r.result.rfind("status ", 0) == 0 && r.result.rfind("status 0", 0) != 0) {
                ++failed;
                EXPECT_TRUE(clean_failure(r.result));
            }
        }
        close(0, proxy);
        std::string freed = free_domain(domain);
        EXPECT_TRUE(freed == "ok" || clean_failure(freed)) << freed;
        if (::testing::Test::HasFailure()) break;
    }
    figures(std::to_string(n) + " domains unloaded by their own code under 5 calling threads: " +
            std::to_string(calls) + " calls, " + std::to_string(failed) + " failing cleanly");
    EXPECT_EQ(library_still_works("after the rounds"), "");
}

// An unload that the domain's own handler calls off, after the library's handler let it
// go ahead: calls work again soon after (the gate is not kept closed for long), and
// the domain keeps answering.
TEST(UnderLoad, AnUnloadThatTheDomainCallsOffOpensTheGateAgain) {
    int32_t domain = new_domain("Stays");
    relhost::set_top_level_domain(domain);
    ASSERT_EQ(linger("Sleep", 0).rfind("int:", 0), 0u);
    ASSERT_EQ(call(0, kLinger, "RefuseUnloads", {}, {}, unload_dll()), "int:0");
    ASSERT_EQ(linger("UnloadSoon", 0), "int:0");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = Clock::now();
    EXPECT_EQ(call(0, kLinger, "DomainName", {}, {}, unload_dll()), "string:Stays");
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    figures("a call after the called-off unload waited " + std::to_string(waited) + " ms");
    EXPECT_LT(waited, 10000);
    relhost::set_top_level_domain(0);
    EXPECT_EQ(library_still_works("after the called-off unload"), "");
}

// Threads make, use and free domains of their own at the same time, while the library's
// agent and the catalogue serve another thread.
TEST(UnderLoad, SeveralDomainsComeAndGoAtOnce) {
    const int n = rounds(8, 60);
    constexpr int kThreads = 4;
    std::atomic<bool> done{false};
    std::vector<std::string> wrong(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < n && wrong[static_cast<size_t>(t)].empty(); ++round) {
                std::string name = "Own-" + std::to_string(t) + "-" + std::to_string(round);
                int32_t domain = new_domain(name);
                relhost::set_top_level_domain(domain);
                std::string why;
                int32_t remote = make(kRemote, {I32(round)}, &why);
                std::string got = call(0, kTarget, "DomainName");
                got += " " + call(remote, nullptr, "Increment");
                relhost::set_top_level_domain(0);
                if (on_dotnet()) {
                    // No proxy (remoting's): the domain's own object, then the free.
                    const bool named = got.rfind(domain_answer(name), 0) == 0;
                    got = got.substr(got.find(' ') + 1) + " " + free_domain(domain);
                    const std::string want = "int:" + std::to_string(round + 1) + " ok";
                    if (!named || got != want) wrong[static_cast<size_t>(t)] = "round " + std::to_string(round) + ": " + got;
                    ++g_steps;
                    continue;
                }
                int32_t proxy = 0;
                TrelGetMarshaledInstance(domain, remote, &proxy);
                got += " " + call(proxy, nullptr, "DomainName");
                std::string freed = free_domain(domain);
                // Through a proxy to a freed domain: usually code 13, but the run time reuses
                // domain numbers, and the call may then fail in the domain that has the old
                // one now. Either way a failure with a message.
                std::string gone = call(proxy, nullptr, "Increment");
                got += " " + freed + " " + (clean_failure(gone) ? "failed" : gone);
                got += " " + close(0, proxy);
                std::string want = "string:" + name + " int:" + std::to_string(round + 1) + " string:" + name +
                                   " ok failed closed";
                if (got != want) wrong[static_cast<size_t>(t)] = "round " + std::to_string(round) + ": " + got;
                ++g_steps;
            }
        });
    std::thread bystander([&] {
        while (!done) {
            std::string a = call(0, kTarget, "Add", {"int", "int"}, {I32(1), I32(1)});
            std::string b = class_info(by_name("mscorlib"), "System.IO.IOException").substr(0, 24);
            if (a != "int:2" || b != "status 0 flags 0 bases 3") {
                wrong[kThreads] = a + " " + b;
                break;
            }
        }
    });
    for (auto& t : threads) t.join();
    done = true;
    bystander.join();
    for (const auto& w : wrong) EXPECT_EQ(w, "");
    figures(std::to_string(kThreads * n) + " domains made, used and freed on " + std::to_string(kThreads) +
            " threads at once");
    EXPECT_EQ(library_still_works("after the domains"), "");
}

}  // namespace
