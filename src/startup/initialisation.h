// Start-up: where the domain agent's assembly lies, and how the library's domain finds it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dotnet/assembly.h"
#include "platform/dotnet/string.h"

namespace capstan::startup {

// The agent assembly's path: the resource directory followed by "/halyard.dll".
constexpr size_t kHalyardPathSize = 300;
constexpr char kHalyardFileName[] = "/halyard.dll";
constexpr size_t kMaxResourceDirLength = kHalyardPathSize - (sizeof(kHalyardFileName) - 1) - 1;

extern char gHalyardDLLPath[kHalyardPathSize];

// Stores the path and subscribes the resolution handler to the current domain.
// 1 on success; 0 for a null or too long directory (nothing changed) or when the run
// time raised. Runs inside a ThreadScope.
int32_t InitCapstan(const char* resDir);

// The assembly that the handler gives for a requested display name, or null: the
// stored path when the name begins with "Halyard". Never throws.
dotnet::Assembly ResolveSibling(dotnet::String requested_name) noexcept;

}  // namespace capstan::startup
