// BSTRs, made and freed only by the run time's marshalling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capstan_records.h"
#include "platform/dotnet/array.h"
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

// A text that BSTRs are made of again and again (a listing's type names, recurring in
// descriptor after descriptor). Each Make is what Marshal::StringToBSTR of the text
// gives, with the same injected faults. On CoreCLR the text is copied out of the run time
// once and every BSTR is then made natively, with no call into it; on Mono it is the
// string itself. For locals only, as the String it holds on Mono.
class BstrSource {
public:
    BstrSource() = default;
    // May throw as reading the string does, or std::bad_alloc.
    explicit BstrSource(String text);
    BSTR Make() const;
    bool is_null() const;

#ifndef CAPSTAN_ON_MONO
    BstrSource(BstrSource&& other) noexcept : block_(other.block_), bytes_(other.bytes_) { other.block_ = nullptr; }
    BstrSource& operator=(BstrSource&& other) noexcept;
    BstrSource(const BstrSource&) = delete;
    BstrSource& operator=(const BstrSource&) = delete;
    ~BstrSource();

private:
    // The whole of a BSTR's block (length, text, NUL), copied as it is; null for null.
    unsigned char* block_ = nullptr;
    size_t bytes_ = 0;
#else
private:
    String text_;
#endif
};

// The BSTR sources of the first `count` texts of an array of strings (an enumeration's
// names, made into BSTRs again in each descriptor of the enumeration). On CoreCLR each
// text is copied out once, as BstrSource copies it; on Mono the array is kept and each
// Make reads its element then, since the collector may move the strings, though never
// the array that a local holds. For locals only, as the array it holds on Mono.
class BstrSources {
public:
    BstrSources() = default;
    // May throw as reading the strings does, or std::bad_alloc.
    BstrSources(Array<String> texts, int32_t count);
    BSTR Make(int32_t i) const;

private:
#ifndef CAPSTAN_ON_MONO
    std::vector<BstrSource> items_;
#else
    Array<String> texts_;
#endif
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
