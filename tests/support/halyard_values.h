// Halyard values as a test writes them: one maker per kind.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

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

// A String result's text, taken from the agent (its block freed); anything else named
// by its kind.
inline std::string text_of(const HalyardValue& v) {
    if (v.kind != HALYARD_STRING || !v.u.text) return "kind " + std::to_string(v.kind);
    std::string t = v.u.text;
    std::free(const_cast<char*>(v.u.text));
    return t;
}

}  // namespace testvalues
