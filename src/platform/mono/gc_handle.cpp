/*
 * Owns one Mono GC handle per instance and keeps a process-wide count of the handles outstanding.
 */
#include "platform/dotnet/gc_handle.h"

#include <atomic>

namespace capstan::dotnet {
namespace {
std::atomic<int64_t> g_live{0};
}

GcHandle::GcHandle(Handle object) {
    if (object.is_null()) return;
    // The false asks for an unpinned handle: it keeps the object alive, but the collector may
    // still move it.
    value_ = mono_gchandle_new(object.get(), false);
    if (value_) g_live.fetch_add(1, std::memory_order_relaxed);
}

void GcHandle::reset() {
    if (!value_) return;
    // Zeroing value_ here makes a second reset a no-op, so each handle is uncounted once.
    mono_gchandle_free(std::exchange(value_, 0));
    g_live.fetch_sub(1, std::memory_order_relaxed);
}

Handle GcHandle::target() const {
    return value_ ? Handle(mono_gchandle_get_target(value_)) : Handle();
}

Handle GcHandle::TargetOf(GcHandleValue value) {
    return value ? Handle(mono_gchandle_get_target(value)) : Handle();
}

int64_t GcHandle::live() { return g_live.load(); }

}  // namespace capstan::dotnet
