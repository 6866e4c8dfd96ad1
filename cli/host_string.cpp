#include "host_string.h"

#include <cstdlib>
#include <cstring>

#include "common/utf16.h"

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
    return capstan_common::Utf16ToUtf8(text, units, capstan_common::LoneSurrogate::kReplace);
}

std::string bstr_text(const BSTR bstr) { return utf16_to_utf8(bstr, capstan_common::BstrUnits(bstr)); }

}  // namespace capstan_cli
