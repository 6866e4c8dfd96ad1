/* Host functions as delegates and event handlers. */

#include "capstan_host.h"

/* Changes only the pointer type the exports expect: the bytes are not converted, and null stays
   null. */
static const unsigned char *name(const char *text) { return (const unsigned char *)text; }

int32_t capstan_create_delegate(const char *asmName, const char *delegateType, TrelCallbackFn fn,
                                void *context, int32_t *pInstance, VelkStrHandle *errStrOut) {
    return TrelCreateDelegate(name(asmName), name(delegateType), fn, context, pInstance, errStrOut);
}

/* Only the assembly and class names need the cast; eventName goes to the export as plain char. */
int32_t capstan_add_event_handler(int32_t invokeType, const char *asmName, const char *className,
                                  int32_t object, const char *eventName, TrelCallbackFn fn,
                                  void *context, int32_t *pCookie, VelkStrHandle *errStrOut) {
    return TrelAddEventHandler(invokeType, name(asmName), name(className), object, eventName, fn, context,
                               pCookie, errStrOut);
}

/* Needs the domain id besides the cookie, though adding a handler reports only a cookie, so the
   caller has to know both. */
int32_t capstan_remove_event_handler(int32_t domainId, int32_t cookie, VelkStrHandle *errStrOut) {
    return TrelRemoveEventHandler(domainId, cookie, errStrOut);
}
