// The CLI's host strings and BSTR texts, over the host kit's.
#pragma once

#include <string>

#include "capstan_host.h"

namespace capstan_cli {

// A host string the CLI owns; errStrOut arguments are out().
class HostString {
public:
    HostString();  // throws std::bad_alloc
    ~HostString();
    HostString(const HostString&) = delete;
    HostString& operator=(const HostString&) = delete;

    VelkStrHandle* out() { return &handle_; }
    std::string text() const;
    void assign(const std::string& utf8);  // throws std::bad_alloc

private:
    VelkStrHandle handle_;
};

// A BSTR's text as UTF-8; an empty text for null. Throws std::bad_alloc.
std::string bstr_text(BSTR bstr);

}  // namespace capstan_cli
