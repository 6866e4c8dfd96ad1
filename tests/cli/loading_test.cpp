// Hosts load the library linked, or with dlopen privately or globally; all must work.
#include <gtest/gtest.h>

#include "paths.h"
#include "process.h"

namespace {

TEST(Loading, LinkedLocalAndGlobalHostsAllWork) {
    const std::string xml = "/usr/lib/mono/4.5/System.Xml.dll";
    struct Case {
        const char* host;
        const char* mode;
    } cases[] = {{"dlopen_host", "local"}, {"dlopen_host", "global"}, {"linked_host", "linked"}};
    for (const Case& c : cases) {
        // The host's arguments go in this order: mode, library path, the build's lib directory,
        // then the assembly to read. All three cases pass the same list, with only the mode
        // differing.
        auto r = testsupport::run_process({testpaths::test_bin(c.host), c.mode, testpaths::library(),
                                           testpaths::build() + "/lib", xml});
        EXPECT_EQ(r.exit_code, 0) << c.mode << ": " << r.err;
        // An exact match including the newline, so a stray line from the host fails too.
        EXPECT_EQ(r.out, "System.Xml, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089\n")
            << c.mode;
    }
}

}  // namespace
