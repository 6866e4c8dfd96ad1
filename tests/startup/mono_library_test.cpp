// The entry points of a test executable that links Mono itself: the library finds that
// Mono in the process and takes every entry from it, as it does in a host that embeds
// Mono. The names are used unmapped here, to compare the entries with the run time's own.
#define CAPSTAN_MONO_LOADER
#include "platform/mono/mono_api.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "capstan.h"
#include "paths.h"
#include "platform/mono/mono_library.h"

namespace {

using namespace capstan::dotnet;

TEST(MonoLibrary, TheMonoInTheProcessGivesEveryEntryPoint) {
    ASSERT_EQ(InitCapstan((testpaths::build() + "/lib").c_str()), 1);
    EXPECT_TRUE(mono_in_process());

    std::string error = "unchanged";
    EXPECT_TRUE(load_mono(error));  // decided already: the same answer
    EXPECT_EQ(error, "unchanged");

    void* mono = dlopen(kMonoLibrary, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(mono, nullptr) << "the test links Mono";
#define CAPSTAN_EXPECT_ENTRY(name)                                                         \
    EXPECT_EQ(reinterpret_cast<void*>(capstan_mono_entry_points.name), dlsym(mono, #name)) \
        << #name;
    CAPSTAN_MONO_FUNCTIONS(CAPSTAN_EXPECT_ENTRY)
#undef CAPSTAN_EXPECT_ENTRY
    Dl_info info{};
    ASSERT_NE(dladdr(dlsym(mono, "mono_get_root_domain"), &info), 0);
    EXPECT_EQ(mono_library_path(), info.dli_fname);
    dlclose(mono);
}

}  // namespace
