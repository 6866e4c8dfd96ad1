#include "startup/object_registry.h"

#include <cstdint>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/dotnet/gc_handle.h"

namespace capstan::startup {
namespace {

// Live handles by the id the host holds. The id is the run-time handle's own value where
// that is a positive 32-bit integer (Mono's handles are small integers, and hosts and the
// agent have always seen those); a run time whose handles are addresses gets ids counted
// here instead.
struct Issued {
    std::shared_mutex mutex;
    std::unordered_map<int32_t, dotnet::GcHandleValue> values;
    int32_t next = 0;

    int32_t id_for(dotnet::GcHandleValue value) {  // the lock is held
        constexpr auto kMax = static_cast<dotnet::GcHandleValue>(std::numeric_limits<int32_t>::max());
        if (value <= kMax && !values.count(static_cast<int32_t>(value))) return static_cast<int32_t>(value);
        for (int32_t tries = 0; tries < std::numeric_limits<int32_t>::max(); ++tries) {
            next = next == std::numeric_limits<int32_t>::max() ? 1 : next + 1;
            if (!values.count(next)) return next;
        }
        return 0;
    }
};

Issued& issued() {
    static Issued* table = new Issued;  // never destroyed: handles may be used at exit
    return *table;
}

}  // namespace

int32_t NetObjectToInt32(dotnet::Handle object) noexcept {
    if (object.is_null()) return 0;
    try {
        dotnet::GcHandle handle(object);
        if (!handle) return 0;
        Issued& table = issued();
        std::unique_lock<std::shared_mutex> lock(table.mutex);
        // Handles reach the host as signed 32-bit values, and 0 means none.
        const int32_t id = table.id_for(handle.value());
        if (id == 0) return 0;
        table.values.emplace(id, handle.value());
        handle.release();
        return id;
    } catch (...) {
        return 0;
    }
}

dotnet::Handle Int32ToNetObject(int32_t objectInt32) noexcept {
    if (objectInt32 == 0) return dotnet::Handle();
    Issued& table = issued();
    std::shared_lock<std::shared_mutex> lock(table.mutex);
    auto it = table.values.find(objectInt32);
    if (it == table.values.end()) return dotnet::Handle();
    return dotnet::GcHandle::TargetOf(it->second);
}

void DisposeNetObject(int32_t objectInt32) noexcept {
    if (objectInt32 == 0) return;
    Issued& table = issued();
    dotnet::GcHandleValue value;
    {
        std::unique_lock<std::shared_mutex> lock(table.mutex);
        auto it = table.values.find(objectInt32);
        if (it == table.values.end()) return;
        value = it->second;
        table.values.erase(it);
    }
    dotnet::GcHandle::adopt(value).reset();
}

}  // namespace capstan::startup
