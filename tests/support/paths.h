// Where the build put what the tests use.
#pragma once

#include <string>

namespace testpaths {

// The three roots are macros fixed when the tests are compiled. The other paths are plain joins,
// with no check that anything exists: fixture("resources/a") is fixtures() + "/resources/a".
inline std::string build() { return CAPSTAN_TEST_BUILD_DIR; }
inline std::string source() { return CAPSTAN_TEST_SOURCE_DIR; }
inline std::string fixtures() { return CAPSTAN_TEST_FIXTURE_DIR; }
inline std::string fixture(const std::string& name) { return fixtures() + "/" + name; }
inline std::string library() { return build() + "/lib/libcapstan.so"; }
inline std::string cli() { return build() + "/bin/capstan"; }
inline std::string test_bin(const std::string& name) { return build() + "/tests/bin/" + name; }

}  // namespace testpaths
