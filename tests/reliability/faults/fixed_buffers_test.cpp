// The library's two fixed buffers at and past their limits: the 300-byte path of the
// sibling assembly and the 300-byte fatal message of the host linkage. Nothing may be
// written past either. This file is also built against the library compiled with
// AddressSanitizer, which surrounds every global and stack buffer with poisoned bytes:
// there a single byte written past one of them stops the test with a report.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "capstan.h"
#include "host/host_functions.h"
#include "paths.h"
#include "startup/initialisation.h"
#include "test_host.h"

namespace {

namespace fs = std::filesystem;
using capstan::startup::gHalyardDLLPath;
using capstan::startup::kHalyardPathSize;

std::vector<char> path_bytes() { return std::vector<char>(gHalyardDLLPath, gHalyardDLLPath + kHalyardPathSize); }

TEST(SiblingPath, AtAndPastItsLimit) {
    ASSERT_EQ(InitCapstan("/before"), 1);
    struct Case {
        size_t length;
        bool accepted;
    } cases[] = {
        {287, true},     // with "/halyard.dll" and the NUL: exactly 300 bytes
        {288, false},    // one byte too many
        {10000, false},  // far too many
        {286, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string dir(c.length, 'd');
        const std::vector<char> before = path_bytes();
        EXPECT_EQ(InitCapstan(dir.c_str()), c.accepted ? 1 : 0);
        if (c.accepted) {
            EXPECT_EQ(std::string(gHalyardDLLPath), dir + "/halyard.dll");
        } else {
            EXPECT_EQ(path_bytes(), before) << "a refused directory changed the buffer";
        }
    }
}

// A resource directory of exactly 287 characters that really holds the agent: the path
// fills the buffer to its last byte and is still read whole, by the library's domain
// (the default agent) and by a new domain (which loads the agent from the path).
class FullPathDirectory {
public:
    FullPathDirectory() {
        char base[] = "/tmp/capstan-buffers-XXXXXX";
        if (!mkdtemp(base)) return;
        root_ = base;
        std::string dir = root_;
        while (dir.size() < 287) {
            size_t take = std::min<size_t>(287 - dir.size(), 150);  // one component: '/' and up to 149
            dir += "/" + std::string(take - 1, 'p');
        }
        fs::create_directories(dir);
        fs::copy_file(testpaths::build() + "/lib/halyard.dll", dir + "/halyard.dll");
        // The agent's .NET build, where the library looks for it beside that one.
        std::error_code none;
        if (fs::exists(testpaths::build() + "/lib/net10.0/halyard.dll", none)) {
            fs::create_directories(dir + "/net10.0");
            fs::copy_file(testpaths::build() + "/lib/net10.0/halyard.dll", dir + "/net10.0/halyard.dll");
        }
        dir_ = dir;
    }
    ~FullPathDirectory() {
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }
    const std::string& path() const { return dir_; }

private:
    std::string root_, dir_;
};

TEST(SiblingPath, AFullBufferStillLocatesTheAgent) {
    FullPathDirectory dir;
    ASSERT_EQ(dir.path().size(), 287u);
    ASSERT_EQ(InitCapstan(dir.path().c_str()), 1);
    EXPECT_EQ(std::strlen(gHalyardDLLPath), 299u);

    // The agent answers (here: a handle it never issued, its code 8).
    int32_t ok = 0;
    testhost::HostString err;
    EXPECT_EQ(TrelIsDownCastOK(123457, nullptr, "System.Object", &ok, err.out()), 8) << err.text();

    int32_t panel = 0;
    ASSERT_EQ(TrelCreateAppDomain(nullptr, nullptr, "FullPath", &panel, err.out()), 0) << err.text();
    EXPECT_EQ(TrelFreeAppDomain(panel, err.out()), 0) << err.text();
}

// The second fatal message, for a name of `length` characters. The entries the library
// holds have room for 31; longer names are put in a larger block so that the message
// can be tried at and past its own limit (a name of 270 fills its 300 bytes exactly).
struct LongEntry {
    explicit LongEntry(size_t length) : block(new char[sizeof(capstan::host::HostProcEntry) + length + 1]) {
        entry = new (block.get()) capstan::host::HostProcEntry{};
        name = std::string(length, 'n');
        name.replace(0, 8, "Missing_");  // a name no executable exports
        std::memcpy(reinterpret_cast<char*>(entry) + offsetof(capstan::host::HostProcEntry, procName), name.c_str(),
                    length + 1);
    }
    std::unique_ptr<char[]> block;
    capstan::host::HostProcEntry* entry;
    std::string name;
};

// Standard error that begins with the given text.
class BeginsWith : public ::testing::MatcherInterface<const std::string&> {
public:
    explicit BeginsWith(std::string start) : start_(std::move(start)) {}
    bool MatchAndExplain(const std::string& s, ::testing::MatchResultListener*) const override {
        return s.rfind(start_, 0) == 0;
    }
    void DescribeTo(std::ostream* os) const override { *os << "begins with " << start_; }

private:
    std::string start_;
};

TEST(FatalMessage, ANameTheHostLacksEndsTheProcessWithItsMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (size_t length : {size_t{31}, size_t{270}, size_t{271}, size_t{10000}}) {
        SCOPED_TRACE(length);
        LongEntry e(length);
        std::string text = "VELK.LIB could not locate \"" + e.name + "\".";
        if (text.size() > 299) text.resize(299);  // what the 300 bytes hold
        // The process writes the message whole, then how to make a host, and nothing before.
        EXPECT_EXIT(capstan::host::BindHostProc(*e.entry), ::testing::ExitedWithCode(1),
                    ::testing::MakeMatcher(new BeginsWith("Fatal Error: " + text + "\nAn executable is a host")));
    }
}

}  // namespace
