// The lookup of a class by simple name through the type-name index: the same answer as
// the walk over GetTypes() with the culture's comparison, for names that compare equal
// while their code units differ, in several cultures, with the culture changing between
// calls and many threads asking at once; and the index stays within its bound.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "catalogue/assembly_loader.h"
#include "catalogue/type_name_index.h"
#include "paths.h"
#include "platform/mono/call.h"
#include "platform/dotnet/gc_handle.h"
#include "platform/dotnet/thread_scope.h"

namespace {

using namespace capstan::dotnet;
using capstan::catalogue::GetTypeFromAssemblyByName;
using capstan::catalogue::LoadAnAssembly;
using capstan::catalogue::TypeNameIndex;

const std::string kCases = testpaths::fixture("TypeNameCases.dll");

// Sets the calling thread's current culture ("" is the invariant culture).
void set_culture(const char* name) {
    static MonoClass* culture_info = corlib_class("System.Globalization", "CultureInfo");
    static MonoClass* thread = corlib_class("System.Threading", "Thread");
    static const Thunk<MonoObject*(MonoObject*)> get_culture(culture_info, "GetCultureInfo(string)");
    static const Thunk<MonoObject*()> current_thread(thread, "get_CurrentThread()");
    static const Thunk<void(MonoObject*, MonoObject*)> set_current(
        thread, "set_CurrentCulture(System.Globalization.CultureInfo)");
    set_current(current_thread(), get_culture(String::FromAnsi(name).get()));
}

Assembly load(const char* name, const char* path) {
    Assembly assembly;
    if (LoadAnAssembly(name, path, assembly) != 0) ADD_FAILURE() << "cannot load " << name;
    return assembly;
}

std::string full_name(Type t) { return t ? t.FullName().ToUtf8() : ""; }

// The walk as it was before the index: the first of GetTypes() whose simple name
// compares equal, under the current culture.
std::string walk(Assembly assembly, const char* name) {
    String wanted = String::FromAnsi(name);
    if (Type byFullName = assembly.GetType(wanted)) return full_name(byFullName);
    Array<Type> types = assembly.GetTypes();
    for (int32_t i = 0; i < types.Length(); ++i) {
        String simple = types[i].Name();
        if (simple && simple.CompareTo(wanted) == 0) return full_name(types[i]);
    }
    return "";
}

std::string lookup(Assembly assembly, const char* name) {
    return full_name(GetTypeFromAssemblyByName(assembly, String::FromAnsi(name)));
}

const char* const kCultures[] = {"", "en-US", "de-DE", "da-DK", "et-EE", "fi-FI", "tr-TR", "ja-JP", "hu-HU", "vi-VN"};

// Every simple name of the fixture, names equal to them under some culture, and names
// that are none of them.
const char* const kQueries[] = {
    "Al\u00ADpha", "Alpha", "Be\u200Dta", "Beta", "Caf\u00E9", "Cafe\u0301", "Stra\u00DFe", "Strasse",
    "\u00C6ther", "AEther", "aether", "Vaxa", "Waxa", "Ga\uFEFFmma", "Gamma", "Zero\u200Bwidth",
    "Zerowidth", "co-op", "coop", "H\u00E5b", "Haab", "Inner", "Names.Inner", "Outer", "Names.Beta",
    "Other.Beta", "beta", "B\u200Beta", "Missing", "Be\u200Dta\u200D", "\u200DBeta",
};

TEST(TypeNameIndex, GivesTheWalksAnswerInEveryCulture) {
    ThreadScope scope;
    Assembly cases = load("TypeNameCases", kCases.c_str());
    Assembly core = load("mscorlib", nullptr);
    // Twice over the cultures: the second round finds each culture's index made, with
    // the culture changed since its last call.
    for (int round = 0; round < 2; ++round) {
        for (const char* culture : kCultures) {
            set_culture(culture);
            for (const char* q : kQueries) {
                const std::string expected = walk(cases, q);
                EXPECT_EQ(lookup(cases, q), expected) << "culture '" << culture << "', " << q;
                EXPECT_EQ(lookup(cases, q), expected) << "culture '" << culture << "', again, " << q;
            }
            for (const char* q : {"ArrayList", "System.ArrayList", "Enumerator", "List`1", "arraylist"})
                EXPECT_EQ(lookup(core, q), walk(core, q)) << "culture '" << culture << "', " << q;
        }
    }
    set_culture("");
}

// What the fixture is for: answers whose code units differ from the name asked for, and
// answers that change with the culture, from one call to the next.
TEST(TypeNameIndex, NamesEqualUnderTheCultureButNotInCodeUnits) {
    struct Case {
        const char* culture;
        const char* name;
        const char* found;
    } cases[] = {
        {"", "Beta", "Names.Be\u200Dta"},           // the ignorable joiner's type is listed first
        {"", "Gamma", "Names.Ga\uFEFFmma"},         // an ignorable no-break space
        {"", "Strasse", "Names.Stra\u00DFe"},       // sharp s expands to ss
        {"", "Cafe\u0301", "Names.Caf\u00E9"},      // canonically equivalent forms
        {"", "AEther", "Names.\u00C6ther"},         // the ligature expands to AE ...
        {"da-DK", "AEther", "Names.AEther"},        // ... but is a letter of its own in Danish
        {"", "Waxa", "Names.Waxa"},
        {"et-EE", "Waxa", "Names.Vaxa"},            // V and W sort as one letter in Estonian
        {"", "Waxa", "Names.Waxa"},
        {"", "Alpha", "Names.Alpha"},               // the soft hyphen is not ignored here
        {"", "Zerowidth", ""},                      // nor the zero-width space
        {"", "coop", "Names.coop"},
        {"", "Inner", "Names.Outer+Inner"},
        {"", "Names.Inner", ""},
        {"", "Other.Beta", "Other.Beta"},
    };
    ThreadScope scope;
    Assembly assembly = load("TypeNameCases", kCases.c_str());
    for (const Case& c : cases) {
        set_culture(c.culture);
        EXPECT_EQ(lookup(assembly, c.name), c.found) << "culture '" << c.culture << "', " << c.name;
        EXPECT_EQ(walk(assembly, c.name), c.found) << "culture '" << c.culture << "', " << c.name;
    }
    set_culture("");
}

// Host threads ask at once, each in a culture of its own, while entries are made.
TEST(TypeNameIndex, ManyThreadsAtOnce) {
    const char* const cultures[] = {"", "et-EE", "da-DK", "de-DE"};
    std::vector<std::vector<std::string>> expected;
    {
        ThreadScope scope;
        Assembly assembly = load("TypeNameCases", kCases.c_str());
        for (const char* culture : cultures) {
            set_culture(culture);
            std::vector<std::string> answers;
            for (const char* q : kQueries) answers.push_back(walk(assembly, q));
            expected.push_back(answers);
        }
        set_culture("");
    }
    TypeNameIndex::Shared().Clear();

    constexpr int kThreads = 8, kRounds = 40;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ThreadScope scope;
            const size_t which = static_cast<size_t>(t) % (sizeof cultures / sizeof cultures[0]);
            set_culture(cultures[which]);
            Assembly assembly;
            if (LoadAnAssembly("TypeNameCases", kCases.c_str(), assembly) != 0) {
                wrong[static_cast<size_t>(t)] = -1;
                return;
            }
            for (int r = 0; r < kRounds; ++r)
                for (size_t i = 0; i < sizeof kQueries / sizeof kQueries[0]; ++i)
                    if (lookup(assembly, kQueries[i]) != expected[which][i]) ++wrong[static_cast<size_t>(t)];
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[static_cast<size_t>(t)], 0) << "thread " << t;
}

// A few assemblies times cultures are kept, each entry with one handle; the oldest goes.
TEST(TypeNameIndex, BoundedAndCountedInHandles) {
    ThreadScope scope;
    TypeNameIndex& index = TypeNameIndex::Shared();
    index.Clear();
    const int64_t start = GcHandle::live();
    const std::string loader = testpaths::fixture("LoaderFixture.dll");
    Assembly assemblies[] = {load("TypeNameCases", kCases.c_str()), load("LoaderFixture", loader.c_str()),
                             load("mscorlib", nullptr), load("System.Xml", nullptr)};
    int made = 0;
    for (const char* culture : {"", "de-DE", "et-EE"}) {
        set_culture(culture);
        for (Assembly a : assemblies) {
            EXPECT_EQ(lookup(a, "No.Such.Simple.Name"), "");
            ++made;
            const int64_t held = index.HeldHandles();
            EXPECT_EQ(held, std::min<int64_t>(made, TypeNameIndex::kMaxHandles));
            EXPECT_EQ(GcHandle::live(), start + held);
        }
    }
    set_culture("");
    // The entries evicted first still answer: made again on demand.
    EXPECT_EQ(lookup(assemblies[0], "Strasse"), "Names.Stra\u00DFe");
    EXPECT_LE(index.HeldHandles(), TypeNameIndex::kMaxHandles);
    index.Clear();
    EXPECT_EQ(index.HeldHandles(), 0);
    EXPECT_EQ(GcHandle::live(), start);
}

}  // namespace
