#include "startup/object_registry.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "platform/dotnet/gc_handle.h"

namespace capstan::startup {
namespace {

struct Issued {
    std::shared_mutex mutex;
    std::unordered_set<uint32_t> values;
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
        uint32_t value = handle.value();
        // Handles reach the host as signed 32-bit values, and 0 means none.
        if (value == 0) return 0;
        Issued& table = issued();
        std::unique_lock<std::shared_mutex> lock(table.mutex);
        table.values.insert(value);
        return static_cast<int32_t>(handle.release());
    } catch (...) {
        return 0;
    }
}

dotnet::Handle Int32ToNetObject(int32_t objectInt32) noexcept {
    if (objectInt32 == 0) return dotnet::Handle();
    Issued& table = issued();
    std::shared_lock<std::shared_mutex> lock(table.mutex);
    uint32_t value = static_cast<uint32_t>(objectInt32);
    if (!table.values.count(value)) return dotnet::Handle();
    return dotnet::Handle(mono_gchandle_get_target(value));
}

void DisposeNetObject(int32_t objectInt32) noexcept {
    if (objectInt32 == 0) return;
    Issued& table = issued();
    uint32_t value = static_cast<uint32_t>(objectInt32);
    {
        std::unique_lock<std::shared_mutex> lock(table.mutex);
        if (!table.values.erase(value)) return;
    }
    dotnet::GcHandle::adopt(value).reset();
}

}  // namespace capstan::startup
