// Owning references: a run-time GC handle held by an RAII object.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/dotnet/handle.h"

namespace capstan::dotnet {

#ifdef CAPSTAN_ON_MONO
using GcHandleValue = uint32_t;  // Mono's handles are small integers
#else
using GcHandleValue = uintptr_t;  // GCHandle.ToIntPtr
#endif

// A strong, non-pinning GC handle (what GCHandle.Alloc gives). The target is fetched at
// each use, because the collector may move it.
class GcHandle {
public:
    GcHandle() = default;
    explicit GcHandle(Handle object);
    GcHandle(GcHandle&& other) noexcept : value_(std::exchange(other.value_, 0)) {}
    GcHandle& operator=(GcHandle&& other) noexcept {
        if (this != &other) {
            reset();
            value_ = std::exchange(other.value_, 0);
        }
        return *this;
    }
    GcHandle(const GcHandle&) = delete;
    GcHandle& operator=(const GcHandle&) = delete;
    ~GcHandle() { reset(); }

    // Takes ownership of a handle value issued earlier and released from its owner.
    static GcHandle adopt(GcHandleValue value) {
        GcHandle h;
        h.value_ = value;
        return h;
    }
    // Gives up ownership; the caller becomes responsible for the value.
    GcHandleValue release() { return std::exchange(value_, 0); }

    void reset();
    GcHandleValue value() const { return value_; }
    explicit operator bool() const { return value_ != 0; }
    Handle target() const;
    // The target of a live handle's value, without owning it.
    static Handle TargetOf(GcHandleValue value);

    // Handles allocated through this class and not yet freed (diagnostics).
    static int64_t live();

private:
    GcHandleValue value_ = 0;
};

// A GcHandle that hands its target back as a facade value type.
template <class T>
class Persistent {
public:
    Persistent() = default;
    explicit Persistent(const T& value) : handle_(value) {}
    T get() const { return T(handle_.target().get()); }
    explicit operator bool() const { return static_cast<bool>(handle_); }
    void reset() { handle_.reset(); }

private:
    GcHandle handle_;
};

}  // namespace capstan::dotnet
