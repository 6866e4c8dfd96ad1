// Reading BSTRs and 16-bit texts in tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "capstan_records.h"
#include "common/utf16.h"

namespace testsupport {

inline std::string utf16_to_utf8(const uint16_t* s, size_t n) { return capstan_common::Utf16ToUtf8(s, n); }

// The BSTR's text; "<null>" for a null BSTR, so tests can tell absent from empty.
inline std::string bstr_text(const BSTR b) {
    if (!b) return "<null>";
    return utf16_to_utf8(b, capstan_common::BstrUnits(b));
}

}  // namespace testsupport
