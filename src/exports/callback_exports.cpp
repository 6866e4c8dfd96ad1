/*
 * Creates delegates and adds or removes event handlers by passing each call unchanged to the
 * bridge function of the same name. Every call runs inside at_boundary, so a C caller gets
 * kBridgeFailure as an ordinary result when the work throws.
 */
#include "bridge/domain_agent.h"
#include "bridge/object_operations.h"
#include "capstan_callbacks.h"
#include "exports/boundary.h"

namespace bridge = capstan::bridge;
using capstan::exports::at_boundary;

namespace capstan::exports::api {

int32_t TrelCreateDelegate(const unsigned char* asmName, const unsigned char* delegateType,
                           TrelCallbackFn fn, void* context, int32_t* pInstance,
                           VelkStrHandle* errStrOut) {
    // The lambda captures by reference, so pInstance and errStrOut are the caller's own pointers
    // and the bridge writes straight through them.
    return at_boundary(bridge::kBridgeFailure, [&] {
        return bridge::TrelCreateDelegate(asmName, delegateType, fn, context, pInstance, errStrOut);
    });
}

int32_t TrelAddEventHandler(int32_t invokeType, const unsigned char* asmName,
                            const unsigned char* className, int32_t objectInt32,
                            const char* eventName, TrelCallbackFn fn, void* context,
                            int32_t* pCookie, VelkStrHandle* errStrOut) {
    return at_boundary(bridge::kBridgeFailure, [&] {
        return bridge::TrelAddEventHandler(invokeType, asmName, className, objectInt32, eventName,
                                           fn, context, pCookie, errStrOut);
    });
}

// Takes the domain id and cookie only, with no function or context, so a caller has to keep the
// cookie it got through pCookie when adding the handler.
int32_t TrelRemoveEventHandler(int32_t appDomainId, int32_t cookie, VelkStrHandle* errStrOut) {
    return at_boundary(bridge::kBridgeFailure,
                       [&] { return bridge::TrelRemoveEventHandler(appDomainId, cookie, errStrOut); });
}

}  // namespace capstan::exports::api
