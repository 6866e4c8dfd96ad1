// Object handles: registration, lookup, disposal, and values the registry never issued.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/dotnet/gc_handle.h"
#include "platform/dotnet/string.h"
#include "platform/dotnet/thread_scope.h"
#include "startup/object_registry.h"

namespace {

using namespace capstan::dotnet;
using namespace capstan::startup;

// Whether a weak handle's target lives, read on another thread so that the pointer never
// lands on this thread's stack, where the conservative scan would keep it alive.
#ifdef CAPSTAN_ON_MONO
bool alive(uint32_t weak) {
    bool result = false;
    std::thread([&] { result = mono_gchandle_get_target(weak) != nullptr; }).join();
    return result;
}
#endif

class ObjectRegistry : public ::testing::Test {
protected:
    ThreadScope scope;
};

TEST_F(ObjectRegistry, NullAndZeroAreNeutral) {
    EXPECT_EQ(NetObjectToInt32(Handle()), 0);
    EXPECT_TRUE(Int32ToNetObject(0).is_null());
    DisposeNetObject(0);  // no effect, no run-time call
}

TEST_F(ObjectRegistry, EachRegistrationIsItsOwnHandle) {
    String object = String::FromAnsi("registered twice");
    int32_t first = NetObjectToInt32(object);
    int32_t second = NetObjectToInt32(object);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    EXPECT_NE(first, second);
    DisposeNetObject(first);
    EXPECT_TRUE(Int32ToNetObject(first).is_null());
    EXPECT_TRUE(Int32ToNetObject(second).same(object));
    DisposeNetObject(second);
}

TEST_F(ObjectRegistry, LookupNeitherReleasesNorChanges) {
    String object = String::FromAnsi("looked up");
    int32_t handle = NetObjectToInt32(object);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(Int32ToNetObject(handle).same(object));
#ifdef CAPSTAN_ON_MONO
    mono_gc_collect(mono_gc_max_generation());
#endif
    EXPECT_EQ(String(Int32ToNetObject(handle)).ToUtf8(), "looked up");
    DisposeNetObject(handle);
}

TEST_F(ObjectRegistry, ValuesNeverIssuedOrAlreadyDisposedAreRefused) {
    String object = String::FromAnsi("disposed");
    int32_t handle = NetObjectToInt32(object);
    DisposeNetObject(handle);
    for (int32_t value : {handle, 12345, -1, 1, 0x7fffffff, static_cast<int32_t>(0x80000000)}) {
        EXPECT_TRUE(Int32ToNetObject(value).is_null()) << value;
        DisposeNetObject(value);  // no effect, no crash
    }
}

TEST_F(ObjectRegistry, HandlesAreNonZeroAndSurviveA32BitRoundTrip) {
    String object = String::FromAnsi("many");
    std::set<int32_t> seen;
    for (int i = 0; i < 1000; ++i) {
        int32_t handle = NetObjectToInt32(object);
        ASSERT_NE(handle, 0);
        ASSERT_TRUE(seen.insert(handle).second);
        int64_t widened = static_cast<int64_t>(handle);
        ASSERT_TRUE(Int32ToNetObject(static_cast<int32_t>(widened)).same(object));
    }
    for (int32_t handle : seen) DisposeNetObject(handle);
}

#ifdef CAPSTAN_ON_MONO
// Mono's collector and weak handles, reached directly.
TEST_F(ObjectRegistry, DisposalReleasesTheObjectToTheCollector) {
    int32_t handle = 0;
    uint32_t weak = 0;
    // Made on a thread that then ends, so no stale pointer on a scanned stack keeps it.
    std::thread([&] {
        ThreadScope inner;
        String object = String::FromAnsi("collectable");
        handle = NetObjectToInt32(object);
        weak = mono_gchandle_new_weakref(object.get(), false);
    }).join();
    mono_gc_collect(mono_gc_max_generation());
    EXPECT_TRUE(alive(weak));  // the handle keeps it alive
    DisposeNetObject(handle);
    mono_gc_collect(mono_gc_max_generation());
    EXPECT_FALSE(alive(weak));
    mono_gchandle_free(weak);
}

#endif

}  // namespace
