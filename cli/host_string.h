// The CLI's host strings: a counted 8-bit text behind a handle, the shape the library's
// error reporting writes into through BSTRToVelkStr.
#pragma once

#include <cstdint>
#include <string>

#include "capstan.h"

struct VelkStr {
    int32_t cnt;        // bytes of text
    unsigned char str[4];  // text follows; the record grows to fit
};

namespace capstan_cli {

// A host string handle the CLI owns; errStrOut arguments are &handle().
class HostString {
public:
    HostString();
    ~HostString();
    HostString(const HostString&) = delete;
    HostString& operator=(const HostString&) = delete;

    VelkStrHandle* out() { return &handle_; }
    std::string text() const;
    void assign(const std::string& utf8);

private:
    VelkStrHandle handle_;
};

// UTF-16 (as a BSTR holds it) to UTF-8.
std::string utf16_to_utf8(const uint16_t* text, size_t units);
// A BSTR's text; an empty text for null.
std::string bstr_text(const BSTR bstr);

}  // namespace capstan_cli
