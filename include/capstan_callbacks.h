/*
 * Capstan: .NET calling the host back. A host function becomes a .NET delegate of any
 * delegate type, or a handler of a public event; .NET then calls it with the
 * delegate's arguments as Halyard values (capstan_halyard.h), on whatever thread it
 * invokes the delegate, and that thread may call any export from inside it.
 * docs/callbacks.md describes lifetimes, threads and errors.
 */
#ifndef CAPSTAN_CALLBACKS_H
#define CAPSTAN_CALLBACKS_H

#include <stdint.h>

#include "capstan.h"
#include "capstan_halyard.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A host function .NET calls through a delegate or an event handler.
 * context: the pointer given with the function, unchanged.
 * args: argc values, the delegate's parameters in order (an event handler gets its
 *   event's parameters, every one as an Object: for the usual events the sender and
 *   the event arguments). Object handles and String texts in args are borrowed: valid
 *   until the function returns. To keep an object, make a handle of one's own with
 *   TrelConvertToTrelType of the Object value (kind 5, no type name); close it later.
 * result: set to Empty before the call; for a delegate that returns a value the host
 *   writes it here, as it would pass an argument (a String's text is read as soon as
 *   the function returns, so a static or thread-local buffer serves; an Object result
 *   is a handle the host keeps, and an Array the host's own, read then too).
 * message/messageSize: a buffer of messageSize bytes (1024) for a UTF-8 message, NUL
 *   terminated, when the function fails.
 * Returns 0 on success; anything else fails the .NET call with a
 *   Halyard.HostCallbackException carrying the message.                            */
typedef int32_t (*TrelCallbackFn)(void *context, int32_t argc, const HalyardValue *args,
                                  HalyardValue *result, char *message, int32_t messageSize);

/* A new delegate of delegateType (found in asmName as TrelCreateInstance finds a class;
 * a generic one closed, as "System.Func`2[System.Int32,System.Int32]") that calls fn
 * with context; its handle goes to *pInstance. The delegate works until that handle is
 * closed with TrelCloseInstance (or its domain is freed); invoked after that, it throws
 * ObjectDisposedException in .NET and fn is not called. Closing waits for calls of fn
 * running on other threads. Codes: 2 fn or pInstance NULL, not a delegate type, a
 * parameter taken by reference (ref/out) or as a pointer; 3 assembly; 4 type.       */
CAPSTAN_API int32_t TrelCreateDelegate(const unsigned char *asmName,
                                       const unsigned char *delegateType,
                                       TrelCallbackFn fn, void *context,
                                       int32_t *pInstance, VelkStrHandle *errStrOut);

/* Adds fn as a handler of the public event eventName of an object (invokeType 0,
 * objectInt32 its handle; asmName/className may name the class whose event it is) or
 * of a class (invokeType 1, asmName and className), as TrelInvokeProperty names a
 * member. *pCookie receives a positive number, unique in the process, that names the
 * handler to TrelRemoveEventHandler. Codes: 2 fn or pCookie NULL; 5 no such event;
 * 8 not a live handle; 9 the event's add accessor threw.                            */
CAPSTAN_API int32_t TrelAddEventHandler(int32_t invokeType, const unsigned char *asmName,
                                        const unsigned char *className, int32_t objectInt32,
                                        const char *eventName, TrelCallbackFn fn, void *context,
                                        int32_t *pCookie, VelkStrHandle *errStrOut);

/* Removes the handler that cookie names, from the agent of appDomainId (0: the
 * top-level domain's, as for TrelCloseInstance). Once it returns the handler never
 * runs again: it waits for calls of the handler running on other threads (a call on
 * the calling thread itself, removing its own handler, goes on to its end). Code 8 for
 * a cookie that names no handler (never given, or removed already).                 */
CAPSTAN_API int32_t TrelRemoveEventHandler(int32_t appDomainId, int32_t cookie,
                                           VelkStrHandle *errStrOut);

#ifdef __cplusplus
}
#endif

#endif /* CAPSTAN_CALLBACKS_H */
