// Class information: whether a class is an interface, and its chain of base classes
// from the nearest one up to System.Object, each with the assembly that defines it.
#pragma once

#include <cstdint>

#include "capstan_records.h"

namespace capstan::catalogue {

// Fills the host's record: 0 (also when the class is not found, or pClassInfo is null),
// 2 when the native heap failed, 3 when the assembly was not loaded, -1 for any other
// failure. On a non-zero status the record holds no list and nothing is left allocated;
// flags keeps what was set before the failure.
int32_t TrelGetClassInfo(const VelkAssemblyInfo& asmInfo, const char* className,
                         VelkClassInfo* pClassInfo) noexcept;

// Releases everything beneath the record (not the record, whose fields stay as they
// are). 0, also for a null record or one without a list; -1 if the release failed.
int32_t TrelFreeVelkClassInfo(VelkClassInfo* pClassInfo) noexcept;

}  // namespace capstan::catalogue
