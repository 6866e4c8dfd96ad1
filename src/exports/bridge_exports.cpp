/*
 * Hands the C-style bridge calls on to their namesakes in capstan::bridge, running them through
 * at_boundary, which enters the run time on the calling thread and then invokes the lambda. The
 * bridge function's status comes back unchanged, while an exception, whether from that entry or
 * from the bridge, comes back as kBridgeFailure. Arguments are neither checked nor converted on
 * the way, and no state is kept between calls. Domain creation and release alone do something
 * before the run time is entered, both around the id 0.
 */
#include "bridge/domain_agent.h"
#include "bridge/domain_manager.h"
#include "bridge/object_operations.h"
#include "capstan.h"
#include "exports/boundary.h"

namespace bridge = capstan::bridge;
using capstan::exports::at_boundary;

namespace capstan::exports::api {

int32_t TrelCreateAppDomain(const char* appName, const char* panelPath,
                                           const char* panelName, int32_t* pDomMgrId,
                                           VelkStrHandle* errStrOut) {
    // The id reads 0 before anything else happens, even if the run time cannot start.
    if (pDomMgrId) *pDomMgrId = 0;
    // The lambda may capture the parameters by reference because at_boundary runs it before
    // returning. If the run time cannot be entered, the lambda never runs: the caller gets
    // kBridgeFailure, an id of 0 and an errStrOut that nothing has written.
    return at_boundary(bridge::kBridgeFailure, [&] {
        return bridge::TrelCreateAppDomain(appName, panelPath, panelName, pDomMgrId, errStrOut);
    });
}

int32_t TrelFreeAppDomain(int32_t domainMgrId, VelkStrHandle* errStrOut) {
    // 0 is the id a creation leaves when it fails before reaching the bridge, so a host may
    // release it unconditionally: the answer is success, without starting the run time or touching
    // errStrOut.
    if (domainMgrId == 0) return 0;
    return at_boundary(bridge::kBridgeFailure,
                       [&] { return bridge::TrelFreeAppDomain(domainMgrId, errStrOut); });
}

int32_t TrelCreateInstance(const unsigned char* asmName,
                                          const unsigned char* className, int32_t numParams,
                                          int32_t* paramDataArray, int32_t* outParamArray,
                                          int32_t* pInstance, VelkStrHandle* errStrOut) {
    return at_boundary(bridge::kBridgeFailure, [&] {
        // The bridge:: qualifier is essential: the bare name would find this very function and
        // recurse without end.
        return bridge::TrelCreateInstance(asmName, className, numParams, paramDataArray,
                                          outParamArray, pInstance, errStrOut);
    });
}

int32_t TrelInvokeProperty(int32_t invokeType, const unsigned char* asmName,
                                          const unsigned char* className, int32_t objectInt32,
                                          const char* szProp, int32_t* pParam,
                                          const char* szPropType, int32_t getProp,
                                          VelkStrHandle* errStrOut) {
    // Argument order needs care here: asmName and className share a type, as do invokeType,
    // objectInt32 and getProp, so the compiler would accept a swap.
    return at_boundary(bridge::kBridgeFailure, [&] {
        return bridge::TrelInvokeProperty(invokeType, asmName, className, objectInt32, szProp,
                                          pParam, szPropType, getProp, errStrOut);
    });
}

int32_t TrelGetSetField(int32_t invokeType, const unsigned char* asmName,
                                       const unsigned char* className, int32_t objectInt32,
                                       const char* szField, int32_t* pParam, int32_t getField,
                                       VelkStrHandle* errStrOut) {
    // getField goes on as the plain integer received, so its meaning is settled in the bridge
    // function alone.
    return at_boundary(bridge::kBridgeFailure, [&] {
        return bridge::TrelGetSetField(invokeType, asmName, className, objectInt32, szField,
                                       pParam, getField, errStrOut);
    });
}

// TrelInvokeMethod: bridge/object_operations.cpp, beside the call it makes, which it
// takes inline.

int32_t TrelConvertToTrelType(void* pVelkData, TDIter pTdp,
                                             const char* trelTypeName, int32_t* pTrelData,
                                             VelkStrHandle* errStrOut) {
    // *pTrelData is not preset, so it still holds the caller's value when entering the run time
    // fails.
    return at_boundary(bridge::kBridgeFailure, [&] {
        return bridge::TrelConvertToTrelType(pVelkData, pTdp, trelTypeName, pTrelData, errStrOut);
    });
}

int32_t TrelConvertToVelkType(int32_t* pTrelDataObject, void* pVelkData,
                                             TDIter pTdp, int32_t bFreeData,
                                             int32_t createCleanUpProc, VelkStrHandle* errStrOut) {
    // bFreeData takes effect only once the bridge function runs; if the run time cannot be
    // entered, pVelkData is left as it was.
    return at_boundary(bridge::kBridgeFailure, [&] {
        return bridge::TrelConvertToVelkType(pTrelDataObject, pVelkData, pTdp, bFreeData,
                                             createCleanUpProc, errStrOut);
    });
}

int32_t TrelIsDownCastOK(int32_t objectInt32, const char* szAsmName,
                                        const char* szTypeName, int32_t* isOK,
                                        VelkStrHandle* errStrOut) {
    // The status has to be read before *isOK, which is not initialized here and means nothing if
    // the lambda never ran.
    return at_boundary(bridge::kBridgeFailure, [&] {
        return bridge::TrelIsDownCastOK(objectInt32, szAsmName, szTypeName, isOK, errStrOut);
    });
}

int32_t TrelGetMarshaledInstance(int32_t appDomainId, int32_t instance,
                                                int32_t* pMarshaledInstance) {
    // With no error string among the parameters, an exception's text is lost here and only
    // kBridgeFailure reaches the caller.
    return at_boundary(bridge::kBridgeFailure, [&] {
        return bridge::TrelGetMarshaledInstance(appDomainId, instance, pMarshaledInstance);
    });
}

int32_t TrelCloseInstance(int32_t appDomainId, int32_t instance) {
    // Unlike TrelFreeAppDomain there is no shortcut for 0: the run time is entered and the bridge
    // function decides what a zero id or instance means.
    return at_boundary(bridge::kBridgeFailure,
                       [&] { return bridge::TrelCloseInstance(appDomainId, instance); });
}

int32_t TrelFreeArray(int32_t appDomainId, const void* array) {
    // The array pointer is passed through without being read or released at this level.
    return at_boundary(bridge::kBridgeFailure,
                       [&] { return bridge::TrelFreeArray(appDomainId, array); });
}

}  // namespace capstan::exports::api
