// UTF-16 texts (as BSTRs hold them) to UTF-8, for the programs around the library: the
// CLI, the benchmarks, the fuzz harness and the tests. The library itself converts
// through the run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace capstan_common {

// What becomes of a surrogate without its partner: encoded as it stands (so that
// a text read back into the library names the same thing), or U+FFFD (for people).
enum class LoneSurrogate { kKeep, kReplace };

inline std::string Utf16ToUtf8(const uint16_t* s, size_t n, LoneSurrogate lone = LoneSurrogate::kKeep) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00u);
        else if (c >= 0xD800 && c <= 0xDFFF && lone == LoneSurrogate::kReplace)
            c = 0xFFFD;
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

// A BSTR's length in 16-bit units, from the byte count in front of it; 0 for null.
inline size_t BstrUnits(const uint16_t* bstr) {
    if (!bstr) return 0;
    uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<const char*>(bstr) - 4, 4);
    return bytes / 2;
}

}  // namespace capstan_common
