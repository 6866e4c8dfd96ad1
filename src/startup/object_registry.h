// Object handles: .NET objects held by the host as 32-bit integers.
//
// A handle is the value of a strong run-time GC handle. Reading the target of a value
// that was never issued, or was already freed, crashes the run time instead of raising,
// so the registry remembers which values it issued and answers null (or does nothing)
// for any other.
#pragma once

#include <cstdint>

#include "platform/dotnet/handle.h"

namespace capstan::startup {

// A new handle for `object`; 0 for null or when registration fails.
int32_t NetObjectToInt32(dotnet::Handle object) noexcept;

// The object behind a live handle; null for 0 or any value not live.
dotnet::Handle Int32ToNetObject(int32_t objectInt32) noexcept;

// Frees a live handle; any other value is ignored.
void DisposeNetObject(int32_t objectInt32) noexcept;

}  // namespace capstan::startup
