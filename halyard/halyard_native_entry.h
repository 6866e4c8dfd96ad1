/*
 * The entry points of the domain agent on .NET (halyard/NativeEntry.cs), for the
 * library's .NET side: native code reaches the agent only through these function
 * pointers. One call of EntryPoints (through the run time host's get_function_pointer,
 * type "Halyard.NativeEntry, Halyard", method "EntryPoints", UNMANAGEDCALLERSONLY_METHOD)
 * fills a table of all of them for one copy of the assembly; an agent made in another
 * load context is reached through that copy's own table.
 *
 * Every operation takes the agent as the GCHandle that CreateAgent wrote, returns the
 * agent's error code (0 for success) and, when `text` is not null, writes there the
 * error's text as a BSTR (null on success and for an error without text), which the
 * caller releases with FreeText. Nothing thrown leaves an entry point. Texts, values
 * and arrays are those of capstan_halyard.h and docs/agent.md.
 *
 * Not installed: hosts never see it.
 */
#ifndef HALYARD_NATIVE_ENTRY_H
#define HALYARD_NATIVE_ENTRY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* UTF-16. A text is a BSTR: NUL-terminated, its length in bytes in the uint32_t just before it. */
typedef uint16_t HalyardChar;

/* The table's slots, in EntryPoints' order; new ones only ever come at the end. */
enum HalyardEntrySlot {
    HALYARD_ENTRY_CREATE_AGENT = 0,
    HALYARD_ENTRY_FREE_HANDLE = 1,
    HALYARD_ENTRY_FREE_TEXT = 2,
    HALYARD_ENTRY_INIT = 3,
    HALYARD_ENTRY_CREATE_INSTANCE = 4,
    HALYARD_ENTRY_INVOKE_PROPERTY = 5,
    HALYARD_ENTRY_GET_SET_FIELD = 6,
    HALYARD_ENTRY_INVOKE_METHOD = 7,
    HALYARD_ENTRY_CONVERT_TO_TREL_TYPE = 8,
    HALYARD_ENTRY_CONVERT_TO_VELK_TYPE = 9,
    HALYARD_ENTRY_IS_DOWN_CAST_OK = 10,
    HALYARD_ENTRY_GET_MARSHALED_INSTANCE = 11,
    HALYARD_ENTRY_FREE_INSTANCE = 12,
    HALYARD_ENTRY_FREE_ARRAY = 13,
    HALYARD_ENTRY_LIVE_HANDLES = 14,
    HALYARD_ENTRY_LIVE_ARRAYS = 15,
    HALYARD_ENTRY_COMPILED_CALLS = 16,
    HALYARD_ENTRY_CREATE_AGENT_IN_CONTEXT = 17,
    HALYARD_ENTRY_CREATE_DELEGATE = 18,
    HALYARD_ENTRY_ADD_EVENT_HANDLER = 19,
    HALYARD_ENTRY_REMOVE_EVENT_HANDLER = 20,
    HALYARD_ENTRY_REVOKE_CALLBACKS = 21,
    HALYARD_ENTRY_LIVE_CALLBACKS = 22,
    HALYARD_ENTRY_INVOKE_METHOD_AT_SITE = 23,
    HALYARD_ENTRY_INVOKE_AT_SITE = 24,
    HALYARD_ENTRY_SLOT_COUNT = 25
};

/* Writes up to `capacity` entry points into `table`; returns SLOT_COUNT (0 on failure).
 * A null table only answers the count. */
typedef int32_t (*HalyardEntryPointsFn)(void **table, int32_t capacity);

typedef int32_t (*HalyardCreateAgentFn)(intptr_t *agent, HalyardChar **text);
typedef int32_t (*HalyardFreeHandleFn)(intptr_t agent);
typedef void (*HalyardFreeTextFn)(HalyardChar *text);
typedef int32_t (*HalyardInitFn)(intptr_t agent, int32_t domainId, HalyardChar **text);
typedef int32_t (*HalyardCreateInstanceFn)(intptr_t agent, const char *asmName, const char *className,
                                           int32_t numParams, const void *paramDataArray, void *outParamArray,
                                           int32_t *pInstance, HalyardChar **text);
typedef int32_t (*HalyardInvokePropertyFn)(intptr_t agent, int32_t invokeType, const char *asmName,
                                           const char *className, int32_t objectInt32, const char *szProp,
                                           void *pParam, const char *szPropType, int32_t getProp,
                                           HalyardChar **text);
typedef int32_t (*HalyardGetSetFieldFn)(intptr_t agent, int32_t invokeType, const char *asmName,
                                        const char *className, int32_t objectInt32, const char *szField,
                                        void *pParam, int32_t getField, HalyardChar **text);
typedef int32_t (*HalyardInvokeMethodFn)(intptr_t agent, int32_t invokeType, const char *asmName,
                                         const char *className, int32_t objectInt32, const char *szMethName,
                                         int32_t numParams, const char *const *paramTypes,
                                         const void *paramDataArray, void *outParamArray, HalyardChar **text);
typedef int32_t (*HalyardConvertToTrelTypeFn)(intptr_t agent, const void *pVelkData, const void *pTD,
                                              const char *trelTypeName, int32_t *pTrelData, HalyardChar **text);
typedef int32_t (*HalyardConvertToVelkTypeFn)(intptr_t agent, int32_t *pTrelDataObject, void *pVelkData,
                                              const void *pTD, int32_t bFreeData, int32_t createCleanUpProc,
                                              HalyardChar **text);
typedef int32_t (*HalyardIsDownCastOKFn)(intptr_t agent, int32_t objectInt32, const char *szAsmName,
                                         const char *szTypeName, int32_t *isOK, HalyardChar **text);
typedef int32_t (*HalyardGetMarshaledInstanceFn)(intptr_t agent, int32_t appDomainId, int32_t instance,
                                                 int32_t *pMarshaledInstance, HalyardChar **text);
typedef int32_t (*HalyardFreeInstanceFn)(intptr_t agent, int32_t instance, HalyardChar **text);
typedef int32_t (*HalyardFreeArrayFn)(intptr_t agent, const void *array, HalyardChar **text);
/* Diagnostics: -1 for a handle that is no agent of this copy. */
typedef int32_t (*HalyardLiveHandlesFn)(intptr_t agent);
typedef int32_t (*HalyardLiveArraysFn)(intptr_t agent);
typedef int64_t (*HalyardCompiledCallsFn)(intptr_t agent);
/* A new agent in the load context behind `context` (a GCHandle of an AssemblyLoadContext;
 * 0 for the calling copy's own): the agent's file is loaded there unless it is already,
 * that copy's entry points are written to `table` (at least SLOT_COUNT of them), and its
 * CreateAgent makes the agent; the agent is reached through that table only. */
typedef int32_t (*HalyardCreateAgentInContextFn)(intptr_t context, void **table, int32_t capacity,
                                                 intptr_t *agent, HalyardChar **text);
/* .NET calling the host back (capstan_callbacks.h): fn is the host's TrelCallbackFn. */
typedef int32_t (*HalyardCreateDelegateFn)(intptr_t agent, const char *asmName, const char *delegateType,
                                           void *fn, void *context, int32_t *pInstance, HalyardChar **text);
typedef int32_t (*HalyardAddEventHandlerFn)(intptr_t agent, int32_t invokeType, const char *asmName,
                                            const char *className, int32_t objectInt32, const char *eventName,
                                            void *fn, void *context, int32_t *pCookie, HalyardChar **text);
typedef int32_t (*HalyardRemoveEventHandlerFn)(intptr_t agent, int32_t cookie, HalyardChar **text);
/* Every handler removed and delegate revoked before the agent's context goes. */
typedef int32_t (*HalyardRevokeCallbacksFn)(intptr_t agent, HalyardChar **text);
typedef int32_t (*HalyardLiveCallbacksFn)(intptr_t agent);
/* InvokeMethod for a caller that compares the texts of its calls itself. With a number
 * (from 1) in *site, the call is that site's, whose texts the caller found equal byte for
 * byte to the ones it passes; with 0 there, the site is found by the texts as InvokeMethod
 * finds it and its number, if it has one, is written back. The caller keeps a number only
 * with the texts it was given for: the texts passed with 0 must not change while the
 * number is kept. `thread` numbers the calling thread (from 1, unique in the process; 0
 * for none), so that counting the compiled calls needs no look-up of the thread. */
typedef int32_t (*HalyardInvokeMethodAtSiteFn)(intptr_t agent, int32_t *site, int32_t thread, int32_t invokeType,
                                               const char *asmName, const char *className, int32_t objectInt32,
                                               const char *szMethName, int32_t numParams,
                                               const char *const *paramTypes, const void *paramDataArray,
                                               void *outParamArray, HalyardChar **text);

/* InvokeMethodAtSite's arguments but the call's own values, in one place that the caller
 * keeps for the site: `site` as InvokeMethodAtSite's *site (the agent may write it), the
 * rest unchanged while a call of the site runs. */
typedef struct HalyardCallSite {
    int32_t site;
    int32_t thread;
    int32_t invokeType;
    int32_t numParams;
    const char *asmName;
    const char *className;
    const char *name;
    const char *const *paramTypes;
} HalyardCallSite;
/* InvokeMethodAtSite with the site's part of its arguments in `call`: a repeated call
 * passes its values and the place of its result only. */
typedef int32_t (*HalyardInvokeAtSiteFn)(intptr_t agent, HalyardCallSite *call, int32_t objectInt32,
                                         const void *paramDataArray, void *outParamArray, HalyardChar **text);

#ifdef __cplusplus
}
#endif

#endif
