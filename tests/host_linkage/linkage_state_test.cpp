// The linkage's own state, in process: binding on first call, no lookups after it, a
// choice of host module that later loads do not change, and calls that pass straight
// through.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "bstr_text.h"
#include "host/host_functions.h"
#include "paths.h"
#include "platform/dotnet/marshal.h"
#include "platform/dotnet/thread_scope.h"
#include "platform/win32/windows.h"
#include "test_host.h"

// This executable's own host function (tests/support/test_host.cpp).
extern "C" int32_t TrelGetTopLevelPanelAppDomain(void);

namespace {

using namespace capstan;

TEST(Linkage, AFunctionIsBoundByItsFirstCallAndNeverLookedUpAgain) {
    host::HostProcEntry& entry = host::gHostProcEntries[host::kTrelGetTopLevelPanelAppDomain];
    EXPECT_EQ(entry.pProc.load(), nullptr);  // nothing is looked up while loading
    testhost::set_top_level_domain(42);
    EXPECT_EQ(host::TrelGetTopLevelPanelAppDomain(), 42);
    EXPECT_EQ(entry.pProc.load(), reinterpret_cast<void*>(&::TrelGetTopLevelPanelAppDomain));
    EXPECT_EQ(host::gHostModule.load(), win32::GetModuleHandleA(nullptr));

    host::LinkageCounts before = host::linkage_counts();
    int calls_before = testhost::top_level_domain_calls();
    testhost::set_top_level_domain(-7);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(host::TrelGetTopLevelPanelAppDomain(), -7);
    EXPECT_EQ(host::linkage_counts().lookups, before.lookups);
    EXPECT_EQ(host::linkage_counts().module_choices, 1);
    EXPECT_EQ(testhost::top_level_domain_calls(), calls_before + 3);
    testhost::set_top_level_domain(0);
}

TEST(Linkage, ArgumentsReachTheHostExactlyAsPassed) {
    EXPECT_EQ(host::gHostProcEntries[host::kBSTRToVelkStr].pProc.load(), nullptr);
    dotnet::ThreadScope scope;
    dotnet::Bstr text(dotnet::String::FromAnsi("as passed"));
    testhost::clear_deliveries();
    testhost::HostString target;
    VelkStrHandle* out = target.out();
    // Values the library itself never passes, to show nothing is put in their place.
    EXPECT_EQ(host::BSTRToVelkStr(reinterpret_cast<const uint16_t*>(text.get()), 7, -2, out, 9), 0);
    auto sent = testhost::deliveries();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, "as passed");
    EXPECT_EQ(sent[0].zero, 7);
    EXPECT_EQ(sent[0].forty_eight, -2);
    EXPECT_EQ(sent[0].err_str_out, static_cast<void*>(out));
    EXPECT_EQ(sent[0].zero2, 9);
    EXPECT_EQ(target.text(), "as passed");
}

TEST(Linkage, AModuleLoadedLaterChangesNoChoice) {
    host::TrelGetTopLevelPanelAppDomain();
    win32::HMODULE chosen = host::gHostModule.load();
    void* proc = host::gHostProcEntries[host::kTrelGetTopLevelPanelAppDomain].pProc.load();
    void* engine = dlopen(testpaths::test_bin("velkrt.dll").c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(engine, nullptr) << dlerror();
    host::TrelGetTopLevelPanelAppDomain();
    EXPECT_EQ(host::gHostModule.load(), chosen);
    EXPECT_EQ(host::gHostProcEntries[host::kTrelGetTopLevelPanelAppDomain].pProc.load(), proc);
    EXPECT_EQ(host::linkage_counts().module_choices, 1);
}

}  // namespace
