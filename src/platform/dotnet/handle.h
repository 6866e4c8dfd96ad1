// Borrowed references to managed objects.
//
// A Handle is valid for the library call that made it, and only on its thread:
// - on Mono it is the object's address: the collector scans native stacks
//   conservatively, so an object referenced from a local variable stays alive and in
//   place, but it does not scan the native heap or static memory;
// - on CoreCLR native code never sees an address: a Handle is a slot of the calling
//   thread's local frame, which the ThreadScope of the call empties at its end.
// Handle and the value types built on it are therefore for locals and arguments only.
// Anything kept longer lives in a GcHandle (gc_handle.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dotnet/runtime_kind.h"
#ifdef CAPSTAN_ON_MONO
#include "platform/mono/mono_api.h"
#endif

namespace capstan::dotnet {

#ifdef CAPSTAN_ON_MONO
using ObjectRef = MonoObject*;
#else
using ObjectRef = std::intptr_t;  // a slot of the thread's local frame; 0 is null
#endif

class Handle {
public:
    Handle() = default;
    explicit Handle(ObjectRef object) : object_(object) {}

    ObjectRef get() const { return object_; }

    explicit operator bool() const { return object_ != ObjectRef(); }
    bool is_null() const { return object_ == ObjectRef(); }

    // Same object (reference identity, as the run time's == on references).
    bool same(const Handle& other) const;

#ifdef CAPSTAN_ON_MONO
    template <class T>
    explicit Handle(T* object) : object_(reinterpret_cast<MonoObject*>(object)) {}
    template <class T>
    T* as() const { return reinterpret_cast<T*>(object_); }
    // The object's run-time class; the handle must not be null.
    MonoClass* klass() const { return mono_object_get_class(object_); }
#endif

    // Keeps handles off the heap, where the collector would not see them.
    static void* operator new(std::size_t) = delete;
    static void* operator new[](std::size_t) = delete;

protected:
    ObjectRef object_ = ObjectRef();
};

#ifdef CAPSTAN_ON_MONO
inline bool Handle::same(const Handle& other) const { return object_ == other.object_; }
#endif

}  // namespace capstan::dotnet
