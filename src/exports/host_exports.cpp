#include "capstan.h"
#include "exports/boundary.h"
#include "host/host_functions.h"

// Needs no run time: the pair is only kept.
CAPSTAN_EXPORT int32_t TrelSetHostFunctions(TrelGetTopLevelPanelAppDomainFn topLevelPanelAppDomain,
                                            BSTRToVelkStrFn bstrToVelkStr) {
    try {
        return capstan::host::HandHostFunctions(reinterpret_cast<void*>(topLevelPanelAppDomain),
                                                reinterpret_cast<void*>(bstrToVelkStr));
    } catch (...) {
        return -1;
    }
}
