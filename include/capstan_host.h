/*
 * The Capstan host kit: what makes a program a host of the library, and typed helpers
 * for calling it. Link the static library libcapstan_host.a with the program
 * (pkg-config: capstan-host; CMake: Capstan::host). Its link flags export from the
 * executable the names the library looks up there on its first object call:
 *
 *   gVelkRTVersion                 the marker: this executable is the host
 *   TrelGetTopLevelPanelAppDomain  answers the id given to capstan_host_set_top_level_domain
 *   BSTRToVelkStr                  puts a message into a host string made below
 *
 * A program that defines these itself instead must export them from its executable
 * (-rdynamic, or CMake's ENABLE_EXPORTS) and not link the kit.
 *
 * Everything here may be called on any thread. The functions in the section "Object
 * calls", and the first three of "Callbacks", call the library's exports, so a program
 * using them links -lcapstan (which both flag sets add); the rest needs only the kit,
 * also in a program that opens the library with dlopen.
 */
#ifndef CAPSTAN_HOST_H
#define CAPSTAN_HOST_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "capstan.h"
#include "capstan_callbacks.h"
#include "capstan_halyard.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The host's exports, defined by the kit -------------------------------------- */
extern int32_t gVelkRTVersion;
int32_t TrelGetTopLevelPanelAppDomain(void);
int32_t BSTRToVelkStr(const uint16_t *text, int32_t zero, int16_t fortyEight, void *errStrOut,
                      int32_t zero2);

/* ---- The top-level domain ---------------------------------------------------------
 * Object calls that name no domain go to the agent of the domain that
 * TrelGetTopLevelPanelAppDomain reports: an id that TrelCreateAppDomain gave, or 0 (the
 * default agent in the library's own domain). The library asks on the thread that
 * calls it, so the answer is the calling thread's own domain when it has set one, else
 * the process-wide one (0 until set).                                               */
void capstan_host_set_top_level_domain(int32_t domainId);            /* process-wide */
void capstan_host_set_thread_top_level_domain(int32_t domainId);     /* this thread's */
/* This thread goes back to the process-wide domain. */
void capstan_host_clear_thread_top_level_domain(void);
/* 1 with this thread's own domain in *domainId (when not NULL), or 0 when it has none. */
int capstan_host_thread_top_level_domain(int32_t *domainId);
/* What TrelGetTopLevelPanelAppDomain answers on this thread. */
int32_t capstan_host_top_level_domain(void);

/* ---- Host strings -------------------------------------------------------------------
 * The record behind a host string handle. The library never looks inside; the kit's
 * BSTRToVelkStr replaces the record with one holding the delivered message.        */
struct VelkStr {
    int32_t length; /* bytes of text, not counting the NUL */
    char text[1];   /* UTF-8, NUL-terminated; the record is allocated to fit */
};

/* A new host string holding the empty text, or NULL when memory is short. Every
 * errStrOut argument takes the address of the variable holding it:
 *     VelkStrHandle message = capstan_string_new();
 *     TrelFreeAppDomain(id, &message);  ...  capstan_string_free(message);
 * A handle whose record is NULL (VelkStr *r = NULL; VelkStrHandle h = &r;) receives
 * messages too: records are malloc() blocks, each replaced (and freed) by the next
 * text, so a text pointer is valid only until the string changes.                 */
VelkStrHandle capstan_string_new(void);
/* Frees the record and the handle made by capstan_string_new; NULL is ignored. */
void capstan_string_free(VelkStrHandle string);
/* The text, UTF-8 and NUL-terminated, valid until the string changes; "" for a NULL
 * handle or record. */
const char *capstan_string_text(VelkStrHandle string);
size_t capstan_string_length(VelkStrHandle string);
/* Puts `bytes` bytes of `utf8` (which may be the string's own text) into the string: 0,
 * or -1 (the string unchanged) when memory is short or the handle is NULL. */
int capstan_string_assign(VelkStrHandle string, const char *utf8, size_t bytes);

/* ---- BSTRs ---------------------------------------------------------------------------
 * Names in the catalogue's records and the display name of TrelGetStrongAssemblyName
 * are BSTRs: UTF-16 with their length in bytes in the 4 bytes before the text; NULL is
 * an absent text.                                                                   */

/* The length of a BSTR in UTF-16 units; 0 for NULL. */
size_t capstan_bstr_units(BSTR bstr);
/* The text as UTF-8 (a lone surrogate becomes U+FFFD) in a new NUL-terminated block,
 * the caller's to free(); NULL for a NULL BSTR or when memory is short. When `bytes`
 * is not NULL it receives the length without the NUL. */
char *capstan_bstr_to_utf8(BSTR bstr, size_t *bytes);
/* The same into the caller's buffer: writes the whole characters that fit in size - 1
 * bytes and a NUL (nothing when size is 0) and returns the full UTF-8 length, so a
 * result >= size means the text was cut. */
size_t capstan_bstr_utf8(BSTR bstr, char *out, size_t size);
/* Releases a BSTR the library handed over (TrelGetStrongAssemblyName's) with the run
 * time's own release; never free() one. Names inside catalogue records are released
 * by the records' free functions, not here. NULL is ignored. */
void capstan_bstr_free(BSTR bstr);

/* ---- Values ----------------------------------------------------------------------------
 * One constructor per kind of the shipped agent's values (capstan_halyard.h). A String
 * value points at the caller's text, which must outlive the call it is passed to.    */
static inline HalyardValue halyard_value_of_kind(int32_t kind) {
    HalyardValue value;
    memset(&value, 0, sizeof value);
    value.kind = kind;
    return value;
}
static inline HalyardValue halyard_empty(void) { return halyard_value_of_kind(HALYARD_EMPTY); }
static inline HalyardValue halyard_int32(int32_t i) {
    HalyardValue value = halyard_value_of_kind(HALYARD_INT32);
    value.u.i32 = i;
    return value;
}
static inline HalyardValue halyard_double(double d) {
    HalyardValue value = halyard_value_of_kind(HALYARD_DOUBLE);
    value.u.f64 = d;
    return value;
}
static inline HalyardValue halyard_boolean(int b) {
    HalyardValue value = halyard_value_of_kind(HALYARD_BOOLEAN);
    value.u.i32 = b ? 1 : 0;
    return value;
}
/* A null text is a null string. */
static inline HalyardValue halyard_string(const char *utf8) {
    HalyardValue value = halyard_value_of_kind(HALYARD_STRING);
    value.u.text = utf8;
    return value;
}
/* Handle 0 is a null reference. */
static inline HalyardValue halyard_object(int32_t handle) {
    HalyardValue value = halyard_value_of_kind(HALYARD_OBJECT);
    value.u.i32 = handle;
    return value;
}
static inline HalyardValue halyard_int64(int64_t i) {
    HalyardValue value = halyard_value_of_kind(HALYARD_INT64);
    value.u.i64 = i;
    return value;
}
/* An array header for `count` elements of `elementKind` at `items` (the caller's, which
 * must outlive the call; int32_t for Int32, Boolean and Object, int64_t, double, or
 * const char * for String). */
static inline HalyardArray halyard_array_header(int32_t elementKind, int32_t count, const void *items) {
    HalyardArray header;
    memset(&header, 0, sizeof header);
    header.elementKind = elementKind;
    header.count = count;
    header.u.items = items;
    return header;
}
/* A NULL header is a null reference. */
static inline HalyardValue halyard_array(const HalyardArray *header) {
    HalyardValue value = halyard_value_of_kind(HALYARD_ARRAY);
    value.u.array = header;
    return value;
}

/* ---- Object calls ---------------------------------------------------------------------
 * The object exports with the agent's values and texts typed: each passes its
 * arguments to the export of the same name (capstan.h) unchanged and returns its
 * status. Values in `params` are read, values in `out` and `*value` written by the
 * agent; what it writes is the host's: release each with capstan_release_value.
 * invokeType is HALYARD_INSTANCE_MEMBER (with `object`) or HALYARD_STATIC_MEMBER (with
 * asmName and className).                                                         */
int32_t capstan_create_instance(const char *asmName, const char *className, int32_t numParams,
                                const HalyardValue *params, HalyardValue *out, int32_t *pInstance,
                                VelkStrHandle *errStrOut);
/* paramTypes: NULL lets the agent choose the overload by the arguments' kinds; a NULL
 * entry accepts any type at its position. out: NULL, or 1 + numParams values ([0] the
 * result, then by-reference arguments after the call). */
int32_t capstan_invoke_method(int32_t invokeType, const char *asmName, const char *className,
                              int32_t object, const char *method, int32_t numParams,
                              const char *const *paramTypes, const HalyardValue *params,
                              HalyardValue *out, VelkStrHandle *errStrOut);
/* get non-zero reads the property into *value, zero writes *value to it. */
int32_t capstan_invoke_property(int32_t invokeType, const char *asmName, const char *className,
                                int32_t object, const char *property, HalyardValue *value,
                                const char *propertyType, int32_t get, VelkStrHandle *errStrOut);
int32_t capstan_get_set_field(int32_t invokeType, const char *asmName, const char *className,
                              int32_t object, const char *field, HalyardValue *value, int32_t get,
                              VelkStrHandle *errStrOut);
/* A .NET object made from `value` (of typeName when not NULL, else of the value's own
 * type), its new handle in *pHandle. */
int32_t capstan_convert_to_trel_type(const HalyardValue *value, const char *typeName,
                                     int32_t *pHandle, VelkStrHandle *errStrOut);
/* The object behind `handle` as a value of `kind`, into *value (its kind set on
 * success); with closeHandle non-zero the handle is closed whatever the outcome. An
 * Array gets the element kind an array result would have. */
int32_t capstan_convert_to_velk_type(int32_t handle, int32_t kind, HalyardValue *value,
                                     int32_t closeHandle, VelkStrHandle *errStrOut);
/* The same as an Array of elements of `elementKind` (HALYARD_EMPTY: as above). */
int32_t capstan_convert_to_velk_array(int32_t handle, int32_t elementKind, HalyardValue *value,
                                      int32_t closeHandle, VelkStrHandle *errStrOut);
int32_t capstan_is_down_cast_ok(int32_t object, const char *asmName, const char *typeName,
                                int32_t *isOK, VelkStrHandle *errStrOut);
/* ---- Callbacks ------------------------------------------------------------------------
 * A host function (TrelCallbackFn, capstan_callbacks.h) as a .NET delegate or an event
 * handler; each passes its arguments to the export of the same name unchanged and
 * returns its status. docs/callbacks.md says when .NET calls the function, on which
 * threads, and how long what it is given lives.                                      */
/* A delegate of delegateType (found in asmName: "mscorlib",
 * "System.Comparison`1[System.Int32]") calling fn; its handle in *pInstance, which
 * revokes the delegate when closed (TrelCloseInstance or capstan_release_value). */
int32_t capstan_create_delegate(const char *asmName, const char *delegateType, TrelCallbackFn fn,
                                void *context, int32_t *pInstance, VelkStrHandle *errStrOut);
/* fn as a handler of the public event of an object (HALYARD_INSTANCE_MEMBER, `object`)
 * or of a class (HALYARD_STATIC_MEMBER, asmName and className); *pCookie names it to
 * capstan_remove_event_handler, which takes the domain whose agent added it (0: the
 * top-level domain's). */
int32_t capstan_add_event_handler(int32_t invokeType, const char *asmName, const char *className,
                                  int32_t object, const char *eventName, TrelCallbackFn fn,
                                  void *context, int32_t *pCookie, VelkStrHandle *errStrOut);
int32_t capstan_remove_event_handler(int32_t domainId, int32_t cookie, VelkStrHandle *errStrOut);

/* Inside a host function: argument `index` of the argc in args, read when it is of the
 * kind asked, into *out; 1 on success, 0 (*out untouched) when there is no such
 * argument or it is of another kind. A String's text and an Object's handle are
 * borrowed, valid until the host function returns; a null String is NULL, a null
 * object the handle 0. */
int capstan_arg_int32(int32_t argc, const HalyardValue *args, int32_t index, int32_t *out);
int capstan_arg_int64(int32_t argc, const HalyardValue *args, int32_t index, int64_t *out);
/* An Int32 argument is read as a Double too. */
int capstan_arg_double(int32_t argc, const HalyardValue *args, int32_t index, double *out);
int capstan_arg_boolean(int32_t argc, const HalyardValue *args, int32_t index, int *out);
int capstan_arg_string(int32_t argc, const HalyardValue *args, int32_t index, const char **out);
int capstan_arg_object(int32_t argc, const HalyardValue *args, int32_t index, int32_t *out);
/* Fails a host function with a message: writes the printf-style text into message (cut
 * on a whole UTF-8 character to fit messageSize, NUL-terminated) and returns status, or
 * 1 when status is 0, so that `return capstan_callback_fail(message, messageSize, 0,
 * "no number at %d", i);` always fails the .NET call. */
int32_t capstan_callback_fail(char *message, int32_t messageSize, int32_t status, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

/* ---- Object calls in a named domain ------------------------------------------------
 * The same calls, each made in the domain `domainId` names (an id from
 * TrelCreateAppDomain, or 0 for the default agent in the library's own domain) whatever
 * the top-level domain is: the calling thread's top-level domain is that id for the
 * length of the call, and is put back as it was afterwards. So threads may each work
 * in domains of their own at once, with no switch of a shared setting.             */
int32_t capstan_create_instance_in(int32_t domainId, const char *asmName, const char *className,
                                   int32_t numParams, const HalyardValue *params, HalyardValue *out,
                                   int32_t *pInstance, VelkStrHandle *errStrOut);
int32_t capstan_invoke_method_in(int32_t domainId, int32_t invokeType, const char *asmName,
                                 const char *className, int32_t object, const char *method,
                                 int32_t numParams, const char *const *paramTypes,
                                 const HalyardValue *params, HalyardValue *out, VelkStrHandle *errStrOut);
int32_t capstan_invoke_property_in(int32_t domainId, int32_t invokeType, const char *asmName,
                                   const char *className, int32_t object, const char *property,
                                   HalyardValue *value, const char *propertyType, int32_t get,
                                   VelkStrHandle *errStrOut);
int32_t capstan_get_set_field_in(int32_t domainId, int32_t invokeType, const char *asmName,
                                 const char *className, int32_t object, const char *field,
                                 HalyardValue *value, int32_t get, VelkStrHandle *errStrOut);
int32_t capstan_convert_to_trel_type_in(int32_t domainId, const HalyardValue *value, const char *typeName,
                                        int32_t *pHandle, VelkStrHandle *errStrOut);
int32_t capstan_convert_to_velk_type_in(int32_t domainId, int32_t handle, int32_t kind, HalyardValue *value,
                                        int32_t closeHandle, VelkStrHandle *errStrOut);
int32_t capstan_convert_to_velk_array_in(int32_t domainId, int32_t handle, int32_t elementKind,
                                         HalyardValue *value, int32_t closeHandle, VelkStrHandle *errStrOut);
int32_t capstan_is_down_cast_ok_in(int32_t domainId, int32_t object, const char *asmName,
                                   const char *typeName, int32_t *isOK, VelkStrHandle *errStrOut);
int32_t capstan_create_delegate_in(int32_t domainId, const char *asmName, const char *delegateType,
                                   TrelCallbackFn fn, void *context, int32_t *pInstance,
                                   VelkStrHandle *errStrOut);
int32_t capstan_add_event_handler_in(int32_t domainId, int32_t invokeType, const char *asmName,
                                     const char *className, int32_t object, const char *eventName,
                                     TrelCallbackFn fn, void *context, int32_t *pCookie,
                                     VelkStrHandle *errStrOut);
/* capstan_release_value for a value that domainId's agent wrote (0: the default agent's). */
int32_t capstan_release_value_in(int32_t domainId, HalyardValue *value);

/* Releases what a value the agent wrote holds: frees a String's text, closes an
 * Object's handle or gives an Array back (TrelFreeArray, which closes its elements'
 * handles) to the agent of domainId (0: the top-level domain's); the value becomes
 * Empty. Returns TrelCloseInstance's or TrelFreeArray's status, else 0. */
int32_t capstan_release_value(int32_t domainId, HalyardValue *value);

/* ---- Catalogue failures ----------------------------------------------------------------
 * Why the calling thread's last catalogue call failed (TrelGetLastCatalogueFailure), in
 * a new NUL-terminated UTF-8 block, the caller's to free(); NULL after a success, or
 * when memory is short. Calls the library, like the object calls.                   */
char *capstan_catalogue_failure(void);

#ifdef __cplusplus
}
#endif

#endif /* CAPSTAN_HOST_H */
