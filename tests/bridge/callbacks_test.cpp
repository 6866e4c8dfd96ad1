// .NET calling the host back through the real agent: host functions as delegates of
// named types and as event handlers, their arguments and results, failures that reach
// the host's original call, calls back into the library from inside them (on the
// calling thread, on .NET's own threads and in created domains), and the lifetime rules:
// a closed delegate, a removed handler or a freed domain never reaches the host again.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge_support.h"
#include "capstan_callbacks.h"
#include "capstan_halyard.h"
#include "paths.h"
#include "runtime.h"

#include "agent_counts.h"
#include "halyard_values.h"

namespace {

using namespace bridgetest;
using namespace std::chrono_literals;
using namespace testagent;
using namespace testvalues;

// Statuses the tests expect back from the library. kTargetThrew is what a failing host function,
// or an answer of the wrong kind, gives the original call; kInvalidHandle also answers a handle
// closed twice and a cookie already removed.
constexpr int32_t kBadArgument = 2, kTypeNotFound = 4, kMemberNotFound = 5, kInvalidHandle = 8,
                  kTargetThrew = 9;

// Points the library at the built lib directory, where bridge_support.h's ProbeEnvironment would
// give it the probe. GoogleTest runs this before the first test, so the tests can rely on an
// initialised library.
class CallbackEnvironment : public ::testing::Environment {
    void SetUp() override { ASSERT_EQ(InitCapstan((testpaths::build() + "/lib").c_str()), 1); }
};
// The variable exists to make the registration happen during static initialisation, before the
// tests run. GoogleTest takes ownership of the environment, so nothing here deletes it.
const auto* const env = ::testing::AddGlobalTestEnvironment(new CallbackEnvironment);

// Kept for the life of the process, because fixture() and the tests hand out pointers into its
// text.
const std::string kFixture = testpaths::fixture("CallbackTarget.dll");
// Reinterprets the same bytes without copying, so the result is valid just as long as the text
// passed in.
const unsigned char* u(const char* text) { return reinterpret_cast<const unsigned char*>(text); }
const unsigned char* fixture() { return u(kFixture.c_str()); }
// The assembly that holds the core types goes by a different name on each run time; tests ask here
// instead of naming one.
const char* core() { return testruntime::dotnet() ? "System.Private.CoreLib" : "mscorlib"; }
const char* timers() { return testruntime::dotnet() ? "System.ComponentModel.TypeConverter" : "System"; }



// What a host function sees and does; each test sets what it needs.
struct Host {
    // The counters and flags are atomic because .NET may run a host function on a thread of its
    // own while the test thread polls them.
    std::atomic<int> calls{0};
    // Calls back into the library that gave the right answer. Tests compare it with calls, so one
    // failed re-entry shows as a difference.
    std::atomic<int> reentered_ok{0};
    // record sets entered first and finished last, so a test can catch a handler in the middle of
    // its run.
    std::atomic<bool> entered{false}, finished{false};
    // When not zero, record removes this handler from inside itself and puts back zero on success;
    // a value still set afterwards means the removal failed.
    std::atomic<int32_t> cookie{0};
    // Not zero makes descending and tenfold fail with this status. With a null fail_message the
    // library's buffer stays untouched, and the library words the failure itself.
    int32_t fail_status = 0;
    const char* fail_message = nullptr;
    std::atomic<std::thread::id> thread{};
    std::mutex kinds_lock;       // a timer may run its handler on two threads at once
    std::vector<int32_t> kinds;  // the kinds of the last call's arguments
    std::chrono::milliseconds linger{0};
    int32_t panel = 0;                      // a domain to free from inside
    // Starts at a value the test does not expect from the library, so a host function that never
    // ran cannot pass for a refused free.
    std::atomic<int32_t> free_status{-2};
    std::string free_message;
    int32_t borrowed = 0, kept = 0;         // the sender's handle as given, and one of the host's own
};

// Whether a call back into the library from inside a host function works: Math.Max(3, 4)
// on the call agent.
bool reenter() {
    HalyardValue args[] = {i32(3), i32(4)};
    // One place more than there are arguments, the same sizing the call helper uses; the method's
    // result is read from the first.
    HalyardValue out[3] = {};
    const char* types[] = {"System.Int32", "System.Int32"};
    testhost::HostString err;
    // Math.Max has many overloads, so the parameter types are named to settle on the Int32 one.
    // The 1 marks a static call: assembly and class are given and the object is 0.
    int32_t status = TrelInvokeMethod(1, u(core()), u("System.Math"), 0, "Max", 2, types,
                                      reinterpret_cast<int32_t*>(args), reinterpret_cast<int32_t*>(out), err.out());
    return status == 0 && out[0].kind == HALYARD_INT32 && out[0].u.i32 == 4;
}

// Cuts the message to the buffer's size, terminator included, and returns the status that the host
// function must hand back to make the .NET call fail.
int32_t fail_or(Host* h, char* message, int32_t size) {
    if (h->fail_message) std::snprintf(message, static_cast<size_t>(size), "%s", h->fail_message);
    return h->fail_status;
}

// Comparison<int>: descending, so that the order shows the host's function was used.
int32_t descending(void* context, int32_t argc, const HalyardValue* args, HalyardValue* result, char* message,
                   int32_t size) {
    // The context is the pointer given when the delegate or handler was made, so each registration
    // reaches its own Host.
    Host* h = static_cast<Host*>(context);
    ++h->calls;
    // Fails before calling back in, so a failed comparison adds to calls but not to reentered_ok.
    if (h->fail_status) return fail_or(h, message, size);
    if (argc != 2) return 1;
    if (reenter()) ++h->reentered_ok;
    *result = i32(args[1].u.i32 - args[0].u.i32);
    return 0;
}

// Predicate<int>: even numbers.
int32_t even(void* context, int32_t, const HalyardValue* args, HalyardValue* result, char*, int32_t) {
    ++static_cast<Host*>(context)->calls;
    *result = HalyardValue{HALYARD_BOOLEAN, 0, {args[0].u.i32 % 2 == 0}};
    return 0;
}

// Func<int,int> / Twice: ten times the argument; records its thread and calls back in.
int32_t tenfold(void* context, int32_t argc, const HalyardValue* args, HalyardValue* result, char* message,
                int32_t size) {
    Host* h = static_cast<Host*>(context);
    ++h->calls;
    h->thread = std::this_thread::get_id();
    // Calls back in before the failure check, unlike descending, so the re-entry is exercised even
    // when this function is set to fail.
    if (reenter()) ++h->reentered_ok;
    if (h->fail_status) return fail_or(h, message, size);
    // An unexpected shape is answered with a status other than zero, which turns up as a failed
    // call in the test instead of a wrong number.
    if (argc != 1 || args[0].kind != HALYARD_INT32) return 1;
    *result = i32(args[0].u.i32 * 10);
    return 0;
}

// Any shape: records the kinds, answers nothing; may linger, may remove its own handler.
int32_t record(void* context, int32_t argc, const HalyardValue* args, HalyardValue*, char*, int32_t) {
    Host* h = static_cast<Host*>(context);
    // Set before anything slow, so that a test waiting on it can start its removal while this
    // handler is still running.
    h->entered = true;
    {
        // Held just while the vector is rewritten. Calling back in, sleeping and removing the
        // handler happen outside it, so overlapping ticks do not block one another there.
        std::lock_guard<std::mutex> hold(h->kinds_lock);
        h->kinds.clear();
        for (int32_t i = 0; i < argc; ++i) h->kinds.push_back(args[i].kind);
    }
    h->thread = std::this_thread::get_id();
    if (reenter()) ++h->reentered_ok;
    if (h->linger.count()) std::this_thread::sleep_for(h->linger);
    if (h->cookie) {
        testhost::HostString err;
        // The cookie is cleared on success alone, which is how the test learns that a handler can
        // remove itself while it runs.
        if (TrelRemoveEventHandler(0, h->cookie, err.out()) == 0) h->cookie = 0;
    }
    // Counted after the kinds, the thread and the re-entry are recorded. A test that sees calls
    // reach 3 knows that three runs got this far, and after a removal reentered_ok can be compared
    // with calls exactly.
    ++h->calls;
    h->finished = true;
    return 0;
}

// Func<int,int> that frees the domain it was called from.
int32_t frees(void* context, int32_t, const HalyardValue*, HalyardValue* result, char*, int32_t) {
    Host* h = static_cast<Host*>(context);
    testhost::HostString err;
    // The outcome is stored instead of checked here, because the test expects a refusal and reads
    // status and message once the .NET call is over. Answering 0 below lets that call succeed, so
    // the refusal is seen on its own.
    h->free_status = TrelFreeAppDomain(h->panel, err.out());
    h->free_message = err.text();
    *result = i32(0);
    return 0;
}

// An event handler that keeps its sender with a handle of its own.
int32_t keep_sender(void* context, int32_t, const HalyardValue* args, HalyardValue*, char*, int32_t) {
    Host* h = static_cast<Host*>(context);
    ++h->calls;
    // Noted just so that the test can try to close it later and find it no longer valid.
    h->borrowed = args[0].u.i32;
    int16_t object_kind = HALYARD_OBJECT;
    int32_t handle = args[0].u.i32;
    testhost::HostString err;
    // Converting an object handle to the object kind yields a second handle to the same object,
    // which the host owns and must close. Its status is passed on, so a failed conversion also
    // fails the event.
    return TrelConvertToTrelType(&handle, TDIter{&object_kind}, nullptr, &h->kept, err.out());
}

// Mixed(string, double, long, bool, object): the arguments' kinds and values as a text.
int32_t describe(void* context, int32_t argc, const HalyardValue* args, HalyardValue* result, char*, int32_t) {
    ++static_cast<Host*>(context)->calls;
    // The result hands out a pointer into this text, which is read after the function has
    // returned; an ordinary local would be gone by then. One per thread keeps simultaneous callers
    // apart, and the text lasts until that thread's next call.
    thread_local std::string text;
    text.clear();
    for (int32_t i = 0; i < argc; ++i) {
        const HalyardValue& a = args[i];
        text += std::to_string(a.kind) + "=";
        switch (a.kind) {
            case HALYARD_STRING: text += a.u.text; break;
            case HALYARD_DOUBLE: text += std::to_string(a.u.f64); break;
            case HALYARD_INT64: text += std::to_string(a.u.i64); break;
            case HALYARD_BOOLEAN: text += std::to_string(a.u.i32); break;
            // Handle numbers depend on what was issued before, so the text says just whether there
            // is one; the expected string can then be a constant.
            case HALYARD_OBJECT: text += a.u.i32 > 0 ? "handle" : "null"; break;
            default: text += "?";
        }
        text += ";";
    }
    result->kind = HALYARD_STRING;
    result->u.text = text.c_str();
    return 0;
}

// Answers with its first argument: an object it was only lent.
int32_t echo(void* context, int32_t, const HalyardValue* args, HalyardValue* result, char*, int32_t) {
    ++static_cast<Host*>(context)->calls;
    *result = args[0];
    return 0;
}

// Always fails, with a message.
int32_t refuse(void* context, int32_t, const HalyardValue*, HalyardValue*, char* message, int32_t size) {
    ++static_cast<Host*>(context)->calls;
    std::snprintf(message, static_cast<size_t>(size), "refused on purpose");
    return 7;
}

class Callbacks : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        // Taken as a baseline instead of assuming zero, so handles that were alive before this
        // test are not held against it.
        handles_before_ = agent_count(0, "LiveHandles");
    }
    // The top-level domain is unset first, because a call naming no domain would otherwise go to
    // the panel a test had set. Handles must be back at the baseline, while callbacks must be at
    // zero: a test closes its delegates and removes its handlers, or frees their domain.
    void TearDown() override {
        testhost::set_top_level_domain(0);
        EXPECT_EQ(agent_count(0, "LiveHandles"), handles_before_) << "handles left behind";
        EXPECT_EQ(agent_count(0, "LiveCallbacks"), 0) << "callbacks left behind";
        BridgeTest::TearDown();
    }

    // Makes a delegate in the domain that serves calls naming none. The library gets the Host by
    // pointer, so it must outlive the callbacks; the caller closes the returned handle, which also
    // cuts the delegate off from the host.
    int32_t make_delegate(const char* asm_name, const char* type, TrelCallbackFn fn, Host* host) {
        int32_t handle = 0;
        testhost::HostString err;
        EXPECT_EQ(TrelCreateDelegate(u(asm_name), u(type), fn, host, &handle, err.out()), 0) << err.text();
        EXPECT_GT(handle, 0);
        return handle;
    }

    int32_t make(const char* asm_name, const char* klass, std::vector<HalyardValue> args = {}) {
        int32_t instance = 0;
        testhost::HostString err;
        // The extra empty value keeps data() from being null when there are no arguments. The
        // count passed below leaves it out: two arguments make a vector of three and a count of 2.
        args.push_back({});
        EXPECT_EQ(TrelCreateInstance(u(asm_name), u(klass), static_cast<int32_t>(args.size() - 1),
                                     reinterpret_cast<int32_t*>(args.data()), nullptr, &instance, err.out()),
                  0)
            << err.text();
        return instance;
    }

    // A method call's status; its result in *out, its message in *message.
    int32_t call(int32_t invoke_type, const char* asm_name, const char* klass, int32_t object, const char* method,
                 std::vector<HalyardValue> args, std::vector<const char*> types, HalyardValue* out = nullptr,
                 std::string* message = nullptr) {
        // The first place takes the method's result, so even a call without arguments has
        // somewhere to put it.
        std::vector<HalyardValue> results(args.size() + 1);
        testhost::HostString err;
        // An instance call passes null for assembly and class and names the object by handle; a
        // static call names both and passes object 0. With no types given, null is passed and the
        // overload is chosen without them.
        int32_t status = TrelInvokeMethod(invoke_type, asm_name ? u(asm_name) : nullptr, klass ? u(klass) : nullptr,
                                          object, method, static_cast<int32_t>(args.size()),
                                          types.empty() ? nullptr : types.data(),
                                          reinterpret_cast<int32_t*>(args.data()),
                                          reinterpret_cast<int32_t*>(results.data()), err.out());
        if (out) *out = results[0];
        if (message) *message = err.text();
        return status;
    }

    // The Int32 elements of a List<int>, through ToArray.
    std::vector<int32_t> elements(int32_t list) {
        HalyardValue out{};
        EXPECT_EQ(call(0, nullptr, nullptr, list, "ToArray", {}, {}, &out), 0);
        std::vector<int32_t> values;
        // Anything but a filled array gives an empty vector, so the caller's comparison fails
        // cleanly instead of reading through a wrong member of the union.
        if (out.kind != HALYARD_ARRAY || !out.u.array) return values;
        // The elements are copied out before the array goes back to the library, since the memory
        // is gone after the next call.
        values.assign(out.u.array->u.i32, out.u.array->u.i32 + out.u.array->count);
        EXPECT_EQ(TrelFreeArray(0, out.u.array), 0);
        return values;
    }

    // Adds the values one call at a time, in order, and leaves the list's handle to the caller to
    // close.
    int32_t int_list(std::vector<int32_t> values) {
        int32_t list = make(core(), "System.Collections.Generic.List`1[System.Int32]");
        for (int32_t v : values) EXPECT_EQ(call(0, nullptr, nullptr, list, "Add", {i32(v)}, {}), 0);
        return list;
    }

    int32_t handles_before_ = 0;
};

TEST_F(Callbacks, ListSortAndFindAllCallTheHostsFunctions) {
    Host host;
    int32_t list = int_list({3, 1, 4, 1, 5, 9, 2, 6});
    // The host's function answers second minus first: for 3 and 1 it gives 1 - 3 = -2, so 3 sorts
    // before 1. The default order would give the reverse.
    int32_t comparison = make_delegate(core(), "System.Comparison`1[System.Int32]", descending, &host);
    // Sort has overloads that take a comparer object or a Comparison, so the parameter type is
    // named.
    ASSERT_EQ(call(0, nullptr, nullptr, list, "Sort", {obj(comparison)}, {"System.Comparison`1[System.Int32]"}), 0);
    EXPECT_EQ(elements(list), (std::vector<int32_t>{9, 6, 5, 4, 3, 2, 1, 1}));
    // Without this the equality below would also hold at 0 and 0, for a sort that never asked the
    // host.
    EXPECT_GT(host.calls, 0);
    // Every comparison called back into the library, on the thread of the Sort call.
    EXPECT_EQ(host.reentered_ok, host.calls.load());

    Host found;
    int32_t predicate = make_delegate(core(), "System.Predicate`1[System.Int32]", even, &found);
    HalyardValue evens{};
    ASSERT_EQ(call(0, nullptr, nullptr, list, "FindAll", {obj(predicate)}, {}, &evens), 0);
    ASSERT_EQ(evens.kind, HALYARD_OBJECT);
    // The list is already sorted in descending order, so the even numbers come as 6, 4, 2 and not
    // in the order 4, 2, 6 in which they were added.
    EXPECT_EQ(elements(evens.u.i32), (std::vector<int32_t>{6, 4, 2}));
    // FindAll asks once per element, and the list has eight.
    EXPECT_EQ(found.calls, 8);

    // The list FindAll returned is a new object with a handle the host owns, so it is closed along
    // with the others; TearDown would count it otherwise.
    for (int32_t h : {evens.u.i32, predicate, comparison, list}) EXPECT_EQ(TrelCloseInstance(0, h), 0);
}

TEST_F(Callbacks, DelegatesOfEveryShapeConvertArgumentsAndResults) {
    Host host;
    // Invoked by the host itself, by .NET code, with the fixture's own type, and void.
    int32_t func = make_delegate(core(), "System.Func`2[System.Int32,System.Int32]", tenfold, &host);
    HalyardValue out{};
    ASSERT_EQ(call(0, nullptr, nullptr, func, "Invoke", {i32(4)}, {}, &out), 0);
    EXPECT_EQ(out.kind, HALYARD_INT32);
    EXPECT_EQ(out.u.i32, 40);
    ASSERT_EQ(call(1, kFixture.c_str(), "Capstan.Fixtures.Callbacks.Calls", 0, "Apply", {obj(func), i32(7)}, {}, &out), 0);
    EXPECT_EQ(out.u.i32, 70);

    int32_t own = make_delegate(kFixture.c_str(), "Capstan.Fixtures.Callbacks.Twice", tenfold, &host);
    ASSERT_EQ(call(1, kFixture.c_str(), "Capstan.Fixtures.Callbacks.Calls", 0, "ApplyOwn", {obj(own), i32(2)}, {}, &out), 0);
    EXPECT_EQ(out.u.i32, 20);

    Host actions;
    int32_t action = make_delegate(core(), "System.Action", record, &actions);
    ASSERT_EQ(call(0, nullptr, nullptr, action, "Invoke", {}, {}, &out), 0);
    // A void delegate leaves the result empty, although the host function succeeded.
    EXPECT_EQ(out.kind, HALYARD_EMPTY);
    EXPECT_EQ(actions.calls, 1);
    EXPECT_TRUE(actions.kinds.empty());

    // Each argument as a result would arrive; the String result's text is copied at once.
    Host mixed;
    int32_t text = make_delegate(kFixture.c_str(), "Capstan.Fixtures.Callbacks.Mixed", describe, &mixed);
    ASSERT_EQ(call(1, kFixture.c_str(), "Capstan.Fixtures.Callbacks.Calls", 0, "Call", {obj(text), {}}, {}, &out), 0);
    // Each part is a kind and a value. The String argument arrives as kind 0, an empty value,
    // which describe prints as a question mark. The Int64 is 2 to the 40th, so a value cut to 32
    // bits would show as 0.
    EXPECT_EQ(text_of(out), "0=?;2=0.500000;6=1099511627776;3=1;5=handle;");

    // A result that does not convert to the return type fails the .NET call.
    Host wrong;
    int32_t typed = make_delegate(core(), "System.Func`1[System.Int32]", describe, &wrong);
    std::string message;
    // describe returns status 0 but answers with a String where Func<int> needs an Int32, so the
    // failure comes from converting the answer and not from the host.
    EXPECT_EQ(call(0, nullptr, nullptr, typed, "Invoke", {}, {}, nullptr, &message), kTargetThrew);
    EXPECT_NE(message.find("result"), std::string::npos) << message;

    for (int32_t h : {func, own, action, text, typed}) EXPECT_EQ(TrelCloseInstance(0, h), 0);
}

TEST_F(Callbacks, WhatCannotBeADelegateIsRefusedWithItsCode) {
    // place says whether a place for the handle is passed at all, and says is a part of the
    // expected message; an empty one matches whatever the message is.
    struct Case {
        const char* asm_name;
        const char* type;
        TrelCallbackFn fn;
        bool place;
        int32_t status;
        const char* says;
    } cases[] = {
        {core(), "System.NoSuchDelegate", tenfold, true, kTypeNotFound, ""},
        {core(), "System.String", tenfold, true, kBadArgument, "no delegate type"},
        {core(), "System.MulticastDelegate", tenfold, true, kBadArgument, "no delegate type"},
        {core(), "System.Func`2", tenfold, true, kBadArgument, "open generic"},
        {kFixture.c_str(), "Capstan.Fixtures.Callbacks.ByRef", tenfold, true, kBadArgument, "by reference"},
        {kFixture.c_str(), "Capstan.Fixtures.Callbacks.WithOut", tenfold, true, kBadArgument, "by reference"},
        {core(), "System.Action", nullptr, true, kBadArgument, "fn is null"},
        {core(), "System.Action", tenfold, false, kBadArgument, "pInstance"},
    };
    Host host;
    for (const Case& c : cases) {
        // Starts at -1 so that a refusal that still wrote a handle, or cleared it to 0, would
        // show.
        int32_t handle = -1;
        testhost::HostString err;
        EXPECT_EQ(TrelCreateDelegate(u(c.asm_name), u(c.type), c.fn, &host, c.place ? &handle : nullptr, err.out()),
                  c.status)
            << c.type;
        EXPECT_NE(err.text().find(c.says), std::string::npos) << c.type << ": " << err.text();
        EXPECT_EQ(handle, -1) << c.type;
    }
    EXPECT_EQ(host.calls, 0);
}

TEST_F(Callbacks, AFailingHostFunctionGivesItsMessageToTheOriginalCall) {
    Host host;
    host.fail_status = 3;
    host.fail_message = "the host's comparer gave up";
    // Two elements are enough for Sort to need a comparison, and the first one already fails.
    int32_t list = int_list({2, 1});
    int32_t comparison = make_delegate(core(), "System.Comparison`1[System.Int32]", descending, &host);
    std::string message;
    // Sort wraps the comparer's exception in its own: the host still reads its message.
    EXPECT_EQ(call(0, nullptr, nullptr, list, "Sort", {obj(comparison)}, {}, nullptr, &message), kTargetThrew);
    EXPECT_EQ(message, "the host's comparer gave up");

    Host silent;
    // No message is set, so the text checked below is the library's own, with the 7 from here in
    // it.
    silent.fail_status = 7;
    int32_t func = make_delegate(core(), "System.Func`2[System.Int32,System.Int32]", tenfold, &silent);
    EXPECT_EQ(call(0, nullptr, nullptr, func, "Invoke", {i32(1)}, {}, nullptr, &message), kTargetThrew);
    EXPECT_EQ(message, "the host function failed with status 7");
    for (int32_t h : {comparison, func, list}) EXPECT_EQ(TrelCloseInstance(0, h), 0);
}

TEST_F(Callbacks, ACallbackOnAThreadOfDotNetsOwnCallsBackIn) {
    Host host;
    int32_t func = make_delegate(core(), "System.Func`2[System.Int32,System.Int32]", tenfold, &host);
    HalyardValue out{};
    ASSERT_EQ(call(1, kFixture.c_str(), "Capstan.Fixtures.Callbacks.Calls", 0, "OnThread", {obj(func), i32(5)}, {}, &out), 0);
    // The fixture returns the outcome as text: 5 times ten is 50.
    EXPECT_EQ(text_of(out), "50");
    // Shows that the host function really ran on another thread, so the re-entry counted next was
    // made from a thread .NET started.
    EXPECT_NE(host.thread.load(), std::this_thread::get_id());
    EXPECT_EQ(host.reentered_ok, 1);
    EXPECT_EQ(TrelCloseInstance(0, func), 0);
}

TEST_F(Callbacks, AClosedDelegateNeverReachesTheHost) {
    Host host;
    int32_t func = make_delegate(core(), "System.Func`2[System.Int32,System.Int32]", tenfold, &host);
    // .NET keeps the delegate; the host lets its handle go.
    HalyardValue kept = obj(func);
    testhost::HostString err;
    // Stores the delegate in a static field, which keeps it alive in .NET whatever becomes of the
    // host's handles. The 0 after the value means write; 1 would read.
    ASSERT_EQ(TrelGetSetField(1, fixture(), u("Capstan.Fixtures.Callbacks.Calls"), 0, "Kept",
                              reinterpret_cast<int32_t*>(&kept), 0, err.out()),
              0)
        << err.text();
    HalyardValue out{};
    // TryKept invokes the stored delegate and returns its result as text, or the exception's type
    // name when the call throws; hence 30 here and ObjectDisposedException after the close.
    ASSERT_EQ(call(1, kFixture.c_str(), "Capstan.Fixtures.Callbacks.Calls", 0, "TryKept", {i32(3)}, {}, &out), 0);
    EXPECT_EQ(text_of(out), "30");
    // Another handle of the same delegate is only a handle: closing it revokes nothing.
    int16_t object_kind = HALYARD_OBJECT;
    int32_t copy = 0;
    // Gives a second handle for the delegate object that func already names, made by conversion
    // and not by TrelCreateDelegate.
    ASSERT_EQ(TrelConvertToTrelType(&func, TDIter{&object_kind}, nullptr, &copy, err.out()), 0) << err.text();
    EXPECT_EQ(TrelCloseInstance(0, copy), 0);
    ASSERT_EQ(call(1, kFixture.c_str(), "Capstan.Fixtures.Callbacks.Calls", 0, "TryKept", {i32(4)}, {}, &out), 0);
    EXPECT_EQ(text_of(out), "40");
    EXPECT_EQ(TrelCloseInstance(0, func), 0);
    ASSERT_EQ(call(1, kFixture.c_str(), "Capstan.Fixtures.Callbacks.Calls", 0, "TryKept", {i32(3)}, {}, &out), 0);
    EXPECT_EQ(text_of(out), "System.ObjectDisposedException");
    // The calls with 3 and 4 reached the host; the last one was stopped inside .NET.
    EXPECT_EQ(host.calls, 2);
    HalyardValue none{};
    // Empties the static field, which would otherwise hold the dead delegate beyond this test.
    EXPECT_EQ(TrelGetSetField(1, fixture(), u("Capstan.Fixtures.Callbacks.Calls"), 0, "Kept",
                              reinterpret_cast<int32_t*>(&none), 0, err.out()),
              0);
    // Once closed, the handle is invalid, even though .NET had gone on holding the delegate
    // itself.
    EXPECT_EQ(TrelCloseInstance(0, func), kInvalidHandle);
}

// Func<int,int> that only counts: cheap enough for threads to race the closing.
int32_t count_only(void* context, int32_t, const HalyardValue* args, HalyardValue* result, char*, int32_t) {
    ++static_cast<Host*>(context)->calls;
    *result = args[0];
    return 0;
}

TEST_F(Callbacks, ClosingWhileThreadsInvokeLetsNoCallThroughAfterwards) {
    Host host;
    int32_t func = make_delegate(core(), "System.Func`2[System.Int32,System.Int32]", count_only, &host);
    const char* calls = "Capstan.Fixtures.Callbacks.Calls";
    // Hammer returns while its threads go on invoking the delegate, so the close below lands among
    // running calls.
    ASSERT_EQ(call(1, kFixture.c_str(), calls, 0, "Hammer", {obj(func), i32(4)}, {}), 0);
    // Bounds the wait, so that a delegate that is never invoked fails the test instead of hanging
    // it.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (host.calls < 10000 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_GE(host.calls, 10000);
    EXPECT_EQ(TrelCloseInstance(0, func), 0);
    // Read once the close has returned. A call still inside the host at this point could raise the
    // count later, so the comparison at the end holds just because closing waits for such calls.
    int at_close = host.calls;
    HalyardValue failures{};
    // Waits for the hammering threads to finish, which gives late calls their chance to show
    // before the count is compared.
    ASSERT_EQ(call(1, kFixture.c_str(), calls, 0, "HammerJoin", {}, {}, &failures), 0);
    EXPECT_EQ(failures.u.i32, 0);
    EXPECT_EQ(host.calls, at_close) << "a call reached the host after the close returned";
}

TEST_F(Callbacks, EventHandlersGetObjectsAndGoWhenRemoved) {
    const char* source_class = "Capstan.Fixtures.Callbacks.Source";
    int32_t source = make(kFixture.c_str(), source_class);
    // Invoke type 0 raises an instance event through the source's handle, and 1 a static one
    // through the class name. The kinds are what the host must receive: Counted passes a single
    // argument, which arrives as an object handle and not as the number 5.
    struct Case {
        int32_t invoke_type;
        const char* event;
        const char* raise;
        std::vector<HalyardValue> args;
        std::vector<int32_t> kinds;
    } cases[] = {
        {0, "Fired", "Raise", {}, {HALYARD_OBJECT, HALYARD_OBJECT}},
        {0, "Counted", "RaiseCounted", {i32(5)}, {HALYARD_OBJECT}},
        {1, "StaticFired", "RaiseStatic", {}, {HALYARD_OBJECT, HALYARD_OBJECT}},
    };
    std::vector<int32_t> cookies;
    for (const Case& c : cases) {
        // A fresh Host for each case starts its count at zero. It lives to the end of the loop
        // body, and the handler is removed before that, so no event can reach a dead Host.
        Host host;
        int32_t cookie = 0;
        testhost::HostString err;
        ASSERT_EQ(TrelAddEventHandler(c.invoke_type, c.invoke_type ? fixture() : nullptr,
                                      c.invoke_type ? u(source_class) : nullptr, c.invoke_type ? 0 : source, c.event,
                                      record, &host, &cookie, err.out()),
                  0)
            << c.event << ": " << err.text();
        EXPECT_GT(cookie, 0);
        // Earlier cookies are already removed by now and still must not be issued again, or a late
        // removal could hit another handler.
        for (int32_t seen : cookies) EXPECT_NE(cookie, seen);
        cookies.push_back(cookie);
        int32_t target = c.invoke_type ? 0 : source;
        ASSERT_EQ(call(c.invoke_type, c.invoke_type ? kFixture.c_str() : nullptr, c.invoke_type ? source_class : nullptr,
                       target, c.raise, c.args, {}),
                  0);
        EXPECT_EQ(host.calls, 1) << c.event;
        EXPECT_EQ(host.kinds, c.kinds) << c.event;
        EXPECT_EQ(TrelRemoveEventHandler(0, cookie, err.out()), 0) << err.text();
        // Raised again with the handler gone: the event itself must still succeed, and the count
        // must stay at 1.
        ASSERT_EQ(call(c.invoke_type, c.invoke_type ? kFixture.c_str() : nullptr, c.invoke_type ? source_class : nullptr,
                       target, c.raise, c.args, {}),
                  0);
        EXPECT_EQ(host.calls, 1) << c.event << " ran after its removal";
        EXPECT_EQ(TrelRemoveEventHandler(0, cookie, err.out()), kInvalidHandle);
        EXPECT_NE(err.text().find(std::to_string(cookie)), std::string::npos) << err.text();
    }

    // The sender's handle is borrowed for the call; a handle of the host's own stays.
    Host keeper;
    int32_t kept_cookie = 0;
    testhost::HostString kept_err;
    ASSERT_EQ(TrelAddEventHandler(0, nullptr, nullptr, source, "Fired", keep_sender, &keeper, &kept_cookie,
                                  kept_err.out()),
              0);
    HalyardValue seven = i32(7);
    // Marks this source with a value, so that reading it back through the kept handle proves that
    // the handle names the same object.
    ASSERT_EQ(TrelGetSetField(0, nullptr, nullptr, source, "Value", reinterpret_cast<int32_t*>(&seven), 0,
                              kept_err.out()),
              0);
    ASSERT_EQ(call(0, nullptr, nullptr, source, "Raise", {}, {}), 0);
    ASSERT_EQ(keeper.calls, 1);
    // The sender's handle was valid inside keep_sender and ended with the call, so closing it now
    // is refused.
    EXPECT_EQ(TrelCloseInstance(0, keeper.borrowed), kInvalidHandle) << "the borrowed handle outlived the call";
    HalyardValue value{};
    // The 1 after the value makes this a read, through the handle that the host function made for
    // itself.
    ASSERT_EQ(TrelGetSetField(0, nullptr, nullptr, keeper.kept, "Value", reinterpret_cast<int32_t*>(&value), 1,
                              kept_err.out()),
              0)
        << kept_err.text();
    EXPECT_EQ(value.u.i32, 7);
    EXPECT_EQ(TrelCloseInstance(0, keeper.kept), 0);
    EXPECT_EQ(TrelRemoveEventHandler(0, kept_cookie, kept_err.out()), 0);

    Host host;
    // The three refusals below (an unknown event, a null function, a handle that names nothing)
    // must leave this place as it was.
    int32_t cookie = -1;
    testhost::HostString err;
    EXPECT_EQ(TrelAddEventHandler(0, nullptr, nullptr, source, "NoSuchEvent", record, &host, &cookie, err.out()),
              kMemberNotFound);
    EXPECT_EQ(TrelAddEventHandler(0, nullptr, nullptr, source, "Fired", nullptr, &host, &cookie, err.out()),
              kBadArgument);
    EXPECT_EQ(TrelAddEventHandler(0, nullptr, nullptr, 987654321, "Fired", record, &host, &cookie, err.out()),
              kInvalidHandle);
    EXPECT_EQ(cookie, -1);
    EXPECT_EQ(TrelCloseInstance(0, source), 0);
}

TEST_F(Callbacks, RemovalWaitsForAHandlerRunningOnAnotherThreadAndNotForItself) {
    int32_t source = make(kFixture.c_str(), "Capstan.Fixtures.Callbacks.Source");
    Host host;
    // Long enough for the removal to begin while record is asleep between setting entered and
    // setting finished.
    host.linger = 300ms;
    int32_t cookie = 0;
    testhost::HostString err;
    ASSERT_EQ(TrelAddEventHandler(0, nullptr, nullptr, source, "Fired", record, &host, &cookie, err.out()), 0);
    // The fixture raises the event on another thread and returns without waiting for it, which
    // leaves this thread free to remove the handler.
    ASSERT_EQ(call(0, nullptr, nullptr, source, "RaiseOnThread", {}, {}), 0);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!host.entered && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(host.entered);
    EXPECT_EQ(TrelRemoveEventHandler(0, cookie, err.out()), 0);
    EXPECT_TRUE(host.finished) << "the removal returned while the handler still ran";

    // A handler that removes itself, on the thread that raised it: no deadlock, and no
    // further call.
    Host self;
    int32_t own = 0;
    ASSERT_EQ(TrelAddEventHandler(0, nullptr, nullptr, source, "Fired", record, &self, &own, err.out()), 0);
    // Set after the handler is added and before the event is raised, because the cookie is not
    // known earlier and record reads it during the call.
    self.cookie = own;
    ASSERT_EQ(call(0, nullptr, nullptr, source, "Raise", {}, {}), 0);
    EXPECT_EQ(self.cookie, 0) << "the handler could not remove itself";
    ASSERT_EQ(call(0, nullptr, nullptr, source, "Raise", {}, {}), 0);
    // The second Raise found no handler, so the count is still the one from the run that removed
    // itself.
    EXPECT_EQ(self.calls, 1);
    EXPECT_EQ(TrelCloseInstance(0, source), 0);
}

TEST_F(Callbacks, ATimersElapsedArrivesOnAPoolThreadUntilRemoved) {
    // The interval is 10 milliseconds, so the three ticks awaited below come well within the
    // deadline.
    int32_t timer = make(timers(), "System.Timers.Timer", {dbl(10)});
    Host host;
    int32_t cookie = 0;
    testhost::HostString err;
    ASSERT_EQ(TrelAddEventHandler(0, nullptr, nullptr, timer, "Elapsed", record, &host, &cookie, err.out()), 0)
        << err.text();
    ASSERT_EQ(call(0, nullptr, nullptr, timer, "Start", {}, {}), 0);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (host.calls < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    ASSERT_GE(host.calls, 3);
    EXPECT_EQ(TrelRemoveEventHandler(0, cookie, err.out()), 0);
    // Removal waited for the ticks under way, so what they recorded is complete.
    int after = host.calls;
    EXPECT_NE(host.thread.load(), std::this_thread::get_id());
    // Exact because record calls back in before it counts, and no tick is left between the two
    // steps once the removal has returned.
    EXPECT_EQ(host.reentered_ok, after);
    EXPECT_EQ(host.kinds, (std::vector<int32_t>{HALYARD_OBJECT, HALYARD_OBJECT}));
    // About ten intervals, time enough for a handler that was still attached to run again. The
    // timer is stopped after this, so that the silence is due to the removal alone.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(host.calls, after) << "the handler ran after its removal returned";
    EXPECT_EQ(call(0, nullptr, nullptr, timer, "Stop", {}, {}), 0);
    EXPECT_EQ(call(0, nullptr, nullptr, timer, "Dispose", {}, {}), 0);
    EXPECT_EQ(TrelCloseInstance(0, timer), 0);
}

TEST_F(Callbacks, FreeingADomainEndsItsCallbacksWhileItsTimerFires) {
    int32_t panel = make_domain("Callbacks");
    // From here on, calls that name no domain go to the panel, so the helpers of this class work
    // there without being told.
    testhost::set_top_level_domain(panel);
    // A delegate there works as in the library's domain.
    Host host;
    int32_t func = make_delegate(core(), "System.Func`2[System.Int32,System.Int32]", tenfold, &host);
    HalyardValue out{};
    ASSERT_EQ(call(1, kFixture.c_str(), "Capstan.Fixtures.Callbacks.Calls", 0, "OnThread", {obj(func), i32(6)}, {}, &out), 0);
    EXPECT_EQ(text_of(out), "60");
    EXPECT_EQ(host.reentered_ok, 1);

    // Not from inside one of the domain's host functions, on a thread of the domain's own:
    // the domain would go under it.
    Host inside;
    inside.panel = panel;
    int32_t freeing = make_delegate(core(), "System.Func`2[System.Int32,System.Int32]", frees, &inside);
    ASSERT_EQ(call(1, kFixture.c_str(), "Capstan.Fixtures.Callbacks.Calls", 0, "OnThread", {obj(freeing), i32(1)}, {}, &out), 0);
    // The .NET call succeeded with the 0 that frees answers; the refusal shows just in the status
    // and message it stored.
    EXPECT_EQ(text_of(out), "0");
    EXPECT_EQ(inside.free_status, 1);
    EXPECT_NE(inside.free_message.find("inside a host function"), std::string::npos) << inside.free_message;

    int32_t timer = make(timers(), "System.Timers.Timer", {dbl(5)});
    Host ticks;
    int32_t cookie = 0;
    testhost::HostString err;
    ASSERT_EQ(TrelAddEventHandler(0, nullptr, nullptr, timer, "Elapsed", record, &ticks, &cookie, err.out()), 0)
        << err.text();
    // The two delegates, func and freeing, and the timer's handler. None was closed or removed, so
    // that freeing the domain has to end them.
    EXPECT_EQ(agent_count(panel, "LiveCallbacks"), 3);
    ASSERT_EQ(call(0, nullptr, nullptr, timer, "Start", {}, {}), 0);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (ticks.calls < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    ASSERT_GE(ticks.calls, 3);

    // Freed while the timer fires: each tick (on a thread of the domain) called back into
    // the library, and none comes after the free returns.
    testhost::set_top_level_domain(0);
    // The domain takes the remaining handles and callbacks with it, which is why this test closes
    // none of them itself.
    ASSERT_EQ(TrelFreeAppDomain(panel, err.out()), 0) << err.text();
    int after = ticks.calls;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ticks.calls, after) << "a callback ran after its domain was freed";
    // Holds just if ticks that were running when the free began could still call back in, since
    // record counts a tick whether or not its re-entry worked.
    EXPECT_EQ(ticks.reentered_ok, ticks.calls.load());
    // The cookie went with its domain, and the id no longer names one, so there is nothing left to
    // remove.
    EXPECT_EQ(TrelRemoveEventHandler(panel, cookie, err.out()), kInvalidHandle);
}

}  // namespace

TEST_F(Callbacks, AHostMayAnswerWithAnObjectItWasLent) {
    Host host;
    int32_t identity = make_delegate(core(), "System.Func`2[System.Object,System.Object]", echo, &host);
    int32_t thing = make(core(), "System.Object");
    HalyardValue out{};
    // echo answers with the very handle it was lent for the call; the result must come back as a
    // handle that stays valid after that loan has ended.
    ASSERT_EQ(call(0, nullptr, nullptr, identity, "Invoke", {obj(thing)}, {}, &out), 0);
    ASSERT_EQ(out.kind, HALYARD_OBJECT);
    HalyardValue same{};
    // Compares identity inside .NET, since two handles of one object may differ in number. A
    // copied object would give false.
    ASSERT_EQ(call(1, core(), "System.Object", 0, "ReferenceEquals", {obj(thing), obj(out.u.i32)}, {}, &same), 0);
    EXPECT_EQ(same.kind, HALYARD_BOOLEAN);
    EXPECT_EQ(same.u.i32, 1);
    EXPECT_EQ(host.calls, 1);
    // The result's handle is the host's own and is closed apart from the one for thing, though
    // both name one object.
    for (int32_t h : {out.u.i32, thing, identity}) EXPECT_EQ(TrelCloseInstance(0, h), 0);
}

// A thread's start, a pool work item and a System.Threading.Timer's tick have nothing above
// them in .NET to receive a failure: the run time would end the process for it.
TEST_F(Callbacks, AFailureNothingInDotNetReceivesIsDroppedAndTheProcessGoesOn) {
    // Returns whether the count was reached, so the caller's check reports a timeout instead of
    // the test hanging.
    auto wait_for = [](const Host& h, int calls) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (h.calls < calls && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
        return h.calls >= calls;
    };
    Host started;
    int32_t start = make_delegate(core(), "System.Threading.ThreadStart", refuse, &started);
    int32_t thread = make(core(), "System.Threading.Thread", {obj(start)});
    ASSERT_EQ(call(0, nullptr, nullptr, thread, "Start", {}, {}), 0);
    // The thread has ended when Join returns, so the count below needs no polling, unlike the
    // pool's work item.
    ASSERT_EQ(call(0, nullptr, nullptr, thread, "Join", {}, {}), 0);
    EXPECT_EQ(started.calls, 1);

    Host pooled;
    int32_t work = make_delegate(core(), "System.Threading.WaitCallback", refuse, &pooled);
    ASSERT_EQ(call(1, core(), "System.Threading.ThreadPool", 0, "QueueUserWorkItem", {obj(work)},
                   {"System.Threading.WaitCallback"}),
              0);
    EXPECT_TRUE(wait_for(pooled, 1));

    // A timer that goes on ticking after its delegate's handle is closed: the ticks then
    // reach nothing, and fail nothing.
    Host ticking;
    int32_t tick = make_delegate(core(), "System.Threading.TimerCallback", refuse, &ticking);
    // The arguments are the callback, a null state, a due time of 0 and a period of 5
    // milliseconds, so the ticks start at once and go on until Dispose.
    int32_t timer = make(core(), "System.Threading.Timer", {obj(tick), HalyardValue{}, i32(0), i32(5)});
    // Three ticks, though refuse fails each time: a dropped failure must not stop the timer.
    EXPECT_TRUE(wait_for(ticking, 3));
    EXPECT_EQ(TrelCloseInstance(0, tick), 0);
    // Read after the close has returned. The wait that follows spans about twelve periods of a
    // timer that is still running, so unchanged calls mean that the ticks stop short of the host.
    int after = ticking.calls;
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(ticking.calls, after);
    EXPECT_EQ(call(0, nullptr, nullptr, timer, "Dispose", {}, {}), 0);

    // Still alive, and still calling.
    EXPECT_TRUE(reenter());
    for (int32_t h : {timer, work, thread, start}) EXPECT_EQ(TrelCloseInstance(0, h), 0);
}
