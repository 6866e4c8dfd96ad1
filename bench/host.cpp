// The benchmark executable is a host to the library: it exports the host functions
// and the marker that tells the library it found one.
#include <cstdint>
#include <string>

#include "bench_support.h"

namespace bench {
namespace {
int32_t g_top_level = 0;
thread_local std::string t_last_error;
}  // namespace
void set_top_level_domain(int32_t id) { g_top_level = id; }
std::string last_error() { return t_last_error; }
}  // namespace bench

extern "C" {
__attribute__((visibility("default"))) int32_t gVelkRTVersion = 1;

__attribute__((visibility("default"))) int32_t TrelGetTopLevelPanelAppDomain(void) {
    return bench::g_top_level;
}

// The text is kept (as plain ASCII) for the benchmark's own error messages; the host
// string the library names is not touched.
__attribute__((visibility("default"))) int32_t BSTRToVelkStr(const uint16_t* text, int32_t, int16_t,
                                                             void*, int32_t) {
    bench::t_last_error.clear();
    for (const uint16_t* c = text; c && *c; ++c) bench::t_last_error += *c < 0x80 ? static_cast<char>(*c) : '?';
    return 0;
}
}
