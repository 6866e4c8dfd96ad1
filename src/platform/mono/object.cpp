/*
 * Calls System.Object's methods through thunks, each built on first use and kept in a function
 * static; boxing goes straight to the embedding API.
 */
#include "platform/dotnet/object.h"

#include "platform/mono/call.h"
#include "platform/dotnet/type.h"

namespace capstan::dotnet {
namespace {
MonoClass* object_class() {
    static MonoClass* k = mono_get_object_class();
    return k;
}
}  // namespace

String Object::ToString() const {
    static const VirtualThunk<MonoObject*()> to_string(object_class(), "ToString");
    return String(to_string(object_));
}

bool Object::Equals(Object other) const {
    static const VirtualThunk<MonoBoolean(MonoObject*)> equals(object_class(), "Equals");
    return equals(object_, other.get()) != 0;
}

// GetType is not virtual in .NET, hence the plain Thunk here.
Type Object::GetType() const {
    static const Thunk<MonoObject*(MonoObject*)> get_type(object_class(), "GetType()");
    if (!object_) raise("System", "NullReferenceException", "GetType on null");
    return Type(get_type(object_));
}

// mono_value_box copies as many bytes as klass needs, so klass must be a value type no wider than
// four bytes, such as Int32 or an enum over it.
Object Object::BoxInt32(MonoClass* klass, int32_t value) {
    return Object(mono_value_box(mono_domain_get(), klass, &value));
}

}  // namespace capstan::dotnet
