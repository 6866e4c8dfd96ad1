// FNV-1a over 16-bit units and 32-bit numbers, in the order a walk meets them; the C#
// baseline computes the same (Baseline.cs), so equal sums mean both saw the same thing.
#pragma once

#include <cstdint>

#include "capstan_records.h"

namespace bench {

struct Checksum {
    static constexpr uint64_t kPrime = 1099511628211ULL;
    uint64_t value = 14695981039346656037ULL;

    void number(int32_t n) {
        uint32_t u = static_cast<uint32_t>(n);
        for (int i = 0; i < 4; ++i) {
            value = (value ^ (u & 0xff)) * kPrime;
            u >>= 8;
        }
    }
    // Reads every unit of the BSTR; an absent string is told apart from an empty one.
    void text(const BSTR b) {
        if (!b) {
            number(-1);
            return;
        }
        const uint32_t units = reinterpret_cast<const uint32_t*>(b)[-1] / 2;
        number(static_cast<int32_t>(units));
        for (uint32_t i = 0; i < units; ++i) value = (value ^ b[i]) * kPrime;
    }
    void fold(const Checksum& other) {
        number(static_cast<int32_t>(other.value));
        number(static_cast<int32_t>(other.value >> 32));
    }
};

}  // namespace bench
