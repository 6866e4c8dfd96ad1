// System.Enum, System.Convert and element access on System.Array.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dotnet/array.h"
#include "platform/dotnet/object.h"
#include "platform/dotnet/string.h"
#include "platform/dotnet/type.h"

namespace capstan::dotnet {

struct Enum {
    static Array<String> GetNames(Type enum_type);
    static Handle GetValues(Type enum_type);  // an array of the enumeration's own type
    static Type GetUnderlyingType(Type enum_type);
    // A boxed member's value as a decimal number (its ToString gives the name); false
    // when the run time's side cannot say it.
    static bool NumberText(Object boxed, std::string& text);
};

struct Convert {
    // Range-checked: a value outside the signed 32-bit range raises OverflowException.
    static int32_t ToInt32(Object value);
};

// Array.GetValue(index): the element, boxed when it is a value.
Object ArrayGetValue(Handle array, int32_t index);
int32_t ArrayLength(Handle array);

}  // namespace capstan::dotnet
