// Managed arrays, read in place.
#pragma once

#include <cstdint>

#include "platform/dotnet/handle.h"

namespace capstan::dotnet {

// A one-dimensional array of references, each element handed out as T.
template <class T>
class Array : public Handle {
public:
    using Handle::Handle;
    int32_t Length() const;
    T operator[](int32_t i) const;
};

#ifdef CAPSTAN_ON_MONO
template <class T>
int32_t Array<T>::Length() const {
    return is_null() ? 0 : static_cast<int32_t>(mono_array_length(as<MonoArray>()));
}
template <class T>
T Array<T>::operator[](int32_t i) const {
    return T(mono_array_get(as<MonoArray>(), MonoObject*, i));
}
#else
// The run time's side of every array of references: its length, and element i put in
// the thread's local frame.
int32_t ReferenceArrayLength(Handle array);
ObjectRef ReferenceArrayElement(Handle array, int32_t i);
template <class T>
int32_t Array<T>::Length() const {
    return is_null() ? 0 : ReferenceArrayLength(*this);
}
template <class T>
T Array<T>::operator[](int32_t i) const {
    return T(ReferenceArrayElement(*this, i));
}
#endif

}  // namespace capstan::dotnet
