// CoreCLR through hostfxr: starting it (and failing to, with one line and no crash),
// joining a .NET program's run time, and the managed entries' conventions: locals in a
// per-thread frame, GC handles, strings, exceptions handed back as data.
// The library's archive holds one copy of its code per run time; the hosting code is
// the CoreCLR copy's, named apart from the Mono copy that the archive's users see.
#undef capstan
// Has to stand before the includes of the library's headers, so that the namespace they declare
// and the using directive below both get the new name. The preprocessor replaces whole words only,
// so capstan_common is left as it is.
#define capstan capstan_coreclr
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/utf16.h"
#include "paths.h"
#include "platform/coreclr/hosting.h"
#include "platform/coreclr/ops.h"
#include "process.h"

namespace {

using namespace capstan;
using testsupport::ProcessResult;
using testsupport::run_process;

// The entries the tests call, as their native types.
struct Entries {
    // The top of the calling thread's frame. Locals are numbered upwards from it, and 0 stands for
    // null.
    int (*mark)();
    // Drops the locals above the given mark; a mark past the top changes nothing.
    void (*pop)(int);
    // Turns a local into a handle that outlives the frame. The last argument here and in the
    // entries below receives the local of an exception, or 0 on success.
    intptr_t (*keep)(int, int*);
    // The way back: a local in the calling thread's present frame for the object behind a handle.
    int (*target)(intptr_t, int*);
    void (*free)(intptr_t);
    // Takes a length in bytes, so the text needs no terminator.
    int (*from_utf8)(const char*, int, int*);
    int (*from_utf16)(const char16_t*, int, int*);
    int (*length)(int, int*);
    // Returns the string's full length in UTF-16 units whether or not the buffer could take it,
    // and writes only when it could.
    int (*copy)(int, char16_t*, int, int*);
    int (*load)(int, int*);
    int (*assembly_full_name)(int, int*);
    // A class that is not there gives 0 with no exception, so the result and the thrown slot must
    // both be looked at.
    int (*assembly_get_type)(int, int, int*);
    int (*get_type)(int, int*);
    int (*full_name)(int, int*);
    int (*type_assembly)(int, int*);
    int (*object_type)(int, int*);
    int (*message)(int, int*);
    void (*collect)();
};

// The field's declared type is the signature used for the cast, and nothing checks it against the
// managed method. Whoever changes one of the two must change the other. A name that cannot be
// resolved fails the test with the reason from entry().
template <typename F>
void bind(F& into, const char* name) {
    std::string error;
    into = reinterpret_cast<F>(coreclr::entry(name, error));
    ASSERT_NE(into, nullptr) << error;
}

std::string utf8(const std::u16string& s) {
    return capstan_common::Utf16ToUtf8(reinterpret_cast<const uint16_t*>(s.data()), s.size());
}

// The run time is started once for the whole suite, while each test gets its own object, its own
// bound entries and its own stretch of the frame: SetUp notes the top and TearDown cuts back to
// it. Tests can therefore create locals freely without releasing them, but handles from keep have
// to be freed by the test itself.
class CoreClr : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!coreclr::supported()) return;
        // The test executable holds the library's code; its managed side is in build/lib.
        setenv("CAPSTAN_CORECLR_DIR", (testpaths::build() + "/lib").c_str(), 1);
        // The directory has to be in the environment before this call. The outcome is kept in
        // statics and judged in SetUp, so that a failed start is reported with its reason by each
        // test.
        started_ = coreclr::start(error_);
    }

    void SetUp() override {
        // Skipping returns from SetUp at once, so nothing is bound and the test's body does not
        // run.
        if (!coreclr::supported()) GTEST_SKIP() << "this build has no .NET support (no .NET SDK at configure time)";
        ASSERT_TRUE(started_) << error_;
        bind(e.mark, "FrameMark");
        bind(e.pop, "FramePop");
        bind(e.keep, "Keep");
        bind(e.target, "Target");
        bind(e.free, "Free");
        bind(e.from_utf8, "StringFromUtf8");
        bind(e.from_utf16, "StringFromUtf16");
        bind(e.length, "StringLength");
        bind(e.copy, "StringCopy");
        bind(e.load, "AssemblyLoad");
        bind(e.assembly_full_name, "AssemblyFullName");
        bind(e.assembly_get_type, "AssemblyGetType");
        bind(e.get_type, "TypeGetType");
        bind(e.full_name, "TypeFullName");
        bind(e.type_assembly, "TypeAssembly");
        bind(e.object_type, "ObjectType");
        bind(e.message, "ExceptionMessage");
        bind(e.collect, "Collect");
        // Taken after all entries are bound and before the test's body runs, so every local the
        // body makes lies above it.
        mark_ = e.mark();
    }

    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp; the entries are then still null from
        // their initializer, and there is no frame to cut back.
        if (e.pop) e.pop(mark_);
    }

    // A local of a new string.
    int str(const std::string& s) {
        int thrown = 0;
        int local = e.from_utf8(s.data(), int(s.size()), &thrown);
        EXPECT_EQ(thrown, 0) << describe_thrown(thrown);
        return local;
    }

    // Tries a buffer of 8 units first. For a 300-unit string the first call writes nothing and
    // returns 300, and the second call copies into a buffer of exactly that size. No terminator is
    // involved, so 8 units still fit the small one.
    std::u16string chars(int local) {
        int thrown = 0;
        char16_t small[8];
        int n = e.copy(local, small, 8, &thrown);
        // A failure comes back as visible text instead of an assertion, so the comparison in the
        // caller shows it. Only the last digit of the local is given: 12 reads "<thrown 2>".
        if (thrown || n < 0) return u"<thrown " + std::u16string(1, char16_t('0' + thrown % 10)) + u">";
        if (n <= 8) return std::u16string(small, size_t(n));
        std::u16string big(size_t(n), u'\0');
        EXPECT_EQ(e.copy(local, big.data(), n, &thrown), n);
        return big;
    }

    std::string text(int local) { return utf8(chars(local)); }

    // The full name of the exception's class and its message.
    std::string describe_thrown(int thrown) {
        if (thrown == 0) return "nothing thrown";
        if (thrown < 0) return "an exception that could not be recorded";
        // A slot of its own, so that an exception raised while describing the first one does not
        // replace it. The thrown value is itself a local, which is why it can be passed on to the
        // entries directly.
        int inner = 0;
        int type_name = e.full_name(e.object_type(thrown, &inner), &inner);
        int message = e.message(thrown, &inner);
        return inner ? "(unreadable exception)" : text(type_name) + ": " + text(message);
    }

    std::string thrown_class(int thrown) {
        int inner = 0;
        // If object_type fails it returns 0, and asking for the full name of 0 throws in turn, so
        // inner is still set after both calls and "?" is returned.
        int name = e.full_name(e.object_type(thrown, &inner), &inner);
        return inner ? "?" : text(name);
    }

    // A failed load is reported here but does not stop the test; the caller then goes on with a
    // zero local.
    int load(const std::string& name) {
        int thrown = 0;
        int assembly = e.load(str(name), &thrown);
        EXPECT_EQ(thrown, 0) << name << ": " << describe_thrown(thrown);
        return assembly;
    }

    std::string assembly_name(int assembly) {
        int thrown = 0;
        int name = e.assembly_full_name(assembly, &thrown);
        EXPECT_EQ(thrown, 0) << describe_thrown(thrown);
        return text(name);
    }

    // Static because the suite's setup is a static function and gtest makes a new fixture object
    // for each test.
    static bool started_;
    static std::string error_;
    Entries e{};
    int mark_ = 0;
};

bool CoreClr::started_ = false;
std::string CoreClr::error_;

TEST_F(CoreClr, StartsOnceAndSaysWhatItStarted) {
    EXPECT_TRUE(coreclr::started());
    EXPECT_TRUE(coreclr::in_process());
    const coreclr::Origin o = coreclr::describe();
    // rfind with position 0 can match only at the start, so this and the similar lines below test
    // for a prefix.
    EXPECT_EQ(o.version.rfind("10.", 0), 0u) << o.version;
    EXPECT_NE(o.framework_dir.find("Microsoft.NETCore.App"), std::string::npos) << o.framework_dir;
    EXPECT_NE(o.hostfxr.find("libhostfxr.so"), std::string::npos) << o.hostfxr;
    EXPECT_EQ(o.runtime_config, testpaths::build() + "/lib/capstan.runtimeconfig.json");
    EXPECT_EQ(o.assembly, testpaths::build() + "/lib/Capstan.CoreClr.dll");
    // This process had no run time before, so it was started here and not joined.
    EXPECT_FALSE(o.joined);
    EXPECT_EQ(coreclr::describe_line().rfind("CoreCLR " + o.version + " from ", 0), 0u) << coreclr::describe_line();

    // Again, and from many threads at once: the same run time, the same entries.
    void* first = coreclr::entry("TypeFullName");
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Eight threads repeat the start and the lookup, each with its own error string. The shared
    // counter is atomic, and it is read only after all of them have been joined.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            std::string error;
            if (!coreclr::start(error) || coreclr::entry("TypeFullName") != first) ++failures;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(CoreClr, UnknownEntryIsNullWithAReason) {
    std::string error;
    // A failed lookup must return null and fill in the reason: the managed class and method asked
    // for, and an error code in hexadecimal.
    EXPECT_EQ(coreclr::entry("NoSuchEntry", error), nullptr);
    EXPECT_NE(error.find("Capstan.CoreClr.Entry::NoSuchEntry"), std::string::npos) << error;
    EXPECT_NE(error.find("0x8"), std::string::npos) << error;
}

// The facade's operation numbers are the order of their lists, kept natively and in managed code.
TEST_F(CoreClr, OperationNumbersAgreeWithTheManagedSide) {
    // The operation lists are expanded with a macro that appends one line for each name, so an
    // operation X of the first list becomes "Ref.X". The managed side returns its own list in the
    // same form. An operation added, renamed or moved on one side only makes the two texts differ.
    std::string native;
#define CAPSTAN_TEST_REF(name) native += "Ref." #name "\n";
#define CAPSTAN_TEST_INT(name) native += "Int." #name "\n";
#define CAPSTAN_TEST_PARTS(name) native += "Parts." #name "\n";
    CAPSTAN_CORECLR_REF_OPS(CAPSTAN_TEST_REF)
    CAPSTAN_CORECLR_INT_OPS(CAPSTAN_TEST_INT)
    CAPSTAN_CORECLR_PARTS_OPS(CAPSTAN_TEST_PARTS)
#undef CAPSTAN_TEST_REF
#undef CAPSTAN_TEST_INT
#undef CAPSTAN_TEST_PARTS
    auto names = coreclr::entry_as<int (*)(unsigned char*, int)>("OperationNames");
    ASSERT_NE(names, nullptr);
    std::vector<unsigned char> buffer(16384);
    int n = names(buffer.data(), int(buffer.size()));
    ASSERT_GT(n, 0);
    // The length must be within the buffer before the next line builds a string from that many
    // bytes.
    ASSERT_LE(n, int(buffer.size()));
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + n), native);
}

TEST_F(CoreClr, FrameworkAssembliesLoadByName) {
    EXPECT_EQ(assembly_name(load("System.Private.CoreLib")).rfind("System.Private.CoreLib, Version=10.", 0), 0u);
    EXPECT_EQ(assembly_name(load("mscorlib")),
              "mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089");
    for (const char* name : {"System.Runtime", "System.Collections", "System.Text.Json"})
        EXPECT_EQ(assembly_name(load(name)).rfind(std::string(name) + ", Version=", 0), 0u) << name;
}

// A class asked of a facade is found where the facade forwards it.
TEST_F(CoreClr, ForwardedClassesAreFoundWhereTheyLive) {
    int thrown = 0;
    int mscorlib = load("mscorlib");
    int by_assembly = e.assembly_get_type(mscorlib, str("System.Math"), &thrown);
    ASSERT_EQ(thrown, 0) << describe_thrown(thrown);
    ASSERT_NE(by_assembly, 0);
    int by_name = e.get_type(str("System.Math, mscorlib"), &thrown);
    ASSERT_EQ(thrown, 0) << describe_thrown(thrown);
    ASSERT_NE(by_name, 0);
    // One type, one local: native code compares types by their locals.
    EXPECT_EQ(by_assembly, by_name);
    // The same holds for assemblies: asking again for one that already has a local gives that
    // local back.
    EXPECT_EQ(load("mscorlib"), mscorlib);
    for (int type : {by_assembly, by_name}) {
        EXPECT_EQ(text(e.full_name(type, &thrown)), "System.Math");
        // The type reports the assembly that defines it, not the facade it was asked of.
        EXPECT_EQ(assembly_name(e.type_assembly(type, &thrown)).rfind("System.Private.CoreLib,", 0), 0u);
    }
    // Absent classes are no exception.
    EXPECT_EQ(e.assembly_get_type(mscorlib, str("System.NoSuchClass"), &thrown), 0);
    EXPECT_EQ(thrown, 0);
    EXPECT_EQ(e.get_type(str("System.NoSuchClass, mscorlib"), &thrown), 0);
    EXPECT_EQ(thrown, 0);
}

TEST_F(CoreClr, StringsRoundTripInUtf16) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"x", u"x"},
        {"h\xC3\xA9llo \xE2\x98\x83", u"h\u00e9llo \u2603"},
        {"\xF0\x9F\x98\x80 outside the BMP", u"\U0001F600 outside the BMP"},
        {std::string(300, 'a'), std::u16string(300, u'a')},
    };
    for (const Case& c : cases) {
        int thrown = 0;
        int from8 = str(c.utf8);
        int from16 = e.from_utf16(c.utf16.data(), int(c.utf16.size()), &thrown);
        ASSERT_EQ(thrown, 0);
        for (int local : {from8, from16}) {
            // The length counts UTF-16 units, not bytes or characters: the accented text with the
            // snowman is 10 bytes but 7 units, and the emoji takes 4 bytes but 2 units, a
            // surrogate pair.
            EXPECT_EQ(e.length(local, &thrown), int(c.utf16.size()));
            EXPECT_EQ(chars(local), c.utf16);
        }
    }
    // A buffer too small is left alone and the length still comes back.
    int thrown = 0;
    // Filled with dashes so that a partial write would show: "longer" has 6 units and only 3 fit.
    char16_t buffer[3] = {u'-', u'-', u'-'};
    EXPECT_EQ(e.copy(str("longer"), buffer, 3, &thrown), 6);
    EXPECT_EQ(std::u16string(buffer, 3), u"---");
}

// Every failure is an exception object handed back in the `thrown` slot, with a zero result.
TEST_F(CoreClr, ExceptionsComeBackAsData) {
    // Made before the failing calls because two cases use it as a string where a type is expected
    // and as the source of a_type below.
    int a_string = str("not a type");
    int a_type = 0;
    {
        int thrown = 0;
        a_type = e.object_type(a_string, &thrown);
        ASSERT_NE(a_type, 0);
    }
    struct Case {
        const char* what;
        // Entries with different parameters are wrapped to one shape, so a single loop can check
        // them; each wrapper must pass on the slot it is given.
        std::function<int(int*)> call;
        const char* exception;
        const char* in_message;
    } cases[] = {
        {"a missing assembly", [&](int* t) { return e.load(str("No.Such.Assembly"), t); },
         "System.IO.FileNotFoundException", "No.Such.Assembly"},
        {"a call on null", [&](int* t) { return e.full_name(0, t); }, "System.NullReferenceException", ""},
        {"a local of the wrong class", [&](int* t) { return e.full_name(a_string, t); },
         "System.InvalidCastException", "System.String"},
        {"a local past the frame's top", [&](int* t) { return e.full_name(e.mark() + 5, t); },
         "System.ArgumentOutOfRangeException", "not a live object"},
        {"a negative local", [&](int* t) { return e.full_name(-3, t); }, "System.ArgumentOutOfRangeException", ""},
        {"a negative length", [&](int* t) { return e.from_utf8("x", -1, t); }, "System.ArgumentOutOfRangeException",
         ""},
        {"a bad assembly name", [&](int* t) { return e.load(str(""), t); }, "System.ArgumentException", ""},
    };
    for (const Case& c : cases) {
        // Starts as a value that is no live local here. An entry that failed to write the slot
        // would leave 12345, and thrown_class would then give "?" instead of the expected class.
        int thrown = 12345;
        EXPECT_EQ(c.call(&thrown), 0) << c.what;
        ASSERT_GT(thrown, 0) << c.what;
        EXPECT_EQ(thrown_class(thrown), c.exception) << c.what << ": " << describe_thrown(thrown);
        int inner = 0;
        std::string message = text(e.message(thrown, &inner));
        EXPECT_EQ(inner, 0);
        EXPECT_FALSE(message.empty()) << c.what;
        EXPECT_NE(message.find(c.in_message), std::string::npos) << c.what << ": " << message;
    }
    // And after all that the thread's frame still works.
    int thrown = 0;
    // a_type was made before the failures and must still name the same object after them.
    EXPECT_EQ(text(e.full_name(a_type, &thrown)), "System.String");
}

TEST_F(CoreClr, TruncatedFramesForgetAndHandlesKeep) {
    int thrown = 0;
    const int mark = e.mark();
    int type = e.object_type(str("x"), &thrown);
    ASSERT_NE(type, 0);
    EXPECT_GT(type, mark);
    intptr_t handle = e.keep(type, &thrown);
    ASSERT_EQ(thrown, 0);
    ASSERT_NE(handle, 0);
    intptr_t string_handle = e.keep(str("kept beyond the frame"), &thrown);

    // Drops the type and the string, while the two handles made above stay valid.
    e.pop(mark);
    EXPECT_EQ(e.mark(), mark);
    EXPECT_EQ(e.full_name(type, &thrown), 0);  // the local is gone with its frame
    EXPECT_EQ(thrown_class(thrown), "System.ArgumentOutOfRangeException");
    // The exception just read, and what was fetched to name its class, are locals too, so the
    // frame is cut back once more.
    e.pop(mark);

    // No local refers to the string any more, so only its handle can carry it through the
    // collection.
    e.collect();
    int again = e.target(handle, &thrown);
    // A successful call writes 0 over the exception that an earlier call left in the slot, so the
    // same variable can be used again without clearing it.
    ASSERT_EQ(thrown, 0);
    EXPECT_EQ(text(e.full_name(again, &thrown)), "System.String");
    EXPECT_EQ(text(e.target(string_handle, &thrown)), "kept beyond the frame");
    // Cutting the frame does not release handles; each one needs its own call.
    e.free(handle);
    e.free(string_handle);

    // Null in, null out; truncating past the top or below zero is clamped.
    EXPECT_EQ(e.keep(0, &thrown), 0);
    EXPECT_EQ(thrown, 0);
    EXPECT_EQ(e.target(0, &thrown), 0);
    EXPECT_EQ(thrown, 0);
    e.free(0);
    e.pop(mark);
    // The frame has just been cut to mark, so mark + 100 lies above the top, and the top has to
    // stay where it is.
    e.pop(e.mark() + 100);
    EXPECT_EQ(e.mark(), mark);
}

// Each thread has a frame of its own: another thread's locals are not this one's.
TEST_F(CoreClr, FramesArePerThread) {
    int thrown = 0;
    int type = e.object_type(str("x"), &thrown);
    ASSERT_NE(type, 0);
    std::string seen;
    int other_top = -1;
    std::thread([&] {
        other_top = e.mark();
        int t = 0;
        int r = e.full_name(type, &t);
        // The text is read inside the thread, because the locals for it exist only in that
        // thread's frame.
        seen = r ? text(r) : thrown_class(t);
    }).join();
    // A thread that has made no locals starts with an empty frame, so the number taken from the
    // test's thread is past its top.
    EXPECT_EQ(other_top, 0);
    EXPECT_EQ(seen, "System.ArgumentOutOfRangeException");
    EXPECT_EQ(text(e.full_name(type, &thrown)), "System.String");
}

#ifdef CAPSTAN_TEST_JOIN_APP

// A directory of its own for a start that must fail, removed afterwards.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/capstan-coreclr-XXXXXX";
        if (mkdtemp(name)) path_ = name;
    }
    ~TempDir() {
        // If no directory was made the path is empty, and rm is not run at all.
        if (!path_.empty()) run_process({"/bin/rm", "-rf", path_});
    }
    const std::string& path() const { return path_; }
    void write(const std::string& name, const std::string& content) const {
        std::ofstream(path_ + "/" + name, std::ios::binary) << content;
    }
    void copy(const std::string& from, const std::string& name) const {
        std::ifstream in(from, std::ios::binary);
        std::ofstream(path_ + "/" + name, std::ios::binary) << in.rdbuf();
    }

private:
    std::string path_;
};

int lines(const std::string& s) {
    int n = 0;
    // Counts newlines, so text without a final one counts one line fewer; a result of 1 thus also
    // needs the line to be ended.
    for (char c : s) n += c == '\n';
    return n;
}

// Each case runs the probe in a process of its own with its own environment, so a crash would show
// as a signal in the result instead of ending the tests. The directories get one step further each
// time: the empty one fails at the configuration, the next for want of the assembly, the damaged
// one while loading it.
TEST(CoreClrStart, FailuresAreOneLineWithTheReason) {
    const std::string lib = testpaths::build() + "/lib";
    // The directories must live until the loop is done, since their destructors delete them.
    TempDir empty;
    TempDir old_framework;  // asks for a framework no machine has
    old_framework.copy(lib + "/Capstan.CoreClr.dll", "Capstan.CoreClr.dll");
    old_framework.write("capstan.runtimeconfig.json",
                        R"({"runtimeOptions":{"tfm":"net99.0","framework":{"name":"Microsoft.NETCore.App","version":"99.0.0"}}})");
    TempDir damaged;  // a managed assembly that is no assembly
    damaged.copy(lib + "/capstan.runtimeconfig.json", "capstan.runtimeconfig.json");
    damaged.write("Capstan.CoreClr.dll", std::string(4096, 'M'));
    TempDir no_assembly;
    no_assembly.copy(lib + "/capstan.runtimeconfig.json", "capstan.runtimeconfig.json");

    struct Case {
        const char* what;
        std::vector<std::string> env;
        std::vector<std::string> in_error;
    } cases[] = {
        {"an empty managed directory",
         {"CAPSTAN_CORECLR_DIR=" + empty.path()},
         {"capstan.runtimeconfig.json", empty.path(), "CAPSTAN_CORECLR_DIR"}},
        {"no managed assembly",
         {"CAPSTAN_CORECLR_DIR=" + no_assembly.path()},
         {"Capstan.CoreClr.dll", no_assembly.path()}},
        {"DOTNET_ROOT naming nothing",
         {"CAPSTAN_CORECLR_DIR=" + lib, "DOTNET_ROOT=/nonexistent/dotnet"},
         {"libhostfxr.so", "DOTNET_ROOT=/nonexistent/dotnet", "get_hostfxr_path failed with 0x8000"}},
        {"a framework that is not installed",
         {"CAPSTAN_CORECLR_DIR=" + old_framework.path()},
         {"hostfxr_initialize_for_runtime_config", old_framework.path(), "failed with 0x8000", "99.0.0"}},
        {"a damaged managed assembly",
         {"CAPSTAN_CORECLR_DIR=" + damaged.path()},
         {"loading " + damaged.path() + "/Capstan.CoreClr.dll failed with 0x8"}},
    };
    for (const Case& c : cases) {
        ProcessResult r = run_process({testpaths::test_bin("coreclr_start_probe")}, c.env, 120);
        EXPECT_EQ(r.exit_code, 1) << c.what << ": " << r.err;
        EXPECT_EQ(r.signal, 0) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(lines(r.err), 1) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.rfind("CoreCLR: ", 0), 0u) << c.what << ": " << r.err;
        // Each listed part must occur somewhere in the line, in no set order.
        for (const std::string& part : c.in_error)
            EXPECT_NE(r.err.find(part), std::string::npos) << c.what << ": no '" << part << "' in " << r.err;
    }
}

TEST(CoreClrStart, StartsInAPlainProcess) {
    ProcessResult r = run_process({testpaths::test_bin("coreclr_start_probe")},
                                  {"CAPSTAN_CORECLR_DIR=" + testpaths::build() + "/lib"}, 120);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("CoreCLR 10."), std::string::npos) << r.out;
    // The word "started" tells this case from the next one, where the same kind of line says
    // "joined".
    EXPECT_NE(r.out.find(", started; System.Math in System.Private.CoreLib"), std::string::npos) << r.out;
}

// A .NET program loads a library with the hosting code: it joins that program's run
// time, and the managed assembly lands in the program's default load context.
TEST(CoreClrStart, JoinsTheRunTimeOfADotNetProgram) {
    ProcessResult r = run_process({CAPSTAN_TEST_DOTNET, CAPSTAN_TEST_JOIN_APP,
                                   testpaths::test_bin("libcoreclr_join_probe.so")},
                                  {"CAPSTAN_CORECLR_DIR=" + testpaths::build() + "/lib"}, 120);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(", joined; System.Math in System.Private.CoreLib\n"), std::string::npos) << r.out;
    // The newline in front requires this to be a line of its own that follows the one checked
    // above.
    EXPECT_NE(r.out.find("\ndefault context\n"), std::string::npos) << r.out;
}

#endif

}  // namespace
