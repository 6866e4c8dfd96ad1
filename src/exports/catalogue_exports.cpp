/*
 * Looks up an assembly's strong name and releases BSTRs, turning failures into plain return
 * values. The lookup reports kFailed when its work throws, while the release reports 0 whatever
 * happens.
 */
#include "capstan.h"
#include "catalogue/assembly_loader.h"
#include "exports/boundary.h"
#include "platform/dotnet/marshal.h"

namespace catalogue = capstan::catalogue;
using capstan::exports::at_boundary;

namespace capstan::exports::api {

int32_t TrelGetStrongAssemblyName(VelkAssemblyInfo asmInfo, BSTR* pBstr) {
    // A missing name is refused before the run time is touched.
    if (!asmInfo.pAssemblyName) return catalogue::kAssemblyNotLoaded;
    return at_boundary(catalogue::kFailed,
                       [&] { return catalogue::TrelGetStrongAssemblyName(asmInfo, pBstr); });
}

// Bypasses at_boundary and swallows any exception, so the caller cannot learn from the result that
// a release failed.
int32_t TrelFreeBSTR(BSTR bstr) {
    try {
        capstan::dotnet::Marshal::FreeBSTR(bstr);
    } catch (...) {
    }
    return 0;
}

}  // namespace capstan::exports::api
