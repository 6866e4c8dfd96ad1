#include "capstan.h"
#include "catalogue/assembly_loader.h"
#include "catalogue/class_info.h"
#include "exports/boundary.h"

namespace catalogue = capstan::catalogue;
using capstan::exports::at_boundary;

namespace capstan::exports::api {

int32_t TrelGetClassInfo(VelkAssemblyInfo asmInfo, const char* className,
                                        VelkClassInfo* pClassInfo) {
    if (!pClassInfo) return catalogue::kOk;  // nothing to fill, nothing is loaded
    // Emptied here as well, so that even a run time that cannot start leaves no list.
    pClassInfo->flags = 0;
    pClassInfo->pBaseClassList = nullptr;
    return at_boundary(catalogue::kFailed, [&] {
        return catalogue::TrelGetClassInfo(asmInfo, className, pClassInfo);
    });
}

int32_t TrelFreeVelkClassInfo(VelkClassInfo* pClassInfo) {
    return at_boundary(catalogue::kFailed,
                       [&] { return catalogue::TrelFreeVelkClassInfo(pClassInfo); });
}

}  // namespace capstan::exports::api
