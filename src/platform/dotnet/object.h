// System.Object, and the corlib helpers every value type needs.
#pragma once

#include "platform/dotnet/handle.h"
#include "platform/dotnet/string.h"

namespace capstan::dotnet {

class Type;

class Object : public Handle {
public:
    using Handle::Handle;
    Object(const Handle& h) : Handle(h.get()) {}

    String ToString() const;
    bool Equals(Object other) const;  // the receiver's own equality (virtual)
    Type GetType() const;

#ifdef CAPSTAN_ON_MONO
    // The run time's type test (isinst); sees through proxies to other domains.
    bool IsInstanceOf(MonoClass* klass) const {
        return object_ && mono_object_isinst(object_, klass) != nullptr;
    }

    // Boxes a 32-bit value of an enumeration or integral class.
    static Object BoxInt32(MonoClass* klass, int32_t value);
#endif
};

}  // namespace capstan::dotnet
