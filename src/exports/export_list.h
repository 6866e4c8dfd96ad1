// Every export of the library, for the code that hands each call to the copy of the
// chosen run time (dispatch.cpp). X(name, parameters, arguments).
#pragma once

#include "capstan.h"
#include "capstan_callbacks.h"

// Parameters and arguments each sit in their own parentheses so that their commas do not split
// them into further macro arguments. X(TrelFreeBSTR, (BSTR bstr), (bstr)) thus becomes the
// declaration int32_t TrelFreeBSTR (BSTR bstr); and the forwarding call TrelFreeBSTR (bstr). An
// export without parameters still needs both groups, written (void) and (). The arguments must
// name the parameters in the same order: two swapped int32_t values, such as appDomainId and
// cookie, would still compile. Dispatch.cpp gives each entry an int32_t result and calls it in the
// copy's exports::api namespace, so every entry needs a definition there with exactly these
// parameter types.
#define CAPSTAN_EXPORTS(X)                                                                          \
    X(InitCapstan, (const char* resDir), (resDir))                                                  \
    X(TrelDescribeRuntime, (char* text, int32_t capacity), (text, capacity))                        \
    X(TrelFreeBSTR, (BSTR bstr), (bstr))                                                            \
    X(TrelGetLastCatalogueFailure, (char* buffer, int32_t size), (buffer, size))                    \
    X(TrelSetHostFunctions,                                                                         \
      (TrelGetTopLevelPanelAppDomainFn topLevelPanelAppDomain, BSTRToVelkStrFn bstrToVelkStr),      \
      (topLevelPanelAppDomain, bstrToVelkStr))                                                      \
    X(TrelThreadTopLevelPanelAppDomain, (void), ())                                                 \
    X(TrelSetThreadTopLevelPanelAppDomain, (int32_t domainId), (domainId))                          \
    X(TrelGetStrongAssemblyName, (VelkAssemblyInfo asmInfo, BSTR* pBstr), (asmInfo, pBstr))         \
    X(TrelListClassesInAssembly, (VelkAssemblyInfo * pAsmInfo, void* pVariant), (pAsmInfo, pVariant)) \
    X(TrelFreeNamespaceArray, (VelkNamespaceInfo * *ppNameSpaceArray, int32_t numElems),             \
      (ppNameSpaceArray, numElems))                                                                 \
    X(TrelGetClassInfo, (VelkAssemblyInfo asmInfo, const char* className, VelkClassInfo* pClassInfo), \
      (asmInfo, className, pClassInfo))                                                             \
    X(TrelFreeVelkClassInfo, (VelkClassInfo * pClassInfo), (pClassInfo))                            \
    X(TrelListMethodsInClass,                                                                       \
      (VelkAssemblyInfo asmInfo, const char* className, VelkMethList** ppMethList, uint8_t bLoadMeths), \
      (asmInfo, className, ppMethList, bLoadMeths))                                                 \
    X(TrelFreeVelkMethList, (VelkMethList * pMethList), (pMethList))                                \
    X(TrelListPropsInClass, (VelkAssemblyInfo asmInfo, const char* className, VelkPropList** ppPropList), \
      (asmInfo, className, ppPropList))                                                             \
    X(TrelFreeVelkPropList, (VelkPropList * pPropList), (pPropList))                                \
    X(TrelCreateAppDomain,                                                                          \
      (const char* appName, const char* panelPath, const char* panelName, int32_t* pDomMgrId,       \
       VelkStrHandle* errStrOut),                                                                   \
      (appName, panelPath, panelName, pDomMgrId, errStrOut))                                        \
    X(TrelFreeAppDomain, (int32_t domainMgrId, VelkStrHandle * errStrOut), (domainMgrId, errStrOut)) \
    X(TrelCreateInstance,                                                                           \
      (const unsigned char* asmName, const unsigned char* className, int32_t numParams,             \
       int32_t* paramDataArray, int32_t* outParamArray, int32_t* pInstance, VelkStrHandle* errStrOut), \
      (asmName, className, numParams, paramDataArray, outParamArray, pInstance, errStrOut))         \
    X(TrelInvokeProperty,                                                                           \
      (int32_t invokeType, const unsigned char* asmName, const unsigned char* className,            \
       int32_t objectInt32, const char* szProp, int32_t* pParam, const char* szPropType,            \
       int32_t getProp, VelkStrHandle* errStrOut),                                                  \
      (invokeType, asmName, className, objectInt32, szProp, pParam, szPropType, getProp, errStrOut)) \
    X(TrelGetSetField,                                                                              \
      (int32_t invokeType, const unsigned char* asmName, const unsigned char* className,            \
       int32_t objectInt32, const char* szField, int32_t* pParam, int32_t getField,                 \
       VelkStrHandle* errStrOut),                                                                   \
      (invokeType, asmName, className, objectInt32, szField, pParam, getField, errStrOut))          \
    X(TrelInvokeMethod,                                                                             \
      (int32_t invokeType, const unsigned char* asmName, const unsigned char* className,            \
       int32_t objectInt32, const char* szMethName, int32_t numParams, const char** paramTypes,     \
       int32_t* paramDataArray, int32_t* outParamArray, VelkStrHandle* errStrOut),                  \
      (invokeType, asmName, className, objectInt32, szMethName, numParams, paramTypes,              \
       paramDataArray, outParamArray, errStrOut))                                                   \
    X(TrelInvokeMethodCall, (const TrelMethodCall* call), (call))                                  \
    X(TrelConvertToTrelType,                                                                        \
      (void* pVelkData, TDIter pTdp, const char* trelTypeName, int32_t* pTrelData,                  \
       VelkStrHandle* errStrOut),                                                                   \
      (pVelkData, pTdp, trelTypeName, pTrelData, errStrOut))                                        \
    X(TrelConvertToVelkType,                                                                        \
      (int32_t * pTrelDataObject, void* pVelkData, TDIter pTdp, int32_t bFreeData,                  \
       int32_t createCleanUpProc, VelkStrHandle* errStrOut),                                        \
      (pTrelDataObject, pVelkData, pTdp, bFreeData, createCleanUpProc, errStrOut))                  \
    X(TrelIsDownCastOK,                                                                             \
      (int32_t objectInt32, const char* szAsmName, const char* szTypeName, int32_t* isOK,           \
       VelkStrHandle* errStrOut),                                                                   \
      (objectInt32, szAsmName, szTypeName, isOK, errStrOut))                                        \
    X(TrelGetMarshaledInstance, (int32_t appDomainId, int32_t instance, int32_t* pMarshaledInstance), \
      (appDomainId, instance, pMarshaledInstance))                                                  \
    X(TrelCloseInstance, (int32_t appDomainId, int32_t instance), (appDomainId, instance))          \
    X(TrelFreeArray, (int32_t appDomainId, const void* array), (appDomainId, array))              \
    X(TrelCreateDelegate,                                                                           \
      (const unsigned char* asmName, const unsigned char* delegateType, TrelCallbackFn fn,          \
       void* context, int32_t* pInstance, VelkStrHandle* errStrOut),                                \
      (asmName, delegateType, fn, context, pInstance, errStrOut))                                   \
    X(TrelAddEventHandler,                                                                          \
      (int32_t invokeType, const unsigned char* asmName, const unsigned char* className,            \
       int32_t objectInt32, const char* eventName, TrelCallbackFn fn, void* context,                \
       int32_t* pCookie, VelkStrHandle* errStrOut),                                                 \
      (invokeType, asmName, className, objectInt32, eventName, fn, context, pCookie, errStrOut))    \
    X(TrelRemoveEventHandler, (int32_t appDomainId, int32_t cookie, VelkStrHandle* errStrOut),      \
      (appDomainId, cookie, errStrOut))
