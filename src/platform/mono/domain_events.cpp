/*
 * Hooks Mono's profiler interface to pass each domain unload on to one registered listener.
 */
#include "platform/mono/domain_events.h"

#include <mono/metadata/profiler.h>

#include <atomic>
#include <mutex>

// The run time hands its profiler object back to every callback; this one carries nothing.
struct _MonoProfiler {
    int unused;
};

namespace capstan::dotnet {
namespace {

_MonoProfiler g_profiler{};
std::atomic<DomainUnloaded> g_listener{nullptr};

void on_domain_unloaded(MonoProfiler*, MonoDomain* domain) {
    if (DomainUnloaded listener = g_listener.load(std::memory_order_acquire)) listener(domain);
}

}  // namespace

bool listen_for_domain_unloads(DomainUnloaded listener) noexcept {
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [listener] {
        // The listener is stored before the callback is set, so the first event already finds it.
        // Without a profiler handle `installed` stays false, and as call_once does not run again,
        // later calls return false too.
        g_listener.store(listener, std::memory_order_release);
        MonoProfilerHandle handle = mono_profiler_create(&g_profiler);
        if (!handle) return;
        mono_profiler_set_domain_unloaded_callback(handle, on_domain_unloaded);
        installed = true;
    });
    return installed;
}

}  // namespace capstan::dotnet
