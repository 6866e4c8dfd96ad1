// The facade over the run time: calls, dispatch, exceptions, handles, strings, BSTRs
// and the native heap seam.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/dotnet/assembly.h"
#include "platform/mono/call.h"
#include "platform/dotnet/gc_handle.h"
#include "platform/dotnet/marshal.h"
#include "platform/dotnet/thread_scope.h"
#include "platform/dotnet/type.h"
#include "platform/fault.h"
#include "platform/heap.h"

namespace {

using namespace capstan;
using namespace capstan::dotnet;

// gtest builds a fresh fixture for each test, so the thread scope opens before the test body and
// closes after the body's locals are gone. Strings, handles and BSTRs made in a test are therefore
// released while the scope still stands.
class Facade : public ::testing::Test {
protected:
    ThreadScope scope;
};

TEST_F(Facade, ManagedExceptionsBecomeOneCppTypeWithTheirMessage) {
    try {
        Assembly::LoadFrom(String::FromAnsi("/no/such/assembly.dll"));
        // Reached only if the load returns normally; FAIL leaves the test at once.
        FAIL() << "no exception";
    } catch (const ManagedException& e) {
        EXPECT_STREQ(e.what(), "System.IO.FileNotFoundException");
        EXPECT_FALSE(e.message().empty());
        EXPECT_NE(e.message(), e.what());  // the exception's own text
        // The match includes base classes: FileNotFoundException derives from IOException, but not
        // from ArgumentException.
        EXPECT_TRUE(e.is(corlib_class("System.IO", "IOException")));
        EXPECT_FALSE(e.is(corlib_class("System", "ArgumentException")));
    }
}

TEST_F(Facade, CallsOnNullRaiseNullReference) {
    try {
        // A default Type wraps no object, so the member call has to raise the managed exception
        // instead of dereferencing null.
        Type().FullName();
        FAIL() << "no exception";
    } catch (const ManagedException& e) {
        EXPECT_STREQ(e.what(), "System.NullReferenceException");
    }
}

TEST_F(Facade, VirtualMembersDispatchOnTheReceiversClass) {
    Type runtime_type = Type::Of(corlib_class("System", "Version"));
    TypeDelegator delegator(runtime_type);  // another class overriding the same members
    // Both receivers are handled as plain Type, so nothing but the object's own class can select
    // the override.
    for (Type t : {runtime_type, static_cast<Type>(delegator)}) {
        EXPECT_EQ(t.FullName().ToUtf8(), "System.Version");
        EXPECT_EQ(t.Name().ToUtf8(), "Version");
        EXPECT_FALSE(t.IsEnum());
        // rfind with position 0 is a prefix test: it gives 0 only when the name starts with
        // "mscorlib,".
        EXPECT_EQ(t.GetAssembly().FullName().ToUtf8().rfind("mscorlib,", 0), 0u);
    }
    // Guards the loop above: with equal classes it would prove nothing about dispatch.
    EXPECT_NE(runtime_type.klass(), delegator.klass());
}

TEST_F(Facade, StringsConvertFromAndToTheSystemCodePage) {
    // The é is two bytes in UTF-8 but one UTF-16 unit, so six bytes in give a length of 5.
    EXPECT_EQ(String::FromAnsi("héllo").Length(), 5);
    EXPECT_EQ(String::FromAnsi("héllo").ToUtf8(), "héllo");
    EXPECT_TRUE(String::FromAnsi(nullptr).is_null());
    // The bytes 0xff and 0xfe occur in no valid UTF-8 text, so the conversion must throw.
    EXPECT_THROW(String::FromAnsi("\xff\xfe bad"), ManagedException);
    // Culture-aware ordering, unlike code units.
    EXPECT_LT(String::FromAnsi("alpha").CompareTo(String::FromAnsi("Zeta")), 0);
    EXPECT_EQ(String::FromAnsi("same").CompareTo(String::FromAnsi("same")), 0);
    // Seven characters are compared from offset 0 of each, exactly "Halyard", so the version
    // suffix doesn't count.
    EXPECT_EQ(String::Compare(String::FromAnsi("Halyard, Version=1"), 0, String::FromAnsi("Halyard"),
                              0, 7),
              0);
}

TEST_F(Facade, GcHandlesKeepAndFollowTheirTarget) {
    // Counts are checked against this baseline, since other handles may already be live.
    int64_t before = GcHandle::live();
    {
        Persistent<String> kept(String::FromAnsi("kept across a collection"));
        EXPECT_EQ(GcHandle::live(), before + 1);
        mono_gc_collect(mono_gc_max_generation());
        EXPECT_EQ(kept.get().ToUtf8(), "kept across a collection");
        GcHandle moved = GcHandle(String::FromAnsi("moved"));
        GcHandle owner = std::move(moved);
        EXPECT_FALSE(moved);
        EXPECT_EQ(String(owner.target()).ToUtf8(), "moved");
        // Moving passes the handle on without making another: kept and owner make two, and the
        // emptied source adds none.
        EXPECT_EQ(GcHandle::live(), before + 2);
    }
    EXPECT_EQ(GcHandle::live(), before);
}

TEST_F(Facade, BstrsCarryTheirByteLengthAndAreCounted) {
    int64_t live = Marshal::LiveBSTRs();
    BSTR b = Marshal::StringToBSTR(String::FromAnsi("héllo"));
    ASSERT_NE(b, nullptr);
    uint32_t bytes;
    // A BSTR points at its first character; the byte length sits in the four bytes before it. Five
    // units of two bytes give 10, terminator excluded.
    std::memcpy(&bytes, reinterpret_cast<char*>(b) - 4, 4);
    EXPECT_EQ(bytes, 10u);
    EXPECT_EQ(b[1], 0xE9);
    EXPECT_EQ(b[5], 0);
    EXPECT_EQ(Marshal::LiveBSTRs(), live + 1);
    Marshal::FreeBSTR(b);
    EXPECT_EQ(Marshal::LiveBSTRs(), live);
    EXPECT_EQ(Marshal::StringToBSTR(String()), nullptr);

    // Counting starts here, so "first" succeeds, "second" fails and "third" succeeds again: the
    // fault fires once.
    fault::fail_nth(fault::Site::Bstr, 2);
    Bstr first(String::FromAnsi("first"));
    EXPECT_NE(first.get(), nullptr);
    EXPECT_THROW(Bstr(String::FromAnsi("second")), ManagedException);
    Bstr third(String::FromAnsi("third"));
    EXPECT_NE(third.get(), nullptr);
}

TEST_F(Facade, HeapSeamCountsAndFailsTheNthBlock) {
    int64_t live = heap::live_blocks();
    void* a = heap::allocate_zeroed(16);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(static_cast<char*>(a)[15], 0);
    void* empty = heap::allocate(0);  // still a valid, distinct block
    ASSERT_NE(empty, nullptr);
    // The zero-size block counts like the 16-byte one.
    EXPECT_EQ(heap::live_blocks(), live + 2);
    fault::fail_nth(fault::Site::Heap, 1);
    EXPECT_EQ(heap::allocate(8), nullptr);
    // SIZE_MAX / 2 elements of four bytes exceed what size_t can hold, so the request must throw
    // rather than wrap.
    EXPECT_THROW(heap::require_array<int32_t>(SIZE_MAX / 2), heap::Exhausted);
    heap::release(a);
    heap::release(empty);
    // Releasing null must leave the count alone, or the final balance would be off by one.
    heap::release(nullptr);
    EXPECT_EQ(heap::live_blocks(), live);
}

}  // namespace
