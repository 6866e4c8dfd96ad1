// System.Globalization: the current culture's string comparison and its sort keys.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/dotnet/object.h"
#include "platform/dotnet/string.h"

namespace capstan::dotnet {

// A byte[] read in place; valid while the array is referenced from the stack.
class ByteArray : public Handle {
public:
    using Handle::Handle;
    int32_t Length() const;
    const uint8_t* data() const;
#ifndef CAPSTAN_ON_MONO
private:
    mutable std::vector<uint8_t> copy_;  // the bytes, read out once
#endif
};

#ifdef CAPSTAN_ON_MONO
inline int32_t ByteArray::Length() const {
    return is_null() ? 0 : static_cast<int32_t>(mono_array_length(as<MonoArray>()));
}
inline const uint8_t* ByteArray::data() const {
    return is_null() ? nullptr : reinterpret_cast<const uint8_t*>(mono_array_addr_with_size(as<MonoArray>(), 1, 0));
}
#endif

class CompareInfo : public Object {
public:
    using Object::Object;
    // CultureInfo.CurrentCulture.CompareInfo of the calling thread: the comparison that
    // String.CompareTo makes.
    static CompareInfo Current();
    String Name() const;
    // GetSortKey(text).KeyData, for CompareOptions.None.
    ByteArray SortKeyData(String text) const;

    // Runs the class's type initializer in the current domain on the calling thread, if
    // it has not run there (RuntimeHelpers.RunClassConstructor). In the run time's class
    // library, CultureInfo.CompareInfo locks the culture and then needs this initializer,
    // which asks a culture for its CompareInfo: two threads that come to them first in
    // one domain, one by each way (a culture's CompareInfo, a string comparison), wait
    // for each other for ever. So every domain runs it before other threads reach it.
    // Reflective: fit for any domain.
    static void RunTypeInitializerHere();
};

}  // namespace capstan::dotnet
