// Halyard values as a test writes them: one maker per kind.
#pragma once

#include <cstdint>

#include "capstan_halyard.h"

namespace testvalues {

inline HalyardValue i32(int32_t v) {
    HalyardValue h{HALYARD_INT32, 0, {0}};
    h.u.i32 = v;
    return h;
}
inline HalyardValue obj(int32_t handle) {
    HalyardValue h{HALYARD_OBJECT, 0, {0}};
    h.u.i32 = handle;
    return h;
}
inline HalyardValue dbl(double v) {
    HalyardValue h{HALYARD_DOUBLE, 0, {0}};
    h.u.f64 = v;
    return h;
}

}  // namespace testvalues
