// Reading BSTRs and 16-bit texts in tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "capstan_records.h"

namespace testsupport {

inline std::string utf16_to_utf8(const uint16_t* s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The BSTR's text; "<null>" for a null BSTR, so tests can tell absent from empty.
inline std::string bstr_text(const BSTR b) {
    if (!b) return "<null>";
    uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<const char*>(b) - 4, 4);
    return utf16_to_utf8(b, bytes / 2);
}

}  // namespace testsupport
