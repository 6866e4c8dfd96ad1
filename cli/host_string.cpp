#include "host_string.h"

#include <cstdlib>
#include <cstring>

namespace capstan_cli {

HostString::HostString() {
    handle_ = static_cast<VelkStr**>(std::malloc(sizeof(VelkStr*)));
    *handle_ = static_cast<VelkStr*>(std::calloc(1, sizeof(VelkStr)));
}

HostString::~HostString() {
    std::free(*handle_);
    std::free(handle_);
}

std::string HostString::text() const {
    const VelkStr* s = *handle_;
    return std::string(reinterpret_cast<const char*>(s->str), static_cast<size_t>(s->cnt));
}

void HostString::assign(const std::string& utf8) {
    size_t bytes = sizeof(VelkStr) + utf8.size();
    auto* s = static_cast<VelkStr*>(std::realloc(*handle_, bytes));
    if (!s) return;
    s->cnt = static_cast<int32_t>(utf8.size());
    std::memcpy(s->str, utf8.data(), utf8.size());
    *handle_ = s;
}

std::string utf16_to_utf8(const uint16_t* text, size_t units) {
    std::string out;
    out.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // a lone surrogate
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string bstr_text(const BSTR bstr) {
    if (!bstr) return std::string();
    uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<const char*>(bstr) - 4, 4);
    return utf16_to_utf8(bstr, bytes / 2);
}

}  // namespace capstan_cli
