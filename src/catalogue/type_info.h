// Type descriptors: the names and kind of one reflected type, with the members of an
// enumeration it is or holds. A descriptor lives inside a parameter or property record.
#pragma once

#include <cstdint>

#include "capstan_records.h"
#include "platform/dotnet/type.h"

namespace capstan::catalogue {

// Fills a zero-filled descriptor from `type`; always 0. Failures (an enumeration member
// outside the signed 32-bit range, exhausted memory, any run-time failure) leave as
// exceptions, with the descriptor holding only what was really made, so that
// FreeTypeInfo can release it.
int32_t FillTypeInfo(dotnet::Type type, VelkTypeInfo* pTypeInfo);

// A new enumeration record for `type`, or null when it is no enumeration. On failure
// nothing of the record begun is left behind.
VelkEnumInfo* GetEnumInfo(dotnet::Type type);

// Releases what a descriptor owns, but neither its own storage nor its fields; null is
// allowed. Always 0.
int32_t FreeTypeInfo(VelkTypeInfo* pTypeInfo);

// Releases an enumeration record and all it owns: 1 for null, else 0.
int32_t FreeVelkEnumInfo(VelkEnumInfo* pEnumInfo);

}  // namespace capstan::catalogue
