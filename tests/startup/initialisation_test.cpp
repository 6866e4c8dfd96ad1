// InitCapstan's stored path and subscriptions, and the sibling-assembly resolution.
#include <gtest/gtest.h>

#include <string>

#include "capstan.h"
#include "paths.h"
#include "platform/dotnet/appdomain.h"
#include "platform/dotnet/assembly.h"
#include "platform/dotnet/thread_scope.h"
#ifdef CAPSTAN_ON_MONO
#include "platform/mono/call.h"
#endif
#include "startup/initialisation.h"

namespace {

using namespace capstan::dotnet;
using capstan::startup::gHalyardDLLPath;
using capstan::startup::ResolveSibling;

// Returns a copy, so a path a test holds stays as it was when a later InitCapstan rewrites the
// global.
std::string stored_path() { return std::string(gHalyardDLLPath); }

// How many handlers the library's domain has on its AssemblyResolve event. Mono's: on
// .NET the library subscribes one handler once, whatever InitCapstan is called with.
#ifdef CAPSTAN_ON_MONO
constexpr bool kCountsSubscriptions = true;
// Reads the event's backing field from the current domain's object and counts the delegate's
// invocation list. The count includes what earlier InitCapstan calls in the process added, so the
// tests compare it with a count taken beforehand and not with a fixed number.
int subscriptions() {
    ThreadScope scope;
    static MonoClassField* field =
        mono_class_get_field_from_name(corlib_class("System", "AppDomain"), "AssemblyResolve");
    MonoObject* handlers = nullptr;
    mono_field_get_value(AppDomain::CurrentDomain().get(), field, &handlers);
    // An event without handlers is a null delegate, which has no invocation list to ask for.
    if (!handlers) return 0;
    static MonoMethod* list = find_method(corlib_class("System", "Delegate"), "GetInvocationList", 0);
    // The method is looked up on Delegate but must be dispatched virtually, since a multicast
    // delegate overrides it to list every handler combined in it.
    return static_cast<int>(
        mono_array_length(invoke_virtual(list, Handle(handlers), nullptr).as<MonoArray>()));
}
#else
constexpr bool kCountsSubscriptions = false;
// With a constant 0 the "count is unchanged" checks hold trivially on .NET; the one test that
// expects growth skips itself through kCountsSubscriptions.
int subscriptions() { return 0; }
#endif

// The full name of the assembly the handler answers for `name`, or "" for null.
std::string resolve(const char* name) {
    ThreadScope scope;
    // Calls the handler directly, without raising the event, so the answer depends only on the
    // name and the stored path.
    Assembly answer = ResolveSibling(String::FromAnsi(name));
    return answer ? answer.FullName().ToUtf8() : "";
}

std::string resources(const char* which) { return testpaths::fixture(std::string("resources/") + which); }

TEST(InitCapstan, StoresTheDirectoryFollowedByTheFileName) {
    struct Case {
        std::string dir, path;
    } cases[] = {
        {"/res", "/res/halyard.dll"},
        {"/res/", "/res//halyard.dll"},      // no separator is removed
        {"", "/halyard.dll"},                 // nor added
        {"C:\\res", "C:\\res/halyard.dll"},  // a backslash is no separator here
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InitCapstan(c.dir.c_str()), 1) << c.dir;
        EXPECT_EQ(stored_path(), c.path);
    }
}

TEST(InitCapstan, DirectoryLengthLimitKeepsTheBuffer) {
    std::string longest(287, 'd');
    // The longest directory accepted: 287 characters plus the 12 of "/halyard.dll" make 299, and
    // the NUL fills byte 300. One character more, 288, is the first length refused below.
    ASSERT_EQ(InitCapstan(longest.c_str()), 1);
    EXPECT_EQ(stored_path(), longest + "/halyard.dll");
    EXPECT_EQ(stored_path().size(), 299u);  // the terminating NUL is byte 300
    int before = subscriptions();
    for (size_t n : {288u, 300u, 10000u}) {
        std::string too_long(n, 'e');
        EXPECT_EQ(InitCapstan(too_long.c_str()), 0) << n;
        EXPECT_EQ(stored_path(), longest + "/halyard.dll") << n;
    }
    EXPECT_EQ(subscriptions(), before);
}

TEST(InitCapstan, NullDirectoryChangesNothing) {
    // Stores a known path first, so that a refused call which cleared or altered it would show.
    ASSERT_EQ(InitCapstan("/before"), 1);
    int before = subscriptions();
    EXPECT_EQ(InitCapstan(nullptr), 0);
    EXPECT_EQ(stored_path(), "/before/halyard.dll");
    EXPECT_EQ(subscriptions(), before);
}

TEST(InitCapstan, EachCallSubscribesOnceMore) {
    if (!kCountsSubscriptions) GTEST_SKIP() << "on .NET the library subscribes once";
    int before = subscriptions();
    ASSERT_EQ(InitCapstan("/one"), 1);
    ASSERT_EQ(InitCapstan("/two"), 1);
    EXPECT_EQ(subscriptions(), before + 2);
}

TEST(SiblingResolution, AnswersNamesThatBeginWithHalyard) {
    ASSERT_EQ(InitCapstan(resources("a").c_str()), 1);
    struct Case {
        const char* requested;
        bool answered;
    } cases[] = {
        {"Halyard, Version=1.2.3.4, Culture=neutral, PublicKeyToken=null", true},
        {"Halyard", true},
        {"HalyardExtras, Version=0.0.0.0", true},  // a prefix test
        {"halyard", false},                        // letter case matters
        {"HALYARD, Version=1.0.0.0", false},
        {"Haly", false},                           // shorter than the name
        {"", false},
        {"System.Xml", false},
    };
    for (const Case& c : cases) {
        std::string answer = resolve(c.requested);
        // rfind with position 0 can match only at the start, so a result of 0 means the full name
        // begins with "SiblingA,". The fixture's own name differs from the one requested, which
        // shows that the answer came from resources/a.
        if (c.answered)
            EXPECT_EQ(answer.rfind("SiblingA,", 0), 0u) << c.requested << " -> " << answer;
        else
            EXPECT_EQ(answer, "") << c.requested;
    }
}

TEST(SiblingResolution, LatestDirectoryGovernsAndMissingFileAnswersNull) {
    ASSERT_EQ(InitCapstan(resources("a").c_str()), 1);
    EXPECT_EQ(resolve("Halyard").rfind("SiblingA,", 0), 0u);
    ASSERT_EQ(InitCapstan(resources("b").c_str()), 1);
    EXPECT_EQ(resolve("Halyard").rfind("SiblingB,", 0), 0u);
    // InitCapstan accepts a directory that does not exist; the missing file shows only on
    // resolving, as a null assembly.
    ASSERT_EQ(InitCapstan(testpaths::fixture("no-such-dir").c_str()), 1);
    EXPECT_EQ(resolve("Halyard"), "");
}

TEST(SiblingResolution, TheRunTimeAsksTheSubscribedHandler) {
    ASSERT_EQ(InitCapstan(resources("b").c_str()), 1);
    ThreadScope scope;
    // Goes through the run time's own load, so it passes only if the handler is really subscribed,
    // which the direct calls to ResolveSibling cannot show.
    Assembly loaded = Assembly::Load(String::FromAnsi("Halyard"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded.FullName().ToUtf8().rfind("SiblingB,", 0), 0u) << loaded.FullName().ToUtf8();
}

}  // namespace
