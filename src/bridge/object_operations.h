// The object operations: each chooses its agent, hands it the call with every argument
// unchanged, and reports the agent's error object. The library reads and writes none of
// the data behind the pointer arguments; that is the agent's.
#pragma once

#include <cstdint>

#include "bridge/domain_agent.h"
#include "capstan.h"
#include "capstan_callbacks.h"

namespace capstan::bridge {

// Each returns 0, the agent's error code, or kBridgeFailure (the default agent could
// not be made, or no error object could be made or read), with the message in the host
// string that errStrOut names. All run inside a ThreadScope and never throw.
int32_t TrelCreateInstance(const unsigned char* asmName, const unsigned char* className,
                           int32_t numParams, int32_t* paramDataArray, int32_t* outParamArray,
                           int32_t* pInstance, VelkStrHandle* errStrOut) noexcept;
int32_t TrelInvokeProperty(int32_t invokeType, const unsigned char* asmName,
                           const unsigned char* className, int32_t objectInt32, const char* szProp,
                           int32_t* pParam, const char* szPropType, int32_t getProp,
                           VelkStrHandle* errStrOut) noexcept;
int32_t TrelGetSetField(int32_t invokeType, const unsigned char* asmName,
                        const unsigned char* className, int32_t objectInt32, const char* szField,
                        int32_t* pParam, int32_t getField, VelkStrHandle* errStrOut) noexcept;
int32_t TrelInvokeMethod(int32_t invokeType, const unsigned char* asmName,
                         const unsigned char* className, int32_t objectInt32,
                         const char* szMethName, int32_t numParams, const char** paramTypes,
                         int32_t* paramDataArray, int32_t* outParamArray,
                         VelkStrHandle* errStrOut) noexcept;
int32_t TrelConvertToTrelType(void* pVelkData, TDIter pTdp, const char* trelTypeName,
                              int32_t* pTrelData, VelkStrHandle* errStrOut) noexcept;
int32_t TrelConvertToVelkType(int32_t* pTrelDataObject, void* pVelkData, TDIter pTdp,
                              int32_t bFreeData, int32_t createCleanUpProc,
                              VelkStrHandle* errStrOut) noexcept;
int32_t TrelIsDownCastOK(int32_t objectInt32, const char* szAsmName, const char* szTypeName,
                         int32_t* isOK, VelkStrHandle* errStrOut) noexcept;

// Copies `instance` when appDomainId is the top-level domain; otherwise the call
// agent's answer. 0 without an agent, leaving the output alone. Never delivers a
// message.
int32_t TrelGetMarshaledInstance(int32_t appDomainId, int32_t instance,
                                 int32_t* pMarshaledInstance) noexcept;

// FreeInstance on the agent of appDomainId (0: the top-level domain's). Never delivers
// a message.
int32_t TrelCloseInstance(int32_t appDomainId, int32_t instance) noexcept;

// FreeArray on the agent of appDomainId (0: the top-level domain's), as TrelCloseInstance
// chooses it; nothing for a null array. Never delivers a message.
int32_t TrelFreeArray(int32_t appDomainId, const void* array) noexcept;

// .NET calling the host back (capstan_callbacks.h): the first two on the call agent, as
// TrelCreateInstance and TrelInvokeProperty choose it; the removal on the agent of
// appDomainId, as TrelCloseInstance chooses it, with its message delivered.
int32_t TrelCreateDelegate(const unsigned char* asmName, const unsigned char* delegateType,
                           TrelCallbackFn fn, void* context, int32_t* pInstance,
                           VelkStrHandle* errStrOut) noexcept;
int32_t TrelAddEventHandler(int32_t invokeType, const unsigned char* asmName,
                            const unsigned char* className, int32_t objectInt32,
                            const char* eventName, TrelCallbackFn fn, void* context,
                            int32_t* pCookie, VelkStrHandle* errStrOut) noexcept;
int32_t TrelRemoveEventHandler(int32_t appDomainId, int32_t cookie, VelkStrHandle* errStrOut) noexcept;

// Before a domain is freed, while the gate is still open: its agent's handlers are
// removed and its delegates revoked, once their calls on other threads have ended (a
// call in flight that re-enters the library must not meet a closed gate). 0, or the
// agent's refusal (the calling thread is inside one of the domain's host functions),
// reported to errStrOut. An agent without the operation has nothing to revoke.
int32_t revoke_callbacks(const DomainAgent& agent, VelkStrHandle* errStrOut) noexcept;

}  // namespace capstan::bridge
