/*
 * Answers questions about enum types, arrays and boxed numbers for native code. The enum and
 * conversion members pass straight to the managed ones through thunks bound on first use. Number
 * text is made natively: a boxed enum is read through its underlying type, and other values fall
 * back to ToString.
 */
#include "platform/dotnet/enum.h"

#include "platform/mono/call.h"

namespace capstan::dotnet {
namespace {
MonoClass* enum_class() {
    static MonoClass* k = corlib_class("System", "Enum");
    return k;
}
MonoClass* array_class() {
    static MonoClass* k = corlib_class("System", "Array");
    return k;
}
using TypeToRef = Thunk<MonoObject*(MonoObject*)>;
}  // namespace

Array<String> Enum::GetNames(Type enum_type) {
    static const TypeToRef get(enum_class(), "GetNames(System.Type)");
    return Array<String>(get(enum_type.get()));
}

Handle Enum::GetValues(Type enum_type) {
    static const TypeToRef get(enum_class(), "GetValues(System.Type)");
    return Handle(get(enum_type.get()));
}

Type Enum::GetUnderlyingType(Type enum_type) {
    static const TypeToRef get(enum_class(), "GetUnderlyingType(System.Type)");
    return Type(get(enum_type.get()));
}

int32_t Convert::ToInt32(Object value) {
    static MonoClass* k = corlib_class("System", "Convert");
    static const Thunk<int32_t(MonoObject*)> to_int32(k, "ToInt32(object)");
    return to_int32(value.get());
}

Object ArrayGetValue(Handle array, int32_t index) {
    static const Thunk<MonoObject*(MonoObject*, int32_t)> get(array_class(), "GetValue(int)");
    if (!array) raise("System", "NullReferenceException", "GetValue on null");
    return Object(get(array.get(), index));
}

int32_t ArrayLength(Handle array) {
    if (!array) raise("System", "NullReferenceException", "Length of null");
    // Mono's count is pointer-sized and is narrowed here to the 32 bits of the return type.
    return static_cast<int32_t>(mono_array_length(array.as<MonoArray>()));
}

namespace {
std::string Number(Object boxed) {
    MonoObject* obj = boxed.get();
    MonoClass* klass = obj ? mono_object_get_class(obj) : nullptr;
    // Only an enum gets a base type; a plain boxed Int32 leaves it null and takes the ToString
    // path.
    MonoType* base = klass && mono_class_is_enum(klass) ? mono_class_enum_basetype(klass) : nullptr;
    const void* p = base ? mono_object_unbox(obj) : nullptr;
    if (!p) return boxed.ToString().ToUtf8();
    // Width and sign must be those of the base type: a byte-based enum value of 200 gives "200",
    // while reading the same byte as signed would give "-56".
    switch (mono_type_get_type(base)) {
    case MONO_TYPE_I1: return std::to_string(*static_cast<const int8_t*>(p));
    case MONO_TYPE_U1: return std::to_string(*static_cast<const uint8_t*>(p));
    case MONO_TYPE_I2: return std::to_string(*static_cast<const int16_t*>(p));
    // A char-based enum prints as its code, so 'A' gives "65".
    case MONO_TYPE_U2: case MONO_TYPE_CHAR: return std::to_string(*static_cast<const uint16_t*>(p));
    case MONO_TYPE_I4: return std::to_string(*static_cast<const int32_t*>(p));
    case MONO_TYPE_U4: return std::to_string(*static_cast<const uint32_t*>(p));
    case MONO_TYPE_I8: return std::to_string(*static_cast<const int64_t*>(p));
    case MONO_TYPE_U8: return std::to_string(*static_cast<const uint64_t*>(p));
    default: return boxed.ToString().ToUtf8();
    }
}
}  // namespace

bool Enum::NumberText(Object boxed, std::string& text) {
    text = Number(boxed);
    return true;
}

}  // namespace capstan::dotnet
