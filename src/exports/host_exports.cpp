#include "capstan.h"
#include "exports/boundary.h"
#include "host/host_functions.h"

namespace capstan::exports::api {

// Needs no run time: the pair is only kept.
int32_t TrelSetHostFunctions(TrelGetTopLevelPanelAppDomainFn topLevelPanelAppDomain, BSTRToVelkStrFn bstrToVelkStr) {
    try {
        return capstan::host::HandHostFunctions(reinterpret_cast<void*>(topLevelPanelAppDomain),
                                                reinterpret_cast<void*>(bstrToVelkStr));
    } catch (...) {
        return -1;
    }
}

}  // namespace capstan::exports::api
