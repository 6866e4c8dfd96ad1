// Borrowed references to managed objects.
//
// The collector scans native stacks conservatively, so an object referenced from a
// local variable stays alive and in place; it does not scan the native heap or static
// memory. Handle and the value types built on it are therefore for locals and
// arguments only. Anything kept longer lives in a GcHandle (gc_handle.h).
#pragma once

#include <cstddef>

#include "platform/dotnet/mono_api.h"

namespace capstan::dotnet {

class Handle {
public:
    Handle() = default;
    explicit Handle(MonoObject* object) : object_(object) {}
    template <class T>
    explicit Handle(T* object) : object_(reinterpret_cast<MonoObject*>(object)) {}

    MonoObject* get() const { return object_; }
    template <class T>
    T* as() const { return reinterpret_cast<T*>(object_); }

    explicit operator bool() const { return object_ != nullptr; }
    bool is_null() const { return object_ == nullptr; }

    // The object's run-time class; the handle must not be null.
    MonoClass* klass() const { return mono_object_get_class(object_); }

    // Same object (reference identity, as the run time's == on references).
    bool same(const Handle& other) const { return object_ == other.object_; }

    // Keeps handles off the heap, where the collector would not see them.
    static void* operator new(std::size_t) = delete;
    static void* operator new[](std::size_t) = delete;

protected:
    MonoObject* object_ = nullptr;
};

}  // namespace capstan::dotnet
