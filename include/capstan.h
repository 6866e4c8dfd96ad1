/*
 * Capstan: a native library through which a host program reaches .NET.
 *
 * Plain C interface. Every export uses the platform's C calling convention and
 * returns a signed 32-bit status: 0 is success everywhere except InitCapstan,
 * which returns 1 for success and 0 for failure.
 */
#ifndef CAPSTAN_H
#define CAPSTAN_H

#include <stddef.h>
#include <stdint.h>

#include "capstan_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(CAPSTAN_BUILDING)
#define CAPSTAN_API __attribute__((visibility("default")))
#else
#define CAPSTAN_API
#endif

/* ---- Host contract ------------------------------------------------------------
 * The host's string record (never read or written by the library) is reached
 * through a handle: a pointer to a pointer to the record. Every errStrOut is the
 * address of the caller's handle variable.                                       */
typedef struct VelkStr VelkStr;
typedef VelkStr **VelkStrHandle;

/* The host's type-descriptor cursor, passed by value to the two conversions. */
typedef struct TDIter {
    const int16_t *pTD;
} TDIter;

/* Functions the host exports (from its executable, or from an already-loaded
 * "velkrt.dll"); the library finds them by name on first use. An executable
 * marks itself as a host by also exporting "gVelkRTVersion" or "VZNewHandle".  */
typedef int32_t (*TrelGetTopLevelPanelAppDomainFn)(void);
typedef int32_t (*BSTRToVelkStrFn)(const uint16_t *text, int32_t zero, int16_t fortyEight,
                                   void *errStrOut, int32_t zero2);

/* A host that cannot export them (an interpreter, a virtual machine) hands them over
 * instead, before its first object call: from then on every call goes to the handed
 * pair and nothing is looked up by name, so no marker is needed and the process never
 * ends for want of a host function. Any thread, at any time, again and again: the
 * later pair wins (a call already under way may still reach the earlier one, so keep
 * every pair handed callable for the life of the process). Both are required: 0, or
 * -1 with nothing changed when either is NULL. Needs no InitCapstan.              */
CAPSTAN_API int32_t TrelSetHostFunctions(TrelGetTopLevelPanelAppDomainFn topLevelPanelAppDomain,
                                         BSTRToVelkStrFn bstrToVelkStr);

/* A ready-made TrelGetTopLevelPanelAppDomain for a host that keeps its top level per
 * thread: it answers the domain id that the calling thread last gave
 * TrelSetThreadTopLevelPanelAppDomain (0 before), without calling into the host. Hand
 * it as the first of the pair; an interpreter then pays no callback on every object
 * call, and sets a thread's top level only when it changes. Setting returns 0.
 * Neither needs InitCapstan.                                                         */
CAPSTAN_API int32_t TrelThreadTopLevelPanelAppDomain(void);
CAPSTAN_API int32_t TrelSetThreadTopLevelPanelAppDomain(int32_t domainId);

/* ---- Start-up ------------------------------------------------------------------ */
/* Records resDir + "/halyard.dll" as the domain agent's assembly and lets the
 * library's domain resolve it. resDir may have at most 287 characters.           */
CAPSTAN_API int32_t InitCapstan(const char *resDir);

/* Describes the run time that serves the process (started if need be), as UTF-8
 * lines in text: its name ("mono" or "dotnet") and version, the file it was loaded
 * from, and how it was chosen (CAPSTAN_RUNTIME, running in the process, installed,
 * the remaining one). 0 on success; 2 when capacity was too small (text holds as much
 * as fits, terminated); -1 when the run time cannot be started or text is null.     */
CAPSTAN_API int32_t TrelDescribeRuntime(char *text, int32_t capacity);

/* Releases a BSTR that the library gave the caller (TrelGetStrongAssemblyName's) with
 * the release of the run time that made it; null is nothing to release. Returns 0.
 * Never free() one.                                                                     */
CAPSTAN_API int32_t TrelFreeBSTR(BSTR bstr);

/* ---- Assembly catalogue ---------------------------------------------------------
 * Status codes: 0 success; 2 native heap exhausted (class information, namespace listing);
 * 3 assembly not loaded; 4 namespace listing failed; 5 method catalogue: class not
 * found or its lookup failed; 6 property catalogue: class lookup failed;
 * -1 any other failure while listing or releasing.                               */
CAPSTAN_API int32_t TrelGetStrongAssemblyName(VelkAssemblyInfo asmInfo, BSTR *pBstr);

CAPSTAN_API int32_t TrelListClassesInAssembly(VelkAssemblyInfo *pAsmInfo, void *pVariant);
CAPSTAN_API int32_t TrelFreeNamespaceArray(VelkNamespaceInfo **ppNameSpaceArray, int32_t numElems);

CAPSTAN_API int32_t TrelGetClassInfo(VelkAssemblyInfo asmInfo, const char *className,
                                     VelkClassInfo *pClassInfo);
CAPSTAN_API int32_t TrelFreeVelkClassInfo(VelkClassInfo *pClassInfo);

/* bLoadMeths: nonzero lists methods, zero lists constructors. */
CAPSTAN_API int32_t TrelListMethodsInClass(VelkAssemblyInfo asmInfo, const char *className,
                                           VelkMethList **ppMethList, uint8_t bLoadMeths);
CAPSTAN_API int32_t TrelFreeVelkMethList(VelkMethList *pMethList);

CAPSTAN_API int32_t TrelListPropsInClass(VelkAssemblyInfo asmInfo, const char *className,
                                         VelkPropList **ppPropList);
CAPSTAN_API int32_t TrelFreeVelkPropList(VelkPropList *pPropList);

/* Why the calling thread's last catalogue call (TrelGetStrongAssemblyName or one of the
 * four listings) failed, as UTF-8 text: "no such file: /srv/a.dll", "not an assembly:
 * /etc/passwd", "refused by vetting: ...", "the dependency 'Gone, ...' could not be
 * loaded", "no class named 'X' in the assembly", "the method T.M cannot be described
 * ...". Writes at most size - 1 bytes of it (cut on a whole character) and a NUL to
 * buffer, and returns the whole text's length in bytes: 0 after a success (or before
 * any call), and buffer may then be NULL with size 0 to ask the length alone. -1 when
 * size is negative, or buffer NULL with size > 0. Kept until the thread's next
 * catalogue call; the release functions leave it.                                 */
CAPSTAN_API int32_t TrelGetLastCatalogueFailure(char *buffer, int32_t size);

/* ---- Object bridge ---------------------------------------------------------------
 * Each call is carried out by a domain agent; its error code is the status and its
 * text is delivered into the host string that errStrOut names. The data behind the
 * pointer arguments is the agent's format. The library's own status is -1 (with a
 * message): the default agent could not be made, or the agent's error object could
 * not be made or read.                                                             */
CAPSTAN_API int32_t TrelCreateAppDomain(const char *appName, const char *panelPath,
                                        const char *panelName, int32_t *pDomMgrId,
                                        VelkStrHandle *errStrOut);
CAPSTAN_API int32_t TrelFreeAppDomain(int32_t domainMgrId, VelkStrHandle *errStrOut);

CAPSTAN_API int32_t TrelCreateInstance(const unsigned char *asmName, const unsigned char *className,
                                       int32_t numParams, int32_t *paramDataArray,
                                       int32_t *outParamArray, int32_t *pInstance,
                                       VelkStrHandle *errStrOut);
CAPSTAN_API int32_t TrelInvokeProperty(int32_t invokeType, const unsigned char *asmName,
                                       const unsigned char *className, int32_t objectInt32,
                                       const char *szProp, int32_t *pParam, const char *szPropType,
                                       int32_t getProp, VelkStrHandle *errStrOut);
CAPSTAN_API int32_t TrelGetSetField(int32_t invokeType, const unsigned char *asmName,
                                    const unsigned char *className, int32_t objectInt32,
                                    const char *szField, int32_t *pParam, int32_t getField,
                                    VelkStrHandle *errStrOut);
CAPSTAN_API int32_t TrelInvokeMethod(int32_t invokeType, const unsigned char *asmName,
                                     const unsigned char *className, int32_t objectInt32,
                                     const char *szMethName, int32_t numParams,
                                     const char **paramTypes, int32_t *paramDataArray,
                                     int32_t *outParamArray, VelkStrHandle *errStrOut);

/* TrelInvokeMethod with its arguments in one record, for hosts that call through a
 * foreign-function interface, where every argument of a call costs (ctypes, JNA): the
 * host keeps a record per call site, writes objectInt32 and the values before each call,
 * and passes one pointer. The fields mean what TrelInvokeMethod's parameters mean;
 * reserved is 0. objectInt32 comes last so that a host writing the argument values just
 * after the record writes it in the same step. A null record is -1.                 */
typedef struct TrelMethodCall {
    int32_t invokeType;
    int32_t numParams;
    const unsigned char *asmName;
    const unsigned char *className;
    const char *szMethName;
    const char **paramTypes;
    int32_t *paramDataArray;
    int32_t *outParamArray;
    VelkStrHandle *errStrOut;
    int32_t objectInt32;
    int32_t reserved;
} TrelMethodCall;
#ifdef __cplusplus
static_assert(offsetof(TrelMethodCall, objectInt32) == 8 + 7 * sizeof(void *), "TrelMethodCall.objectInt32");
#else
_Static_assert(offsetof(TrelMethodCall, objectInt32) == 8 + 7 * sizeof(void *), "TrelMethodCall.objectInt32");
#endif
CAPSTAN_API int32_t TrelInvokeMethodCall(const TrelMethodCall *call);

CAPSTAN_API int32_t TrelConvertToTrelType(void *pVelkData, TDIter pTdp, const char *trelTypeName,
                                          int32_t *pTrelData, VelkStrHandle *errStrOut);
CAPSTAN_API int32_t TrelConvertToVelkType(int32_t *pTrelDataObject, void *pVelkData, TDIter pTdp,
                                          int32_t bFreeData, int32_t createCleanUpProc,
                                          VelkStrHandle *errStrOut);
CAPSTAN_API int32_t TrelIsDownCastOK(int32_t objectInt32, const char *szAsmName,
                                     const char *szTypeName, int32_t *isOK,
                                     VelkStrHandle *errStrOut);
CAPSTAN_API int32_t TrelGetMarshaledInstance(int32_t appDomainId, int32_t instance,
                                             int32_t *pMarshaledInstance);
CAPSTAN_API int32_t TrelCloseInstance(int32_t appDomainId, int32_t instance);
/* Gives back an array block that the agent of appDomainId (0: the top-level domain's)
 * wrote to the host; for the shipped agent, a HalyardArray (capstan_halyard.h). A null
 * array is nothing to free. Never delivers a message.                              */
CAPSTAN_API int32_t TrelFreeArray(int32_t appDomainId, const void *array);

#ifdef __cplusplus
}
#endif

#endif
