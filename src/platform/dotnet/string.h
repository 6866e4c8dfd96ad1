// System.String.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dotnet/array.h"
#include "platform/dotnet/handle.h"

namespace capstan::dotnet {

class String : public Handle {
public:
    using Handle::Handle;
    explicit String(const Handle& h) : Handle(h.get()) {}

    // 8-bit text of the system code page (UTF-8 on this platform), converted by the run
    // time; text the run time cannot convert raises ArgumentException. Null gives null.
    static String FromAnsi(const char* text);
    static String FromAnsi(const char* text, size_t length);
    // UTF-16 text, in the current domain.
    static String FromUtf16(const char16_t* text, size_t length);

    int32_t Length() const;
    std::u16string ToUtf16() const;  // a copy of the text; empty for null

#ifdef CAPSTAN_ON_MONO
    MonoString* raw() const { return as<MonoString>(); }
    const char16_t* chars() const;  // valid while this String is on the stack
#endif

    // The current culture's case-sensitive, linguistic comparison.
    int32_t CompareTo(String other) const;
    static int32_t Compare(String a, int32_t index_a, String b, int32_t index_b, int32_t length);

    static String Concat(String a, String b);
    static String Concat(String a, String b, String c);
    static String Join(String separator, Array<String> values);

    std::string ToUtf8() const;
};

}  // namespace capstan::dotnet
