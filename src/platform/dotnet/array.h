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
    int32_t Length() const {
        return is_null() ? 0 : static_cast<int32_t>(mono_array_length(as<MonoArray>()));
    }
    T operator[](int32_t i) const { return T(mono_array_get(as<MonoArray>(), MonoObject*, i)); }
};

}  // namespace capstan::dotnet
