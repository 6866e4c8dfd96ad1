// The public properties without index parameters and the public fields of one class,
// as a list of records in native memory.
#pragma once

#include <cstdint>

#include "capstan_records.h"
#include "platform/dotnet/type.h"

namespace capstan::catalogue {

// Lists the properties, then the fields, of `className`. The status says what
// *ppPropList holds: 0 the list; 3 untouched (assembly not loaded); 6 null (the lookup
// failed); -1 a header to release: empty for a missing class, else holding the complete
// entries appended before a failure; null when even the header could not be had (and
// for a null ppPropList, which is refused).
// Writes each listed member's attribute text to standard output.
int32_t TrelListPropsInClass(const VelkAssemblyInfo& asmInfo, const char* className,
                             VelkPropList** ppPropList);

// Fills a zero-filled header: 0 when every candidate was examined, -1 after a failure,
// with the header holding the complete entries appended before it. Never throws.
int32_t GetPropertiesInClass(dotnet::Type type, VelkPropList* pPropList) noexcept;

// Releases a list and everything under it: 0, or -1 for null (nothing released) or
// when the walk met a broken entry and stopped there.
int32_t TrelFreeVelkPropList(VelkPropList* pPropList) noexcept;

}  // namespace capstan::catalogue
