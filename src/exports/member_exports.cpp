#include "capstan.h"
#include "catalogue/assembly_loader.h"
#include "catalogue/method_catalogue.h"
#include "catalogue/property_catalogue.h"
#include "exports/boundary.h"

namespace catalogue = capstan::catalogue;
using capstan::exports::at_boundary;

// The listings catch every failure of their own work; what reaches the boundary is a
// run time that cannot start, so no assembly was loaded and the lists are untouched.

namespace capstan::exports::api {

int32_t TrelListMethodsInClass(VelkAssemblyInfo asmInfo, const char* className,
                                              VelkMethList** ppMethList, uint8_t bLoadMeths) {
    // Null before the run time is touched, so no failure can leave anything else there.
    if (ppMethList) *ppMethList = nullptr;
    return at_boundary(catalogue::kAssemblyNotLoaded, [&] {
        return catalogue::TrelListMethodsInClass(asmInfo, className, ppMethList, bLoadMeths);
    });
}

int32_t TrelFreeVelkMethList(VelkMethList* pMethList) {
    return at_boundary(catalogue::kFailed, [&] { return catalogue::TrelFreeVelkMethList(pMethList); });
}

int32_t TrelListPropsInClass(VelkAssemblyInfo asmInfo, const char* className,
                                            VelkPropList** ppPropList) {
    return at_boundary(catalogue::kAssemblyNotLoaded, [&] {
        return catalogue::TrelListPropsInClass(asmInfo, className, ppPropList);
    });
}

int32_t TrelFreeVelkPropList(VelkPropList* pPropList) {
    return at_boundary(catalogue::kFailed, [&] { return catalogue::TrelFreeVelkPropList(pPropList); });
}

}  // namespace capstan::exports::api
