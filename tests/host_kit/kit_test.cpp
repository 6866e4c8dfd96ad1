// The host kit: its exports as the library finds them, host strings, BSTR texts, the
// value constructors and the typed object calls against the real agent.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capstan_host.h"
#include "paths.h"
#include "runtime.h"

namespace {

// The library's own domain: named after the program on Mono, the default load context on .NET.
const std::string kLibraryDomain = testruntime::on("capstan", "Default");

// A BSTR's layout: its length in bytes in the 4 bytes before the text.
class TestBstr {
public:
    // The block is 4 bytes of length, the text, then 2 spare bytes. The vector zero-fills itself,
    // so those last 2 bytes are already the 16-bit terminator. For u"plain" that is 4 + 10 + 2 =
    // 16 bytes.
    explicit TestBstr(const std::u16string& text) : block_(4 + 2 * text.size() + 2) {
        // The prefix counts bytes, not units, and leaves out the terminator: u"plain" has 5 units
        // and stores 10. Because of the prefix, a NUL inside the text does not end it.
        uint32_t bytes = static_cast<uint32_t>(2 * text.size());
        std::memcpy(block_.data(), &bytes, 4);
        std::memcpy(block_.data() + 4, text.data(), bytes);
    }
    // The pointer lands on the text, 4 bytes into the block, so code that reads the length looks
    // just before it. It points into block_, so it is good only while this object lives, and it
    // must not go to a function that frees BSTRs.
    BSTR get() { return reinterpret_cast<BSTR>(block_.data() + 4); }

private:
    std::vector<char> block_;
};

// Does nothing when called: its address is what dladdr needs to find the base address of the
// executable itself.
void in_this_executable() {}

TEST(HostKit, TheExecutableExportsTheHostsNamesAndNothingElse) {
    // A null path opens the main program. A lookup through this handle also searches the libraries
    // loaded with it, so finding a name does not yet prove who exports it; the base addresses
    // compared below do.
    void* self = dlopen(nullptr, RTLD_NOW);
    ASSERT_NE(self, nullptr);
    Dl_info exe{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&in_this_executable), &exe), 0);
    for (const char* name : {"gVelkRTVersion", "TrelGetTopLevelPanelAppDomain", "BSTRToVelkStr"}) {
        void* symbol = dlsym(self, name);
        ASSERT_NE(symbol, nullptr) << name;
        Dl_info info{};
        ASSERT_NE(dladdr(symbol, &info), 0) << name;
        EXPECT_EQ(info.dli_fbase, exe.dli_fbase) << name;  // the executable's, not the library's
    }
    // Not -rdynamic: the program's own functions stay its own.
    EXPECT_EQ(dlsym(self, "main"), nullptr);
    // The kit's own helpers are linked in but not exported, so another module looking up this name
    // through the program finds nothing.
    EXPECT_EQ(dlsym(self, "capstan_string_new"), nullptr);
}

TEST(HostKit, TopLevelDomainIsWhatTheLibraryIsTold) {
    // Holds only if no earlier test left a domain set, so a test that sets the process-wide domain
    // has to put it back to 0. The loop below ends on 0 for the same reason.
    EXPECT_EQ(TrelGetTopLevelPanelAppDomain(), 0);
    // A negative id is passed through unchanged; 0 comes last to restore the starting state.
    for (int32_t id : {7, -3, 0}) {
        capstan_host_set_top_level_domain(id);
        EXPECT_EQ(capstan_host_top_level_domain(), id);
        EXPECT_EQ(TrelGetTopLevelPanelAppDomain(), id);
    }
}

// A thread's own top-level domain wins on that thread only, and clearing it falls back
// to the process-wide one.
TEST(HostKit, ThreadTopLevelDomainFallsBackToTheProcessWideOne) {
    // 5 for the process and 9 for the thread differ, so each answer below shows which of the two
    // settings it came from.
    capstan_host_set_top_level_domain(5);
    int32_t mine = -1;
    // With no setting on this thread the answer is 0 and the out parameter is not written, which
    // is why mine still holds -1 on the next line.
    EXPECT_EQ(capstan_host_thread_top_level_domain(&mine), 0);
    EXPECT_EQ(mine, -1);
    capstan_host_set_thread_top_level_domain(9);
    EXPECT_EQ(capstan_host_thread_top_level_domain(&mine), 1);
    EXPECT_EQ(mine, 9);
    EXPECT_EQ(TrelGetTopLevelPanelAppDomain(), 9);
    int32_t elsewhere = -1;
    // A new thread starts without a setting of its own, so it sees the process-wide 5 while this
    // thread sees 9. The join comes before the read, so elsewhere needs no lock.
    std::thread([&] { elsewhere = TrelGetTopLevelPanelAppDomain(); }).join();
    EXPECT_EQ(elsewhere, 5);
    // 0 set for the thread is a domain of its own: the default agent's, not "unset".
    capstan_host_set_thread_top_level_domain(0);
    EXPECT_EQ(TrelGetTopLevelPanelAppDomain(), 0);
    capstan_host_clear_thread_top_level_domain();
    // The out parameter may be null when the caller only wants to know whether the thread has a
    // setting.
    EXPECT_EQ(capstan_host_thread_top_level_domain(nullptr), 0);
    EXPECT_EQ(TrelGetTopLevelPanelAppDomain(), 5);
    // Restores the process-wide default that the other tests start from.
    capstan_host_set_top_level_domain(0);
}

TEST(HostKit, HostStrings) {
    // A handle is a pointer to a pointer to the record: a new one already has a record behind it,
    // holding the empty text, so it can be read before anything is assigned.
    VelkStrHandle s = capstan_string_new();
    ASSERT_NE(s, nullptr);
    ASSERT_NE(*s, nullptr);
    EXPECT_STREQ(capstan_string_text(s), "");
    EXPECT_EQ(capstan_string_length(s), 0u);
    struct Case {
        std::string text;
    } cases[] = {{"a message"}, {""}, {std::string("with\0nul", 8)}, {std::string(5000, 'x')}, {"h\xc3\xa9"}};
    // The same handle is reused from case to case, so the text shrinks as well as grows: 9, 0, 8,
    // 5000 and then 3 bytes. Lengths are in bytes, so the last case, two characters, counts 3.
    for (const Case& c : cases) {
        ASSERT_EQ(capstan_string_assign(s, c.text.data(), c.text.size()), 0);
        // The string is built from pointer and length because the third case has a NUL after 4 of
        // its 8 bytes; a plain C string comparison would stop there.
        EXPECT_EQ(std::string(capstan_string_text(s), capstan_string_length(s)), c.text);
        EXPECT_EQ((*s)->length, static_cast<int32_t>(c.text.size()));
        // The text is terminated as well as counted, and the terminator is not part of the length.
        EXPECT_EQ((*s)->text[c.text.size()], '\0');
    }
    // Assigning from its own text.
    ASSERT_EQ(capstan_string_assign(s, "abcdef", 6), 0);
    // Source and destination overlap here: 3 bytes from offset 2 of "abcdef" must come out as
    // "cde". An assign that released or overwrote the old text before copying would lose its
    // source.
    ASSERT_EQ(capstan_string_assign(s, capstan_string_text(s) + 2, 3), 0);
    EXPECT_STREQ(capstan_string_text(s), "cde");
    capstan_string_free(s);

    // NULL handles and records answer empty and refuse to change.
    EXPECT_STREQ(capstan_string_text(nullptr), "");
    EXPECT_EQ(capstan_string_length(nullptr), 0u);
    // A null handle has nowhere to store a record, so assigning fails with -1. That differs from
    // the handle below, which is valid but points to a null record.
    EXPECT_EQ(capstan_string_assign(nullptr, "x", 1), -1);
    capstan_string_free(nullptr);
    VelkStr* record = nullptr;
    VelkStrHandle bare = &record;
    EXPECT_STREQ(capstan_string_text(bare), "");
    // A valid handle to a null record gets a record allocated for it and stored through the
    // handle, so record is no longer null afterwards.
    ASSERT_EQ(capstan_string_assign(bare, "set", 3), 0);
    EXPECT_STREQ(record->text, "set");
    // The handle itself is a local variable, so only the record is freed, with plain free;
    // capstan_string_free is for handles made by capstan_string_new.
    std::free(record);
}

TEST(HostKit, BstrsBecomeUtf8) {
    struct Case {
        std::u16string bstr;
        std::string utf8;
    } cases[] = {
        {u"", ""},
        {u"plain", "plain"},
        {u"h\u00e9llo w\u00f6rld", "h\xc3\xa9llo w\xc3\xb6rld"},
        {u"\u20ac", "\xe2\x82\xac"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},                     // a surrogate pair
        {std::u16string(1, u'\xd83d') + u"x", "\xef\xbf\xbdx"},  // a lone high surrogate
        {std::u16string(1, u'\xde00'), "\xef\xbf\xbd"},          // a lone low one
        {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},    // a NUL inside the text
    };
    // Each text goes through both conversions: the one that allocates its result and the one that
    // fills a buffer of the caller's.
    for (Case& c : cases) {
        TestBstr b(c.bstr);
        // Units are 16-bit code units, not characters or UTF-8 bytes: the surrogate pair case has
        // 2 units, is one character and becomes 4 bytes.
        EXPECT_EQ(capstan_bstr_units(b.get()), c.bstr.size());
        // Starts at a wrong value, so the checks below fail if the conversion never stores the
        // length.
        size_t bytes = 99;
        char* utf8 = capstan_bstr_to_utf8(b.get(), &bytes);
        // An empty BSTR still gives an allocated empty string. Null is the answer for a null BSTR,
        // as checked after the loop.
        ASSERT_NE(utf8, nullptr);
        EXPECT_EQ(std::string(utf8, bytes), c.utf8);
        EXPECT_EQ(utf8[bytes], '\0');
        // The converted text belongs to the caller, who gives it back with free.
        std::free(utf8);
        // The buffer is exactly as long as the text and its terminator, so the whole text must fit
        // with no room to spare.
        std::vector<char> buffer(c.utf8.size() + 1, '#');
        EXPECT_EQ(capstan_bstr_utf8(b.get(), buffer.data(), buffer.size()), c.utf8.size());
        EXPECT_EQ(std::string(buffer.data(), c.utf8.size()), c.utf8);
    }
    size_t bytes = 99;
    EXPECT_EQ(capstan_bstr_to_utf8(nullptr, &bytes), nullptr);
    // The length is written as 0 for a null BSTR too, so a caller may use it without looking at
    // the pointer first.
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(capstan_bstr_units(nullptr), 0u);
    capstan_bstr_free(nullptr);
}

TEST(HostKit, ABstrCutToABufferKeepsWholeCharacters) {
    TestBstr b(u"a\u00e9\u20ac\U0001F600");  // 1 + 2 + 3 + 4 bytes
    // size counts the terminator, so a character is kept only if it ends by byte size - 1. With
    // size 6 there is room for 5 bytes: "a" and the é take 3, the euro sign would need 6 in all,
    // so it is dropped whole. With size 7 it fits.
    struct Case {
        size_t size;
        std::string kept;
    } cases[] = {{1, ""}, {2, "a"}, {3, "a"}, {4, "a\xc3\xa9"}, {6, "a\xc3\xa9"}, {7, "a\xc3\xa9\xe2\x82\xac"},
                 {10, "a\xc3\xa9\xe2\x82\xac"}, {11, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"}};
    for (const Case& c : cases) {
        // Four guard bytes follow the size that is passed on, so a write one past the end hits a
        // '#' instead of running off the vector.
        std::vector<char> buffer(c.size + 4, '#');
        // The return value is the full length the text needs, 10, however much was kept. A result
        // not below the size therefore tells the caller that the text was cut.
        EXPECT_EQ(capstan_bstr_utf8(b.get(), buffer.data(), c.size), 10u) << c.size;
        EXPECT_STREQ(buffer.data(), c.kept.c_str()) << c.size;
        EXPECT_EQ(buffer[c.size], '#') << c.size;  // nothing past the size given
    }
    // A null buffer with size 0 only measures: it gives the length to allocate, without the
    // terminator.
    EXPECT_EQ(capstan_bstr_utf8(b.get(), nullptr, 0), 10u);
}

TEST(HostKit, BstrToVelkStrDeliversIntoTheCallersHandle) {
    TestBstr b(u"it went wr\u00f6ng");
    VelkStrHandle s = capstan_string_new();
    ASSERT_NE(s, nullptr);
    // The handle is passed by address and its record is filled in place, so s is still the
    // caller's to free afterwards.
    EXPECT_EQ(BSTRToVelkStr(b.get(), 0, 48, &s, 0), 0);
    EXPECT_STREQ(capstan_string_text(s), "it went wr\xc3\xb6ng");
    // No text: the empty text.
    EXPECT_EQ(BSTRToVelkStr(nullptr, 0, 48, &s, 0), 0);
    EXPECT_STREQ(capstan_string_text(s), "");
    capstan_string_free(s);
    // Nowhere to deliver: refused, nothing touched.
    EXPECT_EQ(BSTRToVelkStr(b.get(), 0, 48, nullptr, 0), -1);
    // A null handle behind a valid address is refused as well: the export does not make a handle
    // for the caller.
    VelkStrHandle none = nullptr;
    EXPECT_EQ(BSTRToVelkStr(b.get(), 0, 48, &none, 0), -1);
}

TEST(HostKit, ValueConstructors) {
    struct Case {
        HalyardValue value;
        int32_t kind;
    } cases[] = {
        {halyard_empty(), HALYARD_EMPTY},     {halyard_int32(-5), HALYARD_INT32},
        {halyard_double(2.5), HALYARD_DOUBLE}, {halyard_boolean(7), HALYARD_BOOLEAN},
        {halyard_string("t"), HALYARD_STRING}, {halyard_object(12), HALYARD_OBJECT},
    };
    // The reserved field must be 0 for each kind.
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.kind, c.kind);
        EXPECT_EQ(c.value.reserved, 0);
    }
    EXPECT_EQ(cases[1].value.u.i32, -5);
    EXPECT_EQ(cases[2].value.u.f64, 2.5);
    EXPECT_EQ(cases[3].value.u.i32, 1);  // any non-zero is true, written as 1
    EXPECT_STREQ(cases[4].value.u.text, "t");
    EXPECT_EQ(cases[5].value.u.i32, 12);
    // A null text stays a null pointer and is not turned into an empty string, so a host can pass
    // a null reference.
    EXPECT_EQ(halyard_string(nullptr).u.text, nullptr);
}

// The typed calls against the real agent, in the library's domain and in one made for
// a panel (reported through the kit as the top-level domain).
class KitCalls : public ::testing::TestWithParam<bool> {
protected:
    // Runs before the first SetUp of the suite, which needs the library started before it can
    // create a domain.
    static void SetUpTestSuite() {
        ASSERT_EQ(InitCapstan((testpaths::build() + "/lib").c_str()), 1);
    }
    void SetUp() override {
        // Made before the early return because the tests in both domains report through this
        // handle.
        message_ = capstan_string_new();
        ASSERT_NE(message_, nullptr);
        // Without the parameter, domain_ stays 0 and the calls go to the library's own domain.
        if (!GetParam()) return;
        char name[] = "/tmp/capstan-kit-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        // mkdtemp has rewritten the X's in name by now, so this is the real directory. It is
        // stored before the domain is created, so that TearDown can remove it even if the creation
        // fails.
        panel_ = name;
        ASSERT_EQ(TrelCreateAppDomain(nullptr, panel_.c_str(), "KitPanel", &domain_, &message_), 0)
            << capstan_string_text(message_);
        // The kit calls in the tests mostly take no domain argument. This setting is what sends
        // them to the panel's domain.
        capstan_host_set_top_level_domain(domain_);
    }
    void TearDown() override {
        // Reset before the domain is freed, so that the process-wide setting does not go on naming
        // a domain that has gone, for this teardown or for the next test.
        capstan_host_set_top_level_domain(0);
        if (domain_) {
            // An EXPECT and not an ASSERT, so that the directory and the message are still
            // released when freeing the domain fails.
            EXPECT_EQ(TrelFreeAppDomain(domain_, &message_), 0) << capstan_string_text(message_);
        }
        if (!panel_.empty()) rmdir(panel_.c_str());
        capstan_string_free(message_);
    }

    // A static method of the fixture, its result in *result.
    int32_t call(const char* method, std::vector<HalyardValue> args, HalyardValue* result,
                 const std::vector<const char*>& types = {}) {
        // Slot 0 takes the result and slot i + 1 belongs to argument i, so two arguments need
        // three slots. The size is taken here, before the padding element below makes args one
        // longer.
        std::vector<HalyardValue> out(args.size() + 1, halyard_empty());
        // Padding, not an argument: it makes sure args.data() points at something when there are
        // no arguments. The count passed below subtracts it again.
        args.push_back(halyard_empty());
        int32_t status = capstan_invoke_method(HALYARD_STATIC_MEMBER, fixture_.c_str(), kTarget, 0, method,
                                               static_cast<int32_t>(args.size() - 1),
                                               types.empty() ? nullptr : types.data(), args.data(), out.data(),
                                               &message_);
        *result = out[0];
        // Slot 0 is skipped because it has been handed to the caller, who must release it. The
        // other slots are released here, as nobody else sees them.
        for (size_t i = 1; i < out.size(); ++i) capstan_release_value(domain_, &out[i]);
        return status;
    }

    static constexpr const char* kTarget = "Capstan.Fixtures.BridgeTarget";
    const std::string fixture_ = testpaths::fixture("BridgeTarget.dll");
    VelkStrHandle message_ = nullptr;
    std::string panel_;
    // 0 stands for the library's own domain, which the tests pass on as it is. A non-zero value is
    // a panel domain that TearDown has to free.
    int32_t domain_ = 0;
};

TEST_P(KitCalls, MethodsByKindsAndByTypes) {
    HalyardValue r;
    // The domain's name is asked first, to prove that the calls in this test run where the
    // parameter says they do.
    ASSERT_EQ(call("DomainName", {}, &r), 0) << capstan_string_text(message_);
    ASSERT_EQ(r.kind, HALYARD_STRING);
    EXPECT_STREQ(r.u.text, GetParam() ? "KitPanel" : kLibraryDomain.c_str());
    capstan_release_value(domain_, &r);
    EXPECT_EQ(r.kind, HALYARD_EMPTY);

    // types holds one entry for each argument, or none at all to let the values decide. An Int32 2
    // picks the "int" overload alone but the "long" one when System.Int64 is named; a null entry
    // leaves that argument's type open.
    struct Case {
        const char* method;
        std::vector<HalyardValue> args;
        std::vector<const char*> types;
        int32_t kind;
        const char* text;  // a String result
        // Boolean results are compared with this too, through the integer member, as 0 or 1.
        double number;     // an Int32 or Double result
    } cases[] = {
        {"Pick", {halyard_int32(2)}, {}, HALYARD_STRING, "int", 0},
        {"Pick", {halyard_int32(2)}, {"System.Int64"}, HALYARD_STRING, "long", 0},
        {"Pick", {halyard_string("s")}, {nullptr}, HALYARD_STRING, "object", 0},
        {"Add", {halyard_double(1), halyard_double(2)}, {}, HALYARD_DOUBLE, nullptr, 3.5},
        {"Add", {halyard_int32(1), halyard_int32(2)}, {}, HALYARD_INT32, nullptr, 3},
        {"Echo", {halyard_string("h\xc3\xa9")}, {}, HALYARD_STRING, "h\xc3\xa9", 0},
        {"Not", {halyard_boolean(1)}, {}, HALYARD_BOOLEAN, nullptr, 0},
        {"Not", {halyard_boolean(0)}, {}, HALYARD_BOOLEAN, nullptr, 1},
    };
    for (Case& c : cases) {
        ASSERT_EQ(call(c.method, c.args, &r, c.types), 0) << c.method << ": " << capstan_string_text(message_);
        EXPECT_EQ(r.kind, c.kind) << c.method;
        if (c.text) {
            // The text has to be compared before the release at the end of the loop, since
            // r.u.text belongs to the value.
            EXPECT_STREQ(r.u.text, c.text) << c.method;
        } else if (c.kind == HALYARD_DOUBLE) {
            EXPECT_EQ(r.u.f64, c.number) << c.method;
        } else {
            EXPECT_EQ(r.u.i32, c.number) << c.method;
        }
        capstan_release_value(domain_, &r);
    }

    // A failure: the agent's code, its message delivered by the kit's BSTRToVelkStr.
    EXPECT_EQ(call("NoSuch", {}, &r), 5);
    EXPECT_STREQ(capstan_string_text(message_),
                 "type Capstan.Fixtures.BridgeTarget has no public static method 'NoSuch'");
}

TEST_P(KitCalls, ObjectsPropertiesFieldsConversionsAndRelease) {
    // 4 is only the starting count. The test later writes 9 over it, so the result of Scale shows
    // whether the write arrived.
    HalyardValue count = halyard_int32(4);
    int32_t object = 0;
    ASSERT_EQ(capstan_create_instance(fixture_.c_str(), kTarget, 1, &count, nullptr, &object, &message_), 0)
        << capstan_string_text(message_);
    ASSERT_NE(object, 0);

    HalyardValue v = halyard_string("named");
    // The 0 before the message makes this a write; the read below is the same call with 1. One
    // value serves for both directions: it is the input here and the output there.
    ASSERT_EQ(capstan_invoke_property(HALYARD_INSTANCE_MEMBER, nullptr, nullptr, object, "Name", &v, nullptr, 0,
                                      &message_),
              0)
        << capstan_string_text(message_);
    // Emptied before the read, so that "named" can only come from the object and not from the
    // value just written.
    v = halyard_empty();
    ASSERT_EQ(capstan_invoke_property(HALYARD_INSTANCE_MEMBER, nullptr, nullptr, object, "Name", &v, nullptr, 1,
                                      &message_),
              0);
    ASSERT_EQ(v.kind, HALYARD_STRING);
    EXPECT_STREQ(v.u.text, "named");
    capstan_release_value(domain_, &v);

    v = halyard_int32(9);
    ASSERT_EQ(capstan_get_set_field(HALYARD_INSTANCE_MEMBER, nullptr, nullptr, object, "Count", &v, 0, &message_),
              0);
    v = halyard_empty();
    ASSERT_EQ(capstan_get_set_field(HALYARD_INSTANCE_MEMBER, nullptr, nullptr, object, "Count", &v, 1, &message_),
              0);
    EXPECT_EQ(v.kind, HALYARD_INT32);
    EXPECT_EQ(v.u.i32, 9);

    HalyardValue out[2] = {halyard_empty(), halyard_empty()};
    HalyardValue factor = halyard_int32(3);
    // The assembly and class are null because the handle already identifies the object. out needs
    // two slots, one for the result and one for the single argument.
    ASSERT_EQ(capstan_invoke_method(HALYARD_INSTANCE_MEMBER, nullptr, nullptr, object, "Scale", 1, nullptr, &factor,
                                    out, &message_),
              0)
        << capstan_string_text(message_);
    // 9 from the field times 3. Had the field write been lost, the constructor's 4 would give 12.
    EXPECT_EQ(out[0].u.i32, 27);

    int32_t ok = -1;
    // The status says whether the question could be answered, and ok holds the answer. A cast that
    // is not possible is therefore still status 0, with ok set to 0.
    ASSERT_EQ(capstan_is_down_cast_ok(object, nullptr, "System.Object", &ok, &message_), 0);
    EXPECT_EQ(ok, 1);
    ASSERT_EQ(capstan_is_down_cast_ok(object, nullptr, "System.String", &ok, &message_), 0);
    EXPECT_EQ(ok, 0);

    // Host value to object and back, for each kind.
    struct Conversion {
        HalyardValue value;
        const char* type;
    } conversions[] = {
        {halyard_int32(-7), nullptr}, {halyard_double(0.25), nullptr}, {halyard_boolean(1), nullptr},
        {halyard_string("round trip"), nullptr}, {halyard_int32(300), "long"},
    };
    // Each value becomes an object behind a handle and is asked back as its own kind. The last one
    // goes in as an Int32, is stored as a long because the type is named, and still has to come
    // back as an Int32 300.
    for (Conversion& c : conversions) {
        int32_t handle = 0;
        ASSERT_EQ(capstan_convert_to_trel_type(&c.value, c.type, &handle, &message_), 0)
            << capstan_string_text(message_);
        ASSERT_NE(handle, 0);
        // Starts as an Object value that no case expects, so a conversion that reported success
        // without writing would be noticed.
        HalyardValue back = halyard_object(99);
        ASSERT_EQ(capstan_convert_to_velk_type(handle, c.value.kind, &back, 1, &message_), 0)
            << capstan_string_text(message_);
        EXPECT_EQ(back.kind, c.value.kind);
        if (c.value.kind == HALYARD_STRING)
            EXPECT_STREQ(back.u.text, c.value.u.text);
        else if (c.value.kind == HALYARD_DOUBLE)
            EXPECT_EQ(back.u.f64, c.value.u.f64);
        else
            EXPECT_EQ(back.u.i32, c.value.u.i32);
        capstan_release_value(domain_, &back);
        // closeHandle: the handle is gone.
        EXPECT_EQ(TrelCloseInstance(domain_, handle), 8);
    }
    // A conversion that fails leaves the value as it was.
    int32_t text_handle = 0;
    HalyardValue text = halyard_string("not a number");
    ASSERT_EQ(capstan_convert_to_trel_type(&text, nullptr, &text_handle, &message_), 0);
    HalyardValue kept = halyard_double(1.5);
    // The 0 before the message keeps the handle open, because the release below still needs it.
    // Status 7 is a conversion that cannot be done.
    EXPECT_EQ(capstan_convert_to_velk_type(text_handle, HALYARD_INT32, &kept, 0, &message_), 7);
    EXPECT_EQ(kept.kind, HALYARD_DOUBLE);
    EXPECT_EQ(kept.u.f64, 1.5);

    // Releasing an Object value closes its handle.
    HalyardValue held = halyard_object(text_handle);
    EXPECT_EQ(capstan_release_value(domain_, &held), 0);
    EXPECT_EQ(held.kind, HALYARD_EMPTY);
    EXPECT_EQ(TrelCloseInstance(domain_, text_handle), 8);
    HalyardValue mine = halyard_object(object);
    // This closes the object the test created, through its value and not with TrelCloseInstance.
    EXPECT_EQ(capstan_release_value(domain_, &mine), 0);
    // A null value counts as nothing to release and succeeds.
    EXPECT_EQ(capstan_release_value(domain_, nullptr), 0);
}

TEST_P(KitCalls, Int64AndArrayValues) {
    const char* values_class = "Capstan.Fixtures.ValueTarget";
    // Like the fixture's call, but for another class and without types. It leaves the slots after
    // the first alone and hands slot 0 to the caller.
    auto call_values = [&](const char* method, std::vector<HalyardValue> args, HalyardValue* result) {
        std::vector<HalyardValue> out(args.size() + 1, halyard_empty());
        args.push_back(halyard_empty());
        int32_t status = capstan_invoke_method(HALYARD_STATIC_MEMBER, fixture_.c_str(), values_class, 0, method,
                                               static_cast<int32_t>(args.size() - 1), nullptr, args.data(),
                                               out.data(), &message_);
        *result = out[0];
        return status;
    };
    HalyardValue r;
    // 2 to the 40th does not fit in 32 bits, so both the argument and its double, 2 to the 41st,
    // would be damaged if they passed through an Int32.
    ASSERT_EQ(call_values("Twice", {halyard_int64(int64_t{1} << 40)}, &r), 0) << capstan_string_text(message_);
    EXPECT_EQ(r.kind, HALYARD_INT64);
    EXPECT_EQ(r.u.i64, int64_t{1} << 41);

    // The null in the middle must arrive as a null element: not as an empty string, and not as the
    // end of the array.
    const char* words[] = {"a", nullptr, "c"};
    HalyardArray header = halyard_array_header(HALYARD_STRING, 3, words);
    ASSERT_EQ(call_values("Strings", {halyard_array(&header)}, &r), 0) << capstan_string_text(message_);
    ASSERT_EQ(r.kind, HALYARD_STRING);
    EXPECT_STREQ(r.u.text, "String[][System.String:a|null|System.String:c]");
    capstan_release_value(domain_, &r);

    // An Object array: releasing it gives the block back and closes its elements.
    ASSERT_EQ(call_values("Made", {halyard_int32(3)}, &r), 0) << capstan_string_text(message_);
    ASSERT_EQ(r.kind, HALYARD_ARRAY);
    ASSERT_EQ(r.u.array->count, 3);
    // The element's handle and the block's address are copied out first, because the release sets
    // r to empty and they are then used to show that both are gone.
    int32_t element = r.u.array->u.i32[0];
    const HalyardArray* block = r.u.array;
    EXPECT_EQ(capstan_release_value(domain_, &r), 0);
    EXPECT_EQ(r.kind, HALYARD_EMPTY);
    EXPECT_EQ(TrelCloseInstance(domain_, element), 8);
    // The address is only compared against what is still given out, and its contents are not read
    // here. Status 2 is the refusal.
    EXPECT_EQ(TrelFreeArray(domain_, block), 2);  // given back already

    // Conversions: an array in, and out with the element kind named or natural.
    int32_t numbers[] = {1, 255};
    HalyardArray ints = halyard_array_header(HALYARD_INT32, 2, numbers);
    HalyardValue in = halyard_array(&ints);
    int32_t handle = 0;
    ASSERT_EQ(capstan_convert_to_trel_type(&in, "byte[]", &handle, &message_), 0) << capstan_string_text(message_);
    HalyardValue back = halyard_empty();
    // Asked for an array without an element kind, the library would have to choose one, and byte
    // has none. The handle is kept open with 0 so that the next call can name Double for the same
    // object.
    EXPECT_EQ(capstan_convert_to_velk_type(handle, HALYARD_ARRAY, &back, 0, &message_), 7);  // byte: no kind
    ASSERT_EQ(capstan_convert_to_velk_array(handle, HALYARD_DOUBLE, &back, 1, &message_), 0)
        << capstan_string_text(message_);
    ASSERT_EQ(back.kind, HALYARD_ARRAY);
    ASSERT_EQ(back.u.array->elementKind, HALYARD_DOUBLE);
    EXPECT_EQ(back.u.array->u.f64[1], 255.0);
    EXPECT_EQ(capstan_release_value(domain_, &back), 0);
}

// ---- Callbacks through the kit: a C comparison sorts a List<int>, a C handler hears a
// timer. The functions are written as a C host writes them, with the kit's helpers.
const char* core_assembly() { return testruntime::dotnet() ? "System.Private.CoreLib" : "mscorlib"; }
// System.Timers.Timer lives in different assemblies on the two run times, so the name must be
// chosen at run time.
const char* timers_assembly() { return testruntime::dotnet() ? "System.ComponentModel.TypeConverter" : "System"; }

// The context of kit_descending. The delegate keeps only its address, so the object has to outlive
// every Sort that may call it.
struct Comparing {
    std::atomic<int> calls{0};
    int fail_after = -1;  // fail the call after this many, -1 never
};

// Returning 0 means the value in result counts. Any other status makes the .NET call that led here
// fail with the text in message. The opposite signs give the descending order: for x = 3 and y = 5
// the result is 1, which puts 5 first.
int32_t kit_descending(void* context, int32_t argc, const HalyardValue* args, HalyardValue* result, char* message,
                       int32_t messageSize) {
    Comparing* c = static_cast<Comparing*>(context);
    int32_t x = 0, y = 0;
    // The readers answer 0 for a missing argument as well as for one of another kind, so this
    // covers both before x and y are used.
    if (!capstan_arg_int32(argc, args, 0, &x) || !capstan_arg_int32(argc, args, 1, &y))
        return capstan_callback_fail(message, messageSize, 2, "want two Int32 arguments, got %d", argc);
    // Tested before the call is counted: with fail_after at 2, the calls that find 0 and 1 succeed
    // and the third one fails.
    if (c->fail_after >= 0 && c->calls >= c->fail_after)
        return capstan_callback_fail(message, messageSize, 0, "no more comparisons of %d and %d", x, y);
    ++c->calls;
    *result = halyard_int32(x < y ? 1 : x > y ? -1 : 0);
    return 0;
}

// The context of kit_tick. The counters are atomic because ticks arrive on another thread while
// the test thread polls them.
struct Ticks {
    std::atomic<int> calls{0}, timers{0}, elapsed_args{0};
};

// Each tick's sender is the timer and its second argument an ElapsedEventArgs, asked of
// the library from the timer's thread.
int32_t kit_tick(void* context, int32_t argc, const HalyardValue* args, HalyardValue*, char* message,
                 int32_t messageSize) {
    Ticks* t = static_cast<Ticks*>(context);
    int32_t sender = 0, e = 0;
    if (argc != 2 || !capstan_arg_object(argc, args, 0, &sender) || !capstan_arg_object(argc, args, 1, &e))
        return capstan_callback_fail(message, messageSize, 0, "not a sender and event arguments");
    int32_t is = 0;
    // The status is tested before is: a question that failed says nothing about the type. The null
    // message means that its text is not wanted.
    if (capstan_is_down_cast_ok(sender, timers_assembly(), "System.Timers.Timer", &is, nullptr) == 0 && is)
        ++t->timers;
    if (capstan_is_down_cast_ok(e, timers_assembly(), "System.Timers.ElapsedEventArgs", &is, nullptr) == 0 && is)
        ++t->elapsed_args;
    // Counted last, after the other two counters, so that a tick visible in calls has already left
    // its mark in timers and elapsed_args.
    ++t->calls;
    return 0;
}

TEST_P(KitCalls, ASortWithTheHostsComparisonAndItsFailure) {
    int32_t list = 0;
    const std::string list_type = "System.Collections.Generic.List`1[System.Int32]";
    ASSERT_EQ(capstan_create_instance(core_assembly(), list_type.c_str(), 0, nullptr, nullptr, &list, &message_), 0)
        << capstan_string_text(message_);
    // The list is unsorted, has a negative number and holds 3 and 5 twice, so the comparison also
    // has to cope with equal values.
    const std::vector<int32_t> values = {3, -1, 4, 1, 5, 9, 2, 6, 5, 3};
    for (int32_t v : values) {
        HalyardValue a = halyard_int32(v);
        // Add returns nothing and the list's handle is all that is needed, so no output slots are
        // passed.
        ASSERT_EQ(capstan_invoke_method(HALYARD_INSTANCE_MEMBER, nullptr, nullptr, list, "Add", 1, nullptr, &a,
                                        nullptr, &message_),
                  0);
    }
    auto contents = [&] {
        HalyardValue out = halyard_empty();
        std::vector<int32_t> got;
        EXPECT_EQ(capstan_invoke_method(HALYARD_INSTANCE_MEMBER, nullptr, nullptr, list, "ToArray", 0, nullptr,
                                        nullptr, &out, &message_),
                  0);
        // The numbers are copied before the release, which gives the array block back. On a failed
        // call out stays without an array and the result is empty, so the comparison in the test
        // fails instead of reading a null pointer.
        if (out.kind == HALYARD_ARRAY && out.u.array) got.assign(out.u.array->u.i32, out.u.array->u.i32 + out.u.array->count);
        capstan_release_value(domain_, &out);
        return got;
    };

    Comparing comparing;
    int32_t comparison = 0;
    ASSERT_EQ(capstan_create_delegate(core_assembly(), "System.Comparison`1[System.Int32]", kit_descending, &comparing,
                                      &comparison, &message_),
              0)
        << capstan_string_text(message_);
    // The delegate is passed to Sort as an ordinary Object value holding its handle. The same
    // value is used for each of the three sorts.
    HalyardValue arg = halyard_object(comparison);
    ASSERT_EQ(capstan_invoke_method(HALYARD_INSTANCE_MEMBER, nullptr, nullptr, list, "Sort", 1, nullptr, &arg,
                                    nullptr, &message_),
              0)
        << capstan_string_text(message_);
    EXPECT_EQ(contents(), (std::vector<int32_t>{9, 6, 5, 5, 4, 3, 3, 2, 1, -1}));
    EXPECT_GT(comparing.calls, 0);

    // A comparison that fails: the Sort fails with the host's message.
    comparing.calls = 0;
    // Ten elements cannot be sorted with two comparisons, so the failure is certain to be reached
    // whatever order the sort compares in.
    comparing.fail_after = 2;
    // Status 9 is a .NET call that ended in an exception, here the one raised for the host's
    // failure. The library's text may add to the message, so the test looks for the host's words
    // inside it.
    EXPECT_EQ(capstan_invoke_method(HALYARD_INSTANCE_MEMBER, nullptr, nullptr, list, "Sort", 1, nullptr, &arg,
                                    nullptr, &message_),
              9);
    EXPECT_NE(std::string(capstan_string_text(message_)).find("no more comparisons of"), std::string::npos)
        << capstan_string_text(message_);

    // Released, the delegate is revoked: .NET calling it reaches no host function.
    HalyardValue held = halyard_object(comparison);
    EXPECT_EQ(capstan_release_value(domain_, &held), 0);
    comparing.fail_after = -1;
    comparing.calls = 0;
    // The call stops at the argument: its handle has been closed, so Sort never starts and the
    // count stays at 0. fail_after is off again, so a comparison that did run would be counted.
    EXPECT_EQ(capstan_invoke_method(HALYARD_INSTANCE_MEMBER, nullptr, nullptr, list, "Sort", 1, nullptr, &arg,
                                    nullptr, &message_),
              8);  // the handle is gone
    EXPECT_EQ(comparing.calls, 0);

    // A type no host function can be, and one that is no delegate.
    for (const char* type : {"System.String", "System.Func`2"}) {
        // System.Func`2 is named without its type arguments and is therefore an open generic type,
        // which no delegate can be made from. System.String is no delegate type at all. Both are
        // refused with status 2.
        int32_t none = 0;
        EXPECT_EQ(capstan_create_delegate(core_assembly(), type, kit_descending, &comparing, &none, &message_), 2) << type;
    }
    HalyardValue gone = halyard_object(list);
    capstan_release_value(domain_, &gone);
}

TEST_P(KitCalls, ATimersTicksReachTheHostUntilTheHandlerIsRemoved) {
    int32_t timer = 0;
    // In milliseconds: three ticks need about 30.
    HalyardValue interval = halyard_double(10);
    ASSERT_EQ(capstan_create_instance(timers_assembly(), "System.Timers.Timer", 1, &interval, nullptr, &timer,
                                      &message_),
              0)
        << capstan_string_text(message_);
    // The handler gets the address of this local, so each handler added below has to be removed
    // before the test returns.
    Ticks ticks;
    int32_t cookie = 0;
    ASSERT_EQ(capstan_add_event_handler(HALYARD_INSTANCE_MEMBER, nullptr, nullptr, timer, "Elapsed", kit_tick, &ticks,
                                        &cookie, &message_),
              0)
        << capstan_string_text(message_);
    EXPECT_GT(cookie, 0);
    ASSERT_EQ(capstan_invoke_method(HALYARD_INSTANCE_MEMBER, nullptr, nullptr, timer, "Start", 0, nullptr, nullptr,
                                    nullptr, &message_),
              0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits for ticks, not for a fixed time. The 20 seconds only bound a run in which none arrive,
    // and a slow machine just takes longer to reach three.
    while (ticks.calls < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(capstan_remove_event_handler(domain_, cookie, &message_), 0) << capstan_string_text(message_);
    // Read after the removal has returned and not before it, since ticks may still arrive while
    // the handler is being removed. From here on the count must stand still.
    const int after = ticks.calls;
    EXPECT_GE(after, 3);
    EXPECT_EQ(ticks.timers, after);
    EXPECT_EQ(ticks.elapsed_args, after);
    // The timer is still running, so 60 ms cover about six more intervals in which a handler that
    // was still attached would be called.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(ticks.calls, after) << "a tick after the handler was removed";
    // Removed once; a second time names no handler.
    EXPECT_EQ(capstan_remove_event_handler(domain_, cookie, &message_), 8);

    // In the named-domain form, and an event the timer does not have.
    int32_t second = 0;
    EXPECT_EQ(capstan_add_event_handler_in(domain_, HALYARD_INSTANCE_MEMBER, nullptr, nullptr, timer, "Ticked",
                                           kit_tick, &ticks, &second, &message_),
              5);
    ASSERT_EQ(capstan_add_event_handler_in(domain_, HALYARD_INSTANCE_MEMBER, nullptr, nullptr, timer, "Disposed",
                                           kit_tick, &ticks, &second, &message_),
              0)
        << capstan_string_text(message_);
    // Cookies are compared across the removal: the first handler's cookie is not given out again
    // for the second.
    EXPECT_NE(second, cookie);
    // Removed before Dispose raises the event, so kit_tick is not called with arguments that are
    // no ElapsedEventArgs.
    EXPECT_EQ(capstan_remove_event_handler(domain_, second, &message_), 0);
    capstan_invoke_method(HALYARD_INSTANCE_MEMBER, nullptr, nullptr, timer, "Dispose", 0, nullptr, nullptr, nullptr,
                          &message_);
    HalyardValue held = halyard_object(timer);
    EXPECT_EQ(capstan_release_value(domain_, &held), 0);
}

// The whole suite runs twice, and the names make the domain visible in the test's name when one of
// the two fails.
INSTANTIATE_TEST_SUITE_P(Domains, KitCalls, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PanelDomain" : "LibraryDomain"; });

// Several domains on several threads at once, each call naming its domain, with no
// switch of the process-wide setting: every call reaches the agent it names, and each
// thread's own setting is as it was after every call.
TEST(HostKit, CallsInNamedDomainsOnSeveralThreads) {
    // May be the first start or a repeated one, depending on which tests ran before. Both must
    // answer 1, so this test can also be run alone.
    ASSERT_EQ(InitCapstan((testpaths::build() + "/lib").c_str()), 1);
    const std::string fixture = testpaths::fixture("BridgeTarget.dll");
    const char* target = "Capstan.Fixtures.BridgeTarget";
    char name[] = "/tmp/capstan-kit-domains-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    VelkStrHandle message = capstan_string_new();
    ASSERT_NE(message, nullptr);
    const char* names[] = {"KitA", "KitB"};
    // Two domains share one directory and differ by name, and the name is what the workers
    // recognise them by.
    int32_t domains[2] = {0, 0};
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(TrelCreateAppDomain(nullptr, name, names[i], &domains[i], &message), 0)
            << capstan_string_text(message);

    // The friendly name of the domain a call reaches, or what went wrong.
    auto domain_name = [&](int32_t domain, VelkStrHandle text) -> std::string {
        // Returns either the name or a text starting with "status", so a failed call can never
        // equal the expected name and ends up in the worker's list with its reason.
        HalyardValue out = halyard_empty();
        int32_t status = capstan_invoke_method_in(domain, HALYARD_STATIC_MEMBER, fixture.c_str(), target, 0,
                                                  "DomainName", 0, nullptr, nullptr, &out, &text);
        if (status != 0) return "status " + std::to_string(status) + ": " + capstan_string_text(text);
        // Copied into a std::string before the release, which takes the text away.
        std::string got = out.kind == HALYARD_STRING && out.u.text ? out.u.text : "?";
        capstan_release_value_in(domain, &out);
        return got;
    };
    // Each thread writes only to its own Worker, so wrong needs no lock. The main thread reads it
    // after the joins.
    struct Worker {
        int32_t domain;
        std::string expected;
        int32_t own;  // the thread's own setting, -1 for none
        std::vector<std::string> wrong;
    };
    // Three workers have a setting of their own that differs from the domain they name. The fourth
    // calls KitB while its thread is set to KitA, so a call that followed the thread would answer
    // KitA. The third names 0 and must reach the library's domain, and the last has 0 as a real
    // setting.
    std::vector<Worker> workers = {{domains[0], "KitA", -1, {}},  {domains[1], "KitB", -1, {}},
                                   {0, kLibraryDomain, domains[0], {}}, {domains[1], "KitB", domains[0], {}},
                                   {domains[0], "KitA", 0, {}}};
    std::vector<std::thread> threads;
    // The threads hold references into the vector, so workers must not grow or go away before they
    // are joined.
    for (Worker& w : workers) {
        threads.emplace_back([&] {
            VelkStrHandle text = capstan_string_new();
            // 0 is a setting and has to be made; only -1 means that the thread is left without
            // one.
            if (w.own >= 0) capstan_host_set_thread_top_level_domain(w.own);
            for (int i = 0; i < 40; ++i) {
                std::string got = domain_name(w.domain, text);
                if (got != w.expected) w.wrong.push_back(got);
                // Checked after each call, because a call that switched the thread's setting and
                // did not put it back would otherwise go unnoticed when the next call names its
                // domain anyway.
                int32_t own = -1;
                if (!capstan_host_thread_top_level_domain(&own)) own = -1;
                if (own != w.own) w.wrong.push_back("own setting " + std::to_string(own));
            }
            // An object made in a named domain lives there: calls on it name that domain.
            HalyardValue count = halyard_int32(6), out[2] = {halyard_empty(), halyard_empty()};
            int32_t object = 0;
            if (capstan_create_instance_in(w.domain, fixture.c_str(), target, 1, &count, nullptr, &object, &text) != 0)
                w.wrong.push_back(std::string("create: ") + capstan_string_text(text));
            HalyardValue factor = halyard_int32(7);
            if (capstan_invoke_method_in(w.domain, HALYARD_INSTANCE_MEMBER, nullptr, nullptr, object, "Scale", 1,
                                         nullptr, &factor, out, &text) != 0 ||
                out[0].u.i32 != 42)
                w.wrong.push_back(std::string("scale: ") + capstan_string_text(text));
            HalyardValue held = halyard_object(object);
            // Released in the same domain, and before the main thread frees the domains.
            if (capstan_release_value_in(w.domain, &held) != 0) w.wrong.push_back("release");
            capstan_string_free(text);
        });
    }
    for (std::thread& t : threads) t.join();
    // wrong[0] is evaluated only when the check fails, and then the list has at least one entry.
    for (const Worker& w : workers)
        EXPECT_TRUE(w.wrong.empty()) << w.expected << ": " << w.wrong.size() << " wrong, first " << w.wrong[0];
    // The process-wide setting was never touched.
    EXPECT_EQ(capstan_host_top_level_domain(), 0);
    // The domains are freed before their directory is removed, and only after the joins, when no
    // worker can still be calling into them.
    for (int32_t domain : domains) EXPECT_EQ(TrelFreeAppDomain(domain, &message), 0) << capstan_string_text(message);
    capstan_string_free(message);
    rmdir(name);
}

// What a host function reads its arguments with: the kind asked for, or nothing.
TEST(HostKit, CallbackArgumentsAreReadByKind) {
    // Seven arguments, one for each kind in the table and a null string at the end, which is
    // tested separately after the loop.
    const HalyardValue args[] = {halyard_int32(-4), halyard_double(0.5), halyard_string("t\xc3\xa9"),
                                 halyard_object(17), halyard_int64(int64_t{1} << 40), halyard_boolean(1),
                                 halyard_string(nullptr)};
    const int32_t n = 7;
    // The starting values are markers: a reader that refuses must not write, so each variable
    // keeps what the last matching argument gave it.
    int32_t i = 99;
    int64_t l = 99;
    double d = 99;
    int b = 99;
    const char* t = "untouched";
    int32_t o = 99;
    struct Case {
        int32_t index;
        // The columns follow the declared order, which is not the order of the calls below: i32,
        // f64, text, object, i64, boolean. An Int64 is not read as an Int32 or as a Double.
        int i32, f64, text, object, i64, boolean;  // what each reader answers
    } cases[] = {
        {0, 1, 1, 0, 0, 0, 0},  // an Int32 reads as a Double too
        {1, 0, 1, 0, 0, 0, 0}, {2, 0, 0, 1, 0, 0, 0}, {3, 0, 0, 0, 1, 0, 0},
        {4, 0, 0, 0, 0, 1, 0}, {5, 0, 0, 0, 0, 0, 1},
        {-1, 0, 0, 0, 0, 0, 0}, {n, 0, 0, 0, 0, 0, 0},  // no such argument
    };
    for (const Case& c : cases) {
        EXPECT_EQ(capstan_arg_int32(n, args, c.index, &i), c.i32) << c.index;
        EXPECT_EQ(capstan_arg_double(n, args, c.index, &d), c.f64) << c.index;
        EXPECT_EQ(capstan_arg_string(n, args, c.index, &t), c.text) << c.index;
        EXPECT_EQ(capstan_arg_object(n, args, c.index, &o), c.object) << c.index;
        EXPECT_EQ(capstan_arg_int64(n, args, c.index, &l), c.i64) << c.index;
        EXPECT_EQ(capstan_arg_boolean(n, args, c.index, &b), c.boolean) << c.index;
    }
    // Still -4 although the loop went on to seven more indexes, so the refused reads left it
    // alone. In the same way d holds the 0.5 of index 1, the last argument that reads as a Double.
    EXPECT_EQ(i, -4);
    EXPECT_EQ(d, 0.5);
    ASSERT_EQ(capstan_arg_double(n, args, 0, &d), 1);
    EXPECT_EQ(d, -4.0);
    EXPECT_STREQ(t, "t\xc3\xa9");
    EXPECT_EQ(o, 17);
    EXPECT_EQ(l, int64_t{1} << 40);
    EXPECT_EQ(b, 1);
    // Answers 1 with a null pointer: the argument is a string, and it is null. A caller has to
    // test the answer for the kind and the pointer for the text.
    EXPECT_EQ(capstan_arg_string(n, args, 6, &t), 1);
    EXPECT_EQ(t, nullptr);  // a null string
    // With a count of 0 the array is not looked at and may be null.
    EXPECT_EQ(capstan_arg_int32(0, nullptr, 0, &i), 0);
    // Index 0 is an Int32, so the refusal here is due to the null out parameter alone.
    EXPECT_EQ(capstan_arg_int32(n, args, 0, nullptr), 0);
}

TEST(HostKit, CallbackFailuresWriteTheirMessage) {
    // size counts the terminator. "bad " is 4 bytes and the é is 2, so 7 are needed and 6 cut it
    // off. The euro sign takes 3, so it needs 8; there the '!' after it is what no longer fits.
    struct Case {
        int32_t size, status;
        std::string arg, message;
        int32_t returned;
    } cases[] = {
        {64, 3, "x", "bad x", 3},
        {64, 0, "x", "bad x", 1},  // 0 would be success: it fails all the same
        {6, 7, "\xc3\xa9", "bad ", 7},  // the 'é' would not fit whole
        {7, 7, "\xc3\xa9", "bad \xc3\xa9", 7},
        {7, 7, "\xe2\x82\xac!", "bad ", 7},  // nor the euro sign
        {8, 7, "\xe2\x82\xac!", "bad \xe2\x82\xac", 7},
        {1, 5, "x", "", 5},
    };
    for (const Case& c : cases) {
        // Four guard bytes follow the size passed on; the first of them must still be '#'
        // afterwards.
        std::vector<char> buffer(static_cast<size_t>(c.size) + 4, '#');
        EXPECT_EQ(capstan_callback_fail(buffer.data(), c.size, c.status, "bad %s", c.arg.c_str()), c.returned);
        EXPECT_STREQ(buffer.data(), c.message.c_str()) << c.size << " " << c.arg;
        EXPECT_EQ(buffer[static_cast<size_t>(c.size)], '#');
    }
    // Without a buffer the message is dropped, but the failure still counts: status 0 becomes 1
    // here too.
    EXPECT_EQ(capstan_callback_fail(nullptr, 0, 0, "x"), 1);
    char none[4] = "abc";
    // A null format writes the empty text over what the buffer held and keeps the status as given.
    EXPECT_EQ(capstan_callback_fail(none, 4, 2, nullptr), 2);
    EXPECT_STREQ(none, "");
}

TEST(HostKit, StrongNameBstrReleasedWithTheRunTimesRelease) {
    ASSERT_EQ(InitCapstan((testpaths::build() + "/lib").c_str()), 1);
    VelkAssemblyInfo info{"mscorlib", nullptr, 0, nullptr};
    // Repeated, so that each round asks for a name after the one before it was released.
    for (int i = 0; i < 3; ++i) {
        BSTR name = nullptr;
        ASSERT_EQ(TrelGetStrongAssemblyName(info, &name), 0);
        // Room for 15 characters and the terminator, so the long assembly name is cut after
        // "mscorlib, Versi". Only the part that does not depend on the version is compared.
        char buffer[16];
        capstan_bstr_utf8(name, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, "mscorlib, Versi");
        // This BSTR was allocated by the run time, so it goes back through the kit's release and
        // not through free.
        capstan_bstr_free(name);
    }
}

}  // namespace

namespace {

// Each catalogue failure with its reason, through the export and the kit; a success
// clears it, and another thread has its own.
TEST(HostKit, CatalogueFailuresSayWhy) {
    ASSERT_EQ(InitCapstan((testpaths::build() + "/lib").c_str()), 1);
    char scratch[] = "/tmp/capstan-reasons-XXXXXX";
    ASSERT_TRUE(mkdtemp(scratch));
    const std::string damaged = std::string(scratch) + "/Damaged.dll";
    {
        // The file is copied into the scratch directory under a name the test knows, because that
        // path is part of the expected reason.
        FILE* from = std::fopen((testpaths::source() + "/tests/fixtures/runtime-faults/fault-00e023fa1153c978.dll").c_str(), "rb");
        FILE* to = std::fopen(damaged.c_str(), "wb");
        ASSERT_TRUE(from && to);
        char block[4096];
        // fread's count is what gets written, so the last, shorter block is copied at its true
        // length; a count of 0 ends the loop.
        for (size_t n; (n = std::fread(block, 1, sizeof block, from)) > 0;) std::fwrite(block, 1, n, to);
        std::fclose(from);
        std::fclose(to);
    }
    const std::string orphan = testpaths::fixture("ListingOrphan.dll");
    // The calls are std::function because some capture the local paths by reference. They run
    // inside this test, while those strings still exist. In the last case the value 2147772029 is
    // above 2147483647, the largest signed 32-bit number.
    struct Case {
        const char* what;
        std::function<int32_t()> call;
        int32_t status;
        std::string reason;  // its start
    } cases[] = {
        {"a missing file", [] { VelkAssemblyInfo i{"x", "/no/such/file.dll", 0, nullptr}; return TrelListClassesInAssembly(&i, nullptr); }, 3,
         "no such file: /no/such/file.dll"},
        {"a missing name", [] { VelkAssemblyInfo i{"No.Such.Assembly", nullptr, 0, nullptr}; return TrelListClassesInAssembly(&i, nullptr); }, 3,
         "no assembly named 'No.Such.Assembly'"},
        {"a text file", [] { BSTR b = nullptr; return TrelGetStrongAssemblyName(VelkAssemblyInfo{"x", "/etc/passwd", 0, nullptr}, &b); }, 3,
         "not an assembly: /etc/passwd"},
        // Vetting is Mono's; .NET's loader refuses the file itself.
        {"a damaged file", [&] { BSTR b = nullptr; return TrelGetStrongAssemblyName(VelkAssemblyInfo{"x", damaged.c_str(), 0, nullptr}, &b); }, 3,
         testruntime::on("refused by vetting: " + damaged + ": Invalid SizeOfRawData",
                         "the run time could not load " + damaged)},
        {"a missing dependency", [&] { VelkAssemblyInfo i{"x", orphan.c_str(), 0, nullptr}; return TrelListClassesInAssembly(&i, nullptr); }, 4,
         "the types could not be listed: the dependency 'ListingGone, Version=0.0.0.0"},
        {"no such class", [] { VelkMethList* l = nullptr; return TrelListMethodsInClass(VelkAssemblyInfo{"mscorlib", nullptr, 0, nullptr}, "No.Such", &l, 1); }, 5,
         "no class named 'No.Such' in the assembly"},
        {"an enumeration beyond 32 bits", [] { VelkMethList* l = nullptr; return TrelListMethodsInClass(VelkAssemblyInfo{"System", nullptr, 0, nullptr}, "System.Net.Sockets.Socket", &l, 1); }, -1,
         "the method System.Net.Sockets.Socket.IOControl cannot be described (its parameter ioControlCode): the "
         "enumeration System.Net.Sockets.IOControlCode has the member AsyncIO = 2147772029"},
    };
    // Each call fails with a reason different from the one before, so a stale reason left over
    // from an earlier case would not match.
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.status) << c.what;
        // The kit returns an allocated copy, freed at the end of the loop.
        char* text = capstan_catalogue_failure();
        ASSERT_TRUE(text) << c.what;
        // rfind with position 0 can only match at the start, so this is a prefix test. The rest of
        // a reason may differ, such as the version of a missing dependency.
        EXPECT_EQ(std::string(text).rfind(c.reason, 0), 0u) << c.what << ": " << text;
        // A null buffer with size 0 asks for the length in bytes. The reason is still there after
        // the kit has read it, so reading does not clear it.
        EXPECT_EQ(TrelGetLastCatalogueFailure(nullptr, 0), int32_t(std::strlen(text))) << c.what;
        std::free(text);
    }

    // Cut to the buffer on a whole character, the whole length returned; bad arguments.
    VelkMethList* none = nullptr;
    // The status is left unchecked, because this call is only made for the reason it leaves
    // behind.
    TrelListMethodsInClass(VelkAssemblyInfo{"mscorlib", nullptr, 0, nullptr}, "Größe", &none, 1);
    char small[20];  // room for 19 bytes: "no class named 'Gr" and half of the 'ö'
    // The result is the full 40 bytes although 18 were kept: 19 bytes of room hold the 18 before
    // the 'ö' and only one of its two.
    const int32_t whole = TrelGetLastCatalogueFailure(small, sizeof small);
    EXPECT_EQ(whole, int32_t(std::strlen("no class named 'Größe' in the assembly")));
    EXPECT_STREQ(small, "no class named 'Gr");
    // Null is accepted only together with size 0. A null buffer that claims room, or a negative
    // size, is a bad argument and gives -1.
    EXPECT_EQ(TrelGetLastCatalogueFailure(nullptr, 4), -1);
    EXPECT_EQ(TrelGetLastCatalogueFailure(small, -1), -1);

    // Another thread has a reason of its own; a success clears this one's.
    std::thread([] { EXPECT_EQ(TrelGetLastCatalogueFailure(nullptr, 0), 0); }).join();
    BSTR name = nullptr;
    ASSERT_EQ(TrelGetStrongAssemblyName(VelkAssemblyInfo{"mscorlib", nullptr, 0, nullptr}, &name), 0);
    capstan_bstr_free(name);
    EXPECT_EQ(TrelGetLastCatalogueFailure(nullptr, 0), 0);
    // With no failure to report the kit returns null and not an empty string, so there is nothing
    // to free.
    EXPECT_EQ(capstan_catalogue_failure(), nullptr);
    // The file goes first, since rmdir only removes an empty directory.
    unlink(damaged.c_str());
    rmdir(scratch);
}

}  // namespace
