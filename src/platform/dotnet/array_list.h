// System.Collections.ArrayList, as far as the library uses it.
#pragma once

#include <cstdint>

#include "platform/dotnet/object.h"

namespace capstan::dotnet {

class ArrayList : public Object {
public:
    using Object::Object;
    static ArrayList New();  // new ArrayList()

    int32_t Add(Object value);
    // The first element equal to `value` under the elements' own equality, or -1.
    int32_t IndexOf(Object value) const;
};

}  // namespace capstan::dotnet
