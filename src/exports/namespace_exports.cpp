#include "capstan.h"
#include "catalogue/assembly_loader.h"
#include "catalogue/namespace_listing.h"
#include "exports/boundary.h"

namespace catalogue = capstan::catalogue;
using capstan::exports::at_boundary;

namespace capstan::exports::api {

int32_t TrelListClassesInAssembly(VelkAssemblyInfo* pAsmInfo, void* /*pVariant*/) {
    // No record names no assembly; refused before the run time is touched.
    if (!pAsmInfo) return catalogue::kAssemblyNotLoaded;
    return at_boundary(catalogue::kNamespaceListingFailed,
                       [&] { return catalogue::TrelListClassesInAssembly(pAsmInfo); });
}

int32_t TrelFreeNamespaceArray(VelkNamespaceInfo** ppNameSpaceArray,
                                              int32_t numElems) {
    // The release always reports success.
    return at_boundary(catalogue::kOk, [&] {
        return catalogue::TrelFreeNamespaceArray(ppNameSpaceArray, numElems);
    });
}

}  // namespace capstan::exports::api
