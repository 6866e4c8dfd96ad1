/*
 * Moves text between native buffers and managed strings, and passes comparing and joining to
 * System.String. Making a string goes through the embedding API in the thread's current domain,
 * and a null result from it is raised as a managed exception. The managed calls use thunks built
 * on first use and kept in function statics. Copies out to native strings turn a null String into
 * an empty one, so a caller that must tell them apart checks is_null() first.
 */
#include "platform/dotnet/string.h"

#include <cstring>

#include "platform/mono/call.h"

namespace capstan::dotnet {
namespace {
MonoClass* string_class() {
    static MonoClass* k = mono_get_string_class();
    return k;
}
}  // namespace

String String::FromAnsi(const char* text) {
    return text ? FromAnsi(text, std::strlen(text)) : String();
}

// Null text gives a null String, whereas non-null text with length 0 gives an empty one. The
// length counts bytes, not characters.
String String::FromAnsi(const char* text, size_t length) {
    if (!text) return String();
    MonoString* s = mono_string_new_len(mono_domain_get(), text, static_cast<unsigned>(length));
    if (!s) raise("System", "ArgumentException", "text is not valid in the system code page");
    return String(s);
}

// The length counts UTF-16 units, so a character outside the basic plane counts as 2.
String String::FromUtf16(const char16_t* text, size_t length) {
    MonoString* s = mono_string_new_utf16(mono_domain_get(), reinterpret_cast<const mono_unichar2*>(text),
                                          static_cast<int32_t>(length));
    if (!s) raise("System", "OutOfMemoryException", "a string could not be made");
    return String(s);
}

int32_t String::Length() const { return mono_string_length(raw()); }

// The pointer leads into the managed string itself: it is not to be freed, and it is good only
// while that object is kept alive. Neither this nor Length() checks for null.
const char16_t* String::chars() const {
    return reinterpret_cast<const char16_t*>(mono_string_chars(raw()));
}

std::u16string String::ToUtf16() const {
    if (is_null()) return std::u16string();
    return std::u16string(chars(), static_cast<size_t>(Length()));
}

// Only a null instance is refused. A null `other` goes through, and .NET sorts it before every
// string, so the result is then positive.
int32_t String::CompareTo(String other) const {
    static const Thunk<int32_t(MonoObject*, MonoObject*)> compare_to(
        string_class(), "CompareTo(string)");
    if (is_null()) raise("System", "NullReferenceException", "CompareTo on a null string");
    return compare_to(get(), other.get());
}

// At most `length` characters from each index take part: "abcd" from 1 and "xbcz" from 1 with
// length 2 compare "bc" with "bc" and give 0.
int32_t String::Compare(String a, int32_t index_a, String b, int32_t index_b, int32_t length) {
    static const Thunk<int32_t(MonoObject*, int32_t, MonoObject*, int32_t, int32_t)> compare(
        string_class(), "Compare(string,int,string,int,int)");
    return compare(a.get(), index_a, b.get(), index_b, length);
}

String String::Join(String separator, Array<String> values) {
    static const Thunk<MonoObject*(MonoObject*, MonoObject*)> join(
        string_class(), "Join(string,string[])");
    return String(join(separator.get(), values.get()));
}

// .NET takes a null operand as empty, so neither argument needs a check.
String String::Concat(String a, String b) {
    static const Thunk<MonoObject*(MonoObject*, MonoObject*)> concat(
        string_class(), "Concat(string,string)");
    return String(concat(a.get(), b.get()));
}

String String::Concat(String a, String b, String c) {
    static const Thunk<MonoObject*(MonoObject*, MonoObject*, MonoObject*)> concat(
        string_class(), "Concat(string,string,string)");
    return String(concat(a.get(), b.get(), c.get()));
}

std::string String::ToUtf8() const {
    if (is_null()) return std::string();
    char* utf8 = mono_string_to_utf8(raw());
    if (!utf8) return std::string();
    std::string out(utf8);
    // The run time allocated this buffer, so it goes back through mono_free once the text is
    // copied.
    mono_free(utf8);
    return out;
}

}  // namespace capstan::dotnet
