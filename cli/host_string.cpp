/*
 * Wraps the host kit's C string and BSTR functions for the CLI: texts come back as std::string
 * copies, and a failed creation, assignment or conversion becomes std::bad_alloc.
 */
#include "host_string.h"

#include <cstdlib>
#include <memory>
#include <new>

namespace capstan_cli {

HostString::HostString() : handle_(capstan_string_new()) {
    if (!handle_) throw std::bad_alloc();
}

HostString::~HostString() { capstan_string_free(handle_); }

std::string HostString::text() const {
    return std::string(capstan_string_text(handle_), capstan_string_length(handle_));
}

void HostString::assign(const std::string& utf8) {
    if (capstan_string_assign(handle_, utf8.data(), utf8.size()) != 0) throw std::bad_alloc();
}

std::string bstr_text(BSTR bstr) {
    if (!bstr) return {};
    size_t bytes = 0;
    // The converted buffer is released with free, even if building the result throws.
    std::unique_ptr<char, decltype(&std::free)> utf8(capstan_bstr_to_utf8(bstr, &bytes), &std::free);
    if (!utf8) throw std::bad_alloc();
    return std::string(utf8.get(), bytes);
}

}  // namespace capstan_cli
