/*
 * Gives native code a managed ArrayList to add objects to and search, each operation through a
 * thunk bound on first use. The null check on the list is made here, before the thunk is entered,
 * so a null list raises NullReferenceException.
 */
#include "platform/dotnet/array_list.h"

#include "platform/mono/call.h"

namespace capstan::dotnet {
namespace {
MonoClass* array_list_class() {
    static MonoClass* k = corlib_class("System.Collections", "ArrayList");
    return k;
}
}  // namespace

// Only lists made by New() reach these members, so the receiver's class is fixed and
// plain thunks are enough.
ArrayList ArrayList::New() {
    static const Thunk<void(MonoObject*)> ctor(array_list_class(), ".ctor()");
    MonoObject* self = mono_object_new(mono_domain_get(), array_list_class());
    if (!self) raise("System", "OutOfMemoryException", "ArrayList");
    ctor(self);
    return ArrayList(self);
}

// Returns the index at which the value was put: 0 for the first element, 1 for the next.
int32_t ArrayList::Add(Object value) {
    static const Thunk<int32_t(MonoObject*, MonoObject*)> add(array_list_class(), "Add(object)");
    if (!object_) raise("System", "NullReferenceException", "Add on null");
    return add(object_, value.get());
}

// Compares with Equals and answers -1 when nothing matches.
int32_t ArrayList::IndexOf(Object value) const {
    static const Thunk<int32_t(MonoObject*, MonoObject*)> index_of(array_list_class(),
                                                                     "IndexOf(object)");
    if (!object_) raise("System", "NullReferenceException", "IndexOf on null");
    return index_of(object_, value.get());
}

}  // namespace capstan::dotnet
