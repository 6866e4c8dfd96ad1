// The library over many cycles: each listing with its release, each object with its
// closing, each domain with its freeing, over and over. Nothing may accumulate: native
// blocks, BSTRs and GC handles return to where they were, and resident memory grows by
// at most 1 MB after a warm-up.
//
// CAPSTAN_SOAK_CYCLES sets the cycles of each pair (default a short run);
// CAPSTAN_SOAK_DOMAIN_CYCLES those of the domain pair, which takes far longer a cycle;
// CAPSTAN_SOAK_ONLY runs only the pairs whose names contain it.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iomanip>
#include <iostream>
#include <string>

#include "agent_counts.h"
#include "bridge/domain_manager.h"
#include "capstan.h"
#include "capstan_callbacks.h"
#include "capstan_halyard.h"
#include "faults.h"
#include "paths.h"
#include "runtime.h"
#include "platform/dotnet/appdomain.h"
#include "platform/dotnet/marshal.h"
#include "platform/dotnet/thread_scope.h"
#if defined(CAPSTAN_ON_CORECLR)
#include "bridge/coreclr/direct_agent.h"
#include "platform/coreclr/hosting.h"
#else
#include "platform/mono/call.h"
#include "platform/mono/mono_api.h"
#endif
#include "test_host.h"

namespace {

class HalyardEnvironment : public ::testing::Environment {
    void SetUp() override { ASSERT_EQ(InitCapstan((testpaths::build() + "/lib").c_str()), 1); }
};
const auto* const env = ::testing::AddGlobalTestEnvironment(new HalyardEnvironment);

int64_t setting(const char* name, int64_t fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoll(value) : fallback;
}

// Resident memory once the collector and the native heap have given back what they
// can: what remains is what is really held. The collector's nursery (a few MB that
// new objects fill from the start after each collection) is first filled once with
// garbage, so that its pages are all resident at every measurement: otherwise the
// first passes through it would pass for growth.
int64_t settled_resident_bytes() {
#if defined(CAPSTAN_ON_CORECLR)
    // .NET's collector keeps no nursery of a fixed size to fill: a full collection.
    static const auto collect = capstan::coreclr::entry_as<void (*)()>("Collect");
    if (collect) collect();
#else
    {
        capstan::dotnet::ThreadScope scope;
        const std::string filler(200, 'x');
        for (int i = 0; i < 100000; ++i) mono_string_new(mono_domain_get(), filler.c_str());
        mono_gc_collect(mono_gc_max_generation());
    }
#endif
    malloc_trim(0);
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE);
}

// The default agent's count of live object handles ("LiveHandles") or of host functions
// behind delegates and handlers ("LiveCallbacks").
int32_t agent_count(const char* what) { return testagent::agent_count(0, what); }

const std::string kTree = testpaths::fixture("ListingTree.dll");
const std::string kMembers = testpaths::fixture("MembersFixture.dll");
const std::string kTarget = testpaths::fixture("BridgeTarget.dll");
const std::string kCallbacks = testpaths::fixture("CallbackTarget.dll");
VelkAssemblyInfo tree() { return {"ListingTree", kTree.c_str(), 0, nullptr}; }
VelkAssemblyInfo members() { return {"MembersFixture", kMembers.c_str(), 0, nullptr}; }
const unsigned char* text(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.c_str()); }


// Creates an object and works on it through every object export, then closes it; the
// failing call delivers its message into a host string.
bool object_operations() {
    int32_t object = 0;
    if (TrelCreateInstance(text(kTarget), text("Capstan.Fixtures.DerivedTarget"), 0, nullptr, nullptr, &object,
                           nullptr) != 0)
        return false;
    bool ok = true;
    HalyardValue count{1, 0, {17}};
    ok &= TrelGetSetField(0, nullptr, nullptr, object, "Count", reinterpret_cast<int32_t*>(&count), 0, nullptr) == 0;
    HalyardValue summary{};
    ok &= TrelInvokeProperty(0, nullptr, nullptr, object, "Summary", reinterpret_cast<int32_t*>(&summary), nullptr,
                             1, nullptr) == 0;
    if (summary.kind == 4) std::free(const_cast<char*>(summary.u.text));
    int32_t is = -1;
    ok &= TrelIsDownCastOK(object, kTarget.c_str(), "Capstan.Fixtures.BridgeTarget", &is, nullptr) == 0 && is == 1;
    int32_t marshaled = 0;
    ok &= TrelGetMarshaledInstance(0, object, &marshaled) == 0 && marshaled == object;
    int16_t int_kind = 1, double_kind = 2;
    int32_t value = 1234, converted = 0;
    double back = 0;
    ok &= TrelConvertToTrelType(&value, TDIter{&int_kind}, "System.Int64", &converted, nullptr) == 0;
    ok &= TrelConvertToVelkType(&converted, &back, TDIter{&double_kind}, 1, 0, nullptr) == 0 && back == 1234.0;
    testhost::HostString err;
    HalyardValue out[1] = {};
    ok &= TrelInvokeMethod(0, nullptr, nullptr, object, "FailOnInstance", 0, nullptr, nullptr,
                           reinterpret_cast<int32_t*>(out), err.out()) == 9 &&
          err.text() == "instance failure";
    testhost::clear_deliveries();
    ok &= TrelCloseInstance(0, object) == 0;
    return ok;
}

// A host function for Func<int,int> and for an event: doubles an Int32, answers nothing
// to anything else.
int32_t doubled(void*, int32_t argc, const HalyardValue* args, HalyardValue* result, char*, int32_t) {
    if (argc == 1 && args[0].kind == HALYARD_INT32) *result = HalyardValue{HALYARD_INT32, 0, {args[0].u.i32 * 2}};
    return 0;
}

// A delegate made, invoked by .NET once, and closed.
bool delegate_cycle() {
    const char* core = testruntime::dotnet() ? "System.Private.CoreLib" : "mscorlib";
    int32_t f = 0;
    if (TrelCreateDelegate(text(core), text("System.Func`2[System.Int32,System.Int32]"), doubled, nullptr, &f,
                           nullptr) != 0)
        return false;
    HalyardValue args[2] = {{HALYARD_OBJECT, 0, {f}}, {HALYARD_INT32, 0, {21}}};
    HalyardValue out[3] = {};
    const bool called = TrelInvokeMethod(1, text(kCallbacks), text("Capstan.Fixtures.Callbacks.Calls"), 0, "Apply", 2,
                                         nullptr, reinterpret_cast<int32_t*>(args), reinterpret_cast<int32_t*>(out),
                                         nullptr) == 0 &&
                        out[0].kind == HALYARD_INT32 && out[0].u.i32 == 42;
    return TrelCloseInstance(0, f) == 0 && called;
}

// An event source made, a handler added, the event raised, the handler removed.
bool handler_cycle() {
    int32_t source = 0, cookie = 0;
    if (TrelCreateInstance(text(kCallbacks), text("Capstan.Fixtures.Callbacks.Source"), 0, nullptr, nullptr, &source,
                           nullptr) != 0)
        return false;
    bool ok = TrelAddEventHandler(0, nullptr, nullptr, source, "Fired", doubled, nullptr, &cookie, nullptr) == 0;
    HalyardValue out[1] = {};
    ok &= TrelInvokeMethod(0, nullptr, nullptr, source, "Raise", 0, nullptr, nullptr, reinterpret_cast<int32_t*>(out),
                           nullptr) == 0;
    ok &= TrelRemoveEventHandler(0, cookie, nullptr) == 0;
    return TrelCloseInstance(0, source) == 0 && ok;
}

struct Pair {
    const char* name;
    bool domains;  // counted by CAPSTAN_SOAK_DOMAIN_CYCLES
    std::function<bool()> cycle;  // false when a call failed
    // The run time's own work, measured for comparison and not judged: creating a
    // domain, loading the agent into it and unloading it keeps about 1.6 KB of native
    // memory a cycle inside the run time. A library pair that does that work is judged
    // by its growth beyond that of the comparison row before it.
    bool run_time_only = false;
    bool beyond_run_time = false;
};

std::vector<Pair> pairs() {
    return {
        {"TrelGetStrongAssemblyName + the BSTR's release", false, [] {
             BSTR name = nullptr;
             if (TrelGetStrongAssemblyName(tree(), &name) != 0) return false;
             capstan::dotnet::ThreadScope scope;
             capstan::dotnet::Marshal::FreeBSTR(name);
             return true;
         }},
        {"TrelListClassesInAssembly + TrelFreeNamespaceArray", false, [] {
             VelkAssemblyInfo info = tree();
             if (TrelListClassesInAssembly(&info, nullptr) != 0) return false;
             return TrelFreeNamespaceArray(info.ppNameSpaceArray, info.numNameSpaces) == 0;
         }},
        {"TrelGetClassInfo + TrelFreeVelkClassInfo", false, [] {
             VelkClassInfo record{};
             if (TrelGetClassInfo(tree(), "Document", &record) != 0) return false;
             return TrelFreeVelkClassInfo(&record) == 0 && record.pBaseClassList != nullptr;
         }},
        {"TrelListMethodsInClass (methods) + TrelFreeVelkMethList", false, [] {
             VelkMethList* list = nullptr;
             if (TrelListMethodsInClass(members(), "Methods", &list, 1) != 0) return false;
             return TrelFreeVelkMethList(list) == 0;
         }},
        {"TrelListMethodsInClass (constructors) + TrelFreeVelkMethList", false, [] {
             VelkMethList* list = nullptr;
             if (TrelListMethodsInClass(members(), "Methods", &list, 0) != 0) return false;
             return TrelFreeVelkMethList(list) == 0;
         }},
        {"TrelListPropsInClass + TrelFreeVelkPropList", false, [] {
             VelkPropList* list = nullptr;
             if (TrelListPropsInClass(members(), "Props", &list) != 0) return false;
             return TrelFreeVelkPropList(list) == 0;
         }},
        {"TrelCreateInstance + TrelCloseInstance", false, [] {
             int32_t instance = 0;
             if (TrelCreateInstance(text(kTarget), text("Capstan.Fixtures.BridgeTarget"), 0, nullptr, nullptr,
                                    &instance, nullptr) != 0)
                 return false;
             return TrelCloseInstance(0, instance) == 0;
         }},
        {"every object operation on a new object, one failing with a message", false, [] {
             return object_operations();
         }},
        {"TrelCreateDelegate + a call from .NET + TrelCloseInstance", false, [] { return delegate_cycle(); }},
        {"TrelAddEventHandler + a raising + TrelRemoveEventHandler", false, [] { return handler_cycle(); }},
#if !defined(CAPSTAN_ON_CORECLR)  // an AppDomain of the run time's own: Mono's alone
        {"the run time alone: a domain, an agent made in it, unloaded", true, [] {
             using namespace capstan::dotnet;
             ThreadScope scope;
             AppDomainSetup setup = AppDomainSetup::New();
             setup.SetShadowCopyFiles(String::FromAnsi("true"));
             AppDomain domain = AppDomain::CreateDomain(String::FromAnsi("Soak"), Object(), setup);
             static const std::string halyard = testpaths::build() + "/lib/halyard.dll";
             Object agent = domain.CreateInstanceFrom(String::FromAnsi(halyard.c_str()),
                                                      String::FromAnsi("Halyard.DomainAgent")).Unwrap();
             AppDomain::Unload(domain);
             return static_cast<bool>(agent);
         }, true},
#endif
        {"TrelCreateAppDomain + TrelFreeAppDomain", true, [] {
             int32_t id = 0;
             if (TrelCreateAppDomain(nullptr, nullptr, "Soak", &id, nullptr) != 0) return false;
             return TrelFreeAppDomain(id, nullptr) == 0;
         }, false, true},
    };
}

TEST(Soak, NothingAccumulatesOverManyCycles) {
    const int64_t cycles = setting("CAPSTAN_SOAK_CYCLES", 2000);
    const int64_t domain_cycles = setting("CAPSTAN_SOAK_DOMAIN_CYCLES", 20);
    constexpr int64_t kAllowedGrowth = 1 << 20;

    std::ostringstream summary;
    summary << "\n" << std::left << std::setw(62) << "pair" << std::right << std::setw(9) << "cycles"
            << std::setw(12) << "us/cycle" << std::setw(12) << "RSS growth" << std::setw(15) << "malloc growth"
            << "  left behind\n";
    faults::QuietStdout quiet;  // the property listing's attribute texts
    const char* only = std::getenv("CAPSTAN_SOAK_ONLY");  // a part of a pair's name
    int64_t run_time_growth = 0;  // of the last comparison row
    for (const Pair& p : pairs()) {
        if (only && !std::strstr(p.name, only)) continue;
        SCOPED_TRACE(p.name);
        const int64_t n = p.domains ? domain_cycles : cycles;
        const int64_t warm_up = std::max<int64_t>(n / 10, 5);
        for (int64_t i = 0; i < warm_up; ++i) ASSERT_TRUE(p.cycle()) << "warm-up cycle " << i;
#if defined(CAPSTAN_ON_CORECLR)
        // .NET's own state (types loaded, code compiled again at higher tiers, in the
        // background once calls pause in compiling) fills over the first seconds of
        // calls of a kind: a longer warm-up.
        const auto warm_until = std::chrono::steady_clock::now() + std::chrono::seconds(p.domains ? 0 : 1);
        for (int64_t i = 0; i < 3000 || std::chrono::steady_clock::now() < warm_until; ++i)
            ASSERT_TRUE(p.domains || p.cycle()) << "warm-up cycle " << i;
#endif

        const faults::Live live_before = faults::live();
        const int32_t agent_handles_before = agent_count("LiveHandles");
        const int64_t resident_before = settled_resident_bytes();
        const int64_t malloc_before = static_cast<int64_t>(mallinfo2().uordblks);
        auto start = std::chrono::steady_clock::now();
        for (int64_t i = 0; i < n; ++i) ASSERT_TRUE(p.cycle()) << "cycle " << i;
        double micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        const faults::Live live_after = faults::live();
        const int64_t growth = settled_resident_bytes() - resident_before;
        const int64_t malloc_growth = static_cast<int64_t>(mallinfo2().uordblks) - malloc_before;

        EXPECT_EQ(live_after, live_before);
        if (!p.domains) {
            EXPECT_EQ(agent_count("LiveHandles"), agent_handles_before) << "the agent's object handles";
            EXPECT_EQ(agent_count("LiveCallbacks"), 0) << "host functions left behind delegates or handlers";
        }
        if (p.run_time_only) {
            run_time_growth = growth;
        } else {
            const int64_t ours = p.beyond_run_time ? growth - run_time_growth : growth;
            EXPECT_LE(ours, kAllowedGrowth) << "resident memory grew by " << growth << " bytes"
                                            << (p.beyond_run_time ? ", beyond the run time's own growth " : "")
                                            << (p.beyond_run_time ? std::to_string(run_time_growth) : "");
        }
        summary << std::left << std::setw(62) << p.name << std::right << std::setw(9) << n << std::setw(12)
                << std::fixed << std::setprecision(1) << micros / static_cast<double>(n) << std::setw(9)
                << growth / 1024 << " KB" << std::setw(12) << malloc_growth / 1024 << " KB  "
                << (live_after.blocks - live_before.blocks) << " blocks, " << (live_after.bstrs - live_before.bstrs)
                << " BSTRs, " << (live_after.handles - live_before.handles) << " GC handles\n";
    }
    testhost::clear_deliveries();
    std::cerr << summary.str();  // standard output is quiet here
}

// Each bridge call is cheap enough to be made millions of times by a long-lived host
// thread: it may keep no native memory at all (a handle left behind on the thread at
// each call would be 8 bytes: 800 KB here). The same for calls into a created domain,
// made inside it, failing (with an error object read there) and succeeding.
TEST(Soak, BridgeCallsKeepNoNativeMemory) {
    constexpr int kCalls = 100000;
    int32_t domain = 0;
    ASSERT_EQ(TrelCreateAppDomain(nullptr, nullptr, "Soak", &domain, nullptr), 0);
    struct Where {
        const char* what;
        int32_t id;
    } wheres[] = {{"the library's domain", 0}, {"a created domain", domain}};
    for (const Where& w : wheres) {
        SCOPED_TRACE(w.what);
        auto calls = [&w] {
            int32_t ok = 0;
            for (int i = 0; i < kCalls; ++i) {
                ASSERT_EQ(TrelCloseInstance(w.id, 123457), 8);  // a handle never issued
                ASSERT_EQ(TrelIsDownCastOK(0, nullptr, "System.String", &ok, nullptr), 0);
            }
        };
        testhost::set_top_level_domain(w.id);
        calls();  // warm-up
        malloc_trim(0);
        const int64_t before = static_cast<int64_t>(mallinfo2().uordblks);
        calls();
        malloc_trim(0);
        const int64_t growth = static_cast<int64_t>(mallinfo2().uordblks) - before;
        EXPECT_LT(growth, 100 * 1024) << 2 * kCalls << " calls kept " << growth << " bytes of native memory";
    }
    testhost::set_top_level_domain(0);
    EXPECT_EQ(TrelFreeAppDomain(domain, nullptr), 0);
}

}  // namespace
