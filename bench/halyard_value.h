// The domain agent's 16-byte host value, as the agent reads and writes it.
#pragma once

#include <cstdint>

namespace bench {

struct HalyardValue {
    int32_t kind;  // 1: Int32
    int32_t reserved;
    union {
        int32_t i32;
        double f64;
        const char* text;
    } u;
};
static_assert(sizeof(HalyardValue) == 16, "the agent's host value is 16 bytes");

constexpr int32_t kInt32Kind = 1;

}  // namespace bench
