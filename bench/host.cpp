// The benchmark executable is a host to the library: it exports the host functions
// and the marker that tells the library it found one.
#include <cstdint>

#include "bench_support.h"

namespace bench {
namespace {
int32_t g_top_level = 0;
}
void set_top_level_domain(int32_t id) { g_top_level = id; }
}  // namespace bench

extern "C" {
__attribute__((visibility("default"))) int32_t gVelkRTVersion = 1;

__attribute__((visibility("default"))) int32_t TrelGetTopLevelPanelAppDomain(void) {
    return bench::g_top_level;
}

// Error texts are not kept: a benchmark only counts what it is told.
__attribute__((visibility("default"))) int32_t BSTRToVelkStr(const uint16_t*, int32_t, int16_t,
                                                             void*, int32_t) {
    return 0;
}
}
