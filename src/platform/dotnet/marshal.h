// BSTRs, made and freed only by the run time's marshalling.
#pragma once

#include <cstdint>

#include "capstan_records.h"
#include "platform/dotnet/string.h"

namespace capstan::dotnet {

struct Marshal {
    // Marshal.StringToBSTR: null for a null string; exhaustion (or an injected fault)
    // raises OutOfMemoryException as the run time does.
    static BSTR StringToBSTR(String text);
    // Marshal.FreeBSTR; null is ignored.
    static void FreeBSTR(BSTR bstr);
    // BSTRs made here and not yet freed here (diagnostics).
    static int64_t LiveBSTRs();
};

// Owns a BSTR until it is released into a record.
class Bstr {
public:
    explicit Bstr(String text) : bstr_(Marshal::StringToBSTR(text)) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { Marshal::FreeBSTR(bstr_); }
    BSTR get() const { return bstr_; }
    BSTR release() {
        BSTR b = bstr_;
        bstr_ = nullptr;
        return b;
    }

private:
    BSTR bstr_;
};

}  // namespace capstan::dotnet
