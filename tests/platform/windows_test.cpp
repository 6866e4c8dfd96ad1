// The Windows calls over the POSIX loader.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "paths.h"
#include "platform/win32/windows.h"

namespace {

using namespace capstan::win32;

const std::string kVelkrt = testpaths::test_bin("velkrt.dll");

TEST(GetModuleHandleA, NullIsTheMainProgram) {
    HMODULE main = GetModuleHandleA(nullptr);
    ASSERT_NE(main, nullptr);
    EXPECT_NE(GetProcAddress(main, "gVelkRTVersion"), nullptr);  // this executable's own
    EXPECT_NE(GetProcAddress(main, "BSTRToVelkStr"), nullptr);
    EXPECT_EQ(GetProcAddress(main, "printf"), nullptr);  // the C library's, not the program's
    EXPECT_EQ(GetProcAddress(main, "NoSuchSymbol"), nullptr);
}

TEST(GetModuleHandleA, FindsLoadedModulesByFileNameAndNeverLoads) {
    EXPECT_EQ(GetModuleHandleA("velkrt.dll"), nullptr);  // exists on disk, not loaded
    EXPECT_EQ(dlopen(kVelkrt.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    void* loaded = dlopen(kVelkrt.c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(loaded, nullptr) << dlerror();

    HMODULE velkrt = GetModuleHandleA("velkrt.dll");
    ASSERT_NE(velkrt, nullptr);
    EXPECT_NE(GetProcAddress(velkrt, "VelkrtMarker"), nullptr);   // data symbol
    EXPECT_NE(GetProcAddress(velkrt, "BSTRToVelkStr"), nullptr);  // function
    EXPECT_EQ(GetProcAddress(velkrt, "puts"), nullptr);           // a dependency's
    // Loaded globally, dlsym on the main program would find it; it is not the program's.
    EXPECT_EQ(GetProcAddress(GetModuleHandleA(nullptr), "VelkrtMarker"), nullptr);

    EXPECT_EQ(GetModuleHandleA("VELKRT.DLL"), nullptr);
    EXPECT_EQ(GetModuleHandleA("velkrt"), nullptr);
    EXPECT_EQ(GetModuleHandleA(""), nullptr);
    EXPECT_NE(GetModuleHandleA("libc.so.6"), nullptr);
}

TEST(MessageBoxA, WritesCaptionAndTextToStandardError) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, "the text", "Fatal Error", MB_TASKMODAL | MB_ICONERROR | MB_OK), IDOK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Fatal Error: the text\n");
}

TEST(ExitProcessDeathTest, EndsWithTheCodeAfterFlushing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::fputs("flushed before exit", stderr);
            ExitProcess(7);
        },
        testing::ExitedWithCode(7), "flushed before exit");
}

}  // namespace
