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

// Plain reads and writes of a thread's own value: nothing to catch.
int32_t TrelThreadTopLevelPanelAppDomain() { return capstan::host::ThreadTopLevelPanelAppDomain(); }

int32_t TrelSetThreadTopLevelPanelAppDomain(int32_t domainId) {
    capstan::host::SetThreadTopLevelPanelAppDomain(domainId);
    return 0;
}

}  // namespace capstan::exports::api
