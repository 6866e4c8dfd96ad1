// The constructors or methods of one class, as a list of records in native memory.
#pragma once

#include <cstdint>

#include "capstan_records.h"
#include "platform/dotnet/type.h"

namespace capstan::catalogue {

// Lists the public methods (bLoadMeths nonzero) or public constructors of `className`:
// 0 with the list in *ppMethList; otherwise *ppMethList is null and nothing is left to
// release: 3 (assembly not loaded), 5 (no such class, its lookup failed, or no memory
// for the header), -1 (a member could not be described; -1 also for a null ppMethList).
int32_t TrelListMethodsInClass(const VelkAssemblyInfo& asmInfo, const char* className,
                               VelkMethList** ppMethList, uint8_t bLoadMeths);

// Fills a zero-filled header: 0 when every candidate was examined, -1 after a failure,
// with the header holding the complete entries appended before it. Never throws.
int32_t GetMethodsOrConstrsInClass(dotnet::Type type, VelkMethList* pMethList,
                                   bool bLoadMeths) noexcept;

// Releases a list and everything under it: 0 (also for null), or -1 when the walk met
// a broken entry and stopped there.
int32_t TrelFreeVelkMethList(VelkMethList* pMethList) noexcept;

}  // namespace capstan::catalogue
