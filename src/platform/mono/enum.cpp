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
    return static_cast<int32_t>(mono_array_length(array.as<MonoArray>()));
}

}  // namespace capstan::dotnet
