/* The object exports with the agent's values typed. The exports take every address as
 * int32_t * (and texts as unsigned char where the agent reads names); the agent reads
 * and writes HalyardValue records through them. */
#include <stdlib.h>

#include "capstan_host.h"

/* The record is not copied: only the pointer's type changes and its const goes, so whatever an
   export writes through the result lands in the caller's own record. A null pointer stays null. */
static int32_t *values(const HalyardValue *v) { return (int32_t *)(uintptr_t)v; }
static const unsigned char *name(const char *text) { return (const unsigned char *)text; }

int32_t capstan_create_instance(const char *asmName, const char *className, int32_t numParams,
                                const HalyardValue *params, HalyardValue *out, int32_t *pInstance,
                                VelkStrHandle *errStrOut) {
    return TrelCreateInstance(name(asmName), name(className), numParams, values(params),
                              values(out), pInstance, errStrOut);
}

int32_t capstan_invoke_method(int32_t invokeType, const char *asmName, const char *className,
                              int32_t object, const char *method, int32_t numParams,
                              const char *const *paramTypes, const HalyardValue *params,
                              HalyardValue *out, VelkStrHandle *errStrOut) {
    /* The cast drops only the const of the pointer array; the export is handed the caller's own
       array of type names, not a copy. */
    return TrelInvokeMethod(invokeType, name(asmName), name(className), object, method, numParams,
                            (const char **)(uintptr_t)paramTypes, values(params), values(out),
                            errStrOut);
}

int32_t capstan_invoke_property(int32_t invokeType, const char *asmName, const char *className,
                                int32_t object, const char *property, HalyardValue *value,
                                const char *propertyType, int32_t get, VelkStrHandle *errStrOut) {
    /* One record serves both directions, which is why value is not const here, unlike the params
       of a method call. The get flag is handed on unread, so this layer neither clears the record
       before a read nor checks it before a write. */
    return TrelInvokeProperty(invokeType, name(asmName), name(className), object, property,
                              values(value), propertyType, get, errStrOut);
}

int32_t capstan_get_set_field(int32_t invokeType, const char *asmName, const char *className,
                              int32_t object, const char *field, HalyardValue *value, int32_t get,
                              VelkStrHandle *errStrOut) {
    return TrelGetSetField(invokeType, name(asmName), name(className), object, field, values(value),
                           get, errStrOut);
}

/* The conversions take the value itself (the union) and its kind through the type
 * descriptor, a 16-bit kind. */
int32_t capstan_convert_to_trel_type(const HalyardValue *value, const char *typeName,
                                     int32_t *pHandle, VelkStrHandle *errStrOut) {
    /* A null value has no kind to read, so it must be caught before the next line dereferences it.
       The export then gets a null address and a descriptor that points at nothing. */
    if (!value) return TrelConvertToTrelType(NULL, (TDIter){NULL}, typeName, pHandle, errStrOut);
    /* The kind is copied into a 16-bit local because the descriptor points at 16-bit entries, not
       at the record's own field. The local lives only until this function returns, so the
       descriptor is good for this one call. */
    int16_t kind = (int16_t)value->kind;
    TDIter td = {&kind};
    /* The address handed over is that of the union inside the record, not of the record: the
       export learns the kind from td alone. */
    return TrelConvertToTrelType((void *)(uintptr_t)&value->u, td, typeName, pHandle, errStrOut);
}

/* An Array's element kind follows its kind in the descriptor. */
static int32_t convert_to_velk(int32_t handle, int32_t kind, int32_t elementKind, HalyardValue *value,
                               int32_t closeHandle, VelkStrHandle *errStrOut) {
    /* An array of kind k is described as {HALYARD_ARRAY, k}. For any other kind the callers put
       HALYARD_EMPTY in the second entry, so the descriptor has two readable entries in every case. */
    int16_t td_kinds[2] = {(int16_t)kind, (int16_t)elementKind};
    TDIter td = {td_kinds};
    /* The export fills only the union, so the kind has to be set beforehand. Working on a local
       keeps a half-written result of a failed conversion out of the caller's record. */
    HalyardValue written = halyard_value_of_kind(kind);
    /* The handle's address is that of this function's parameter, so a change the export makes to
       it does not reach the caller. With a null value the export gets a null destination, and the
       call is still made. */
    int32_t status = TrelConvertToVelkType(&handle, value ? &written.u : NULL, td, closeHandle, 0,
                                           errStrOut);
    /* The caller's record changes only on status 0; on any other status it keeps what it held. The
       old content is overwritten and not released, so a record that still owns something must go
       through capstan_release_value first. */
    if (status == 0 && value) *value = written;
    return status;
}

int32_t capstan_convert_to_velk_type(int32_t handle, int32_t kind, HalyardValue *value,
                                     int32_t closeHandle, VelkStrHandle *errStrOut) {
    return convert_to_velk(handle, kind, HALYARD_EMPTY, value, closeHandle, errStrOut);
}

int32_t capstan_convert_to_velk_array(int32_t handle, int32_t elementKind, HalyardValue *value,
                                      int32_t closeHandle, VelkStrHandle *errStrOut) {
    return convert_to_velk(handle, HALYARD_ARRAY, elementKind, value, closeHandle, errStrOut);
}

int32_t capstan_is_down_cast_ok(int32_t object, const char *asmName, const char *typeName,
                                int32_t *isOK, VelkStrHandle *errStrOut) {
    return TrelIsDownCastOK(object, asmName, typeName, isOK, errStrOut);
}

/* Lets go of what the record owns, according to its kind: a string's text goes to free(), so it
   must come from the C allocator, while an object's handle and an array go back through the
   exports with domainId. Other kinds own nothing here and are simply reset. */
int32_t capstan_release_value(int32_t domainId, HalyardValue *value) {
    if (!value) return 0;
    int32_t status = 0;
    /* A string needs no test for null, since free() accepts it; the object and array branches test
       first, so that no export is called for a zero handle or a null array. */
    if (value->kind == HALYARD_STRING)
        free((void *)(uintptr_t)value->u.text);
    else if (value->kind == HALYARD_OBJECT && value->u.i32)
        status = TrelCloseInstance(domainId, value->u.i32);
    else if (value->kind == HALYARD_ARRAY && value->u.array)
        status = TrelFreeArray(domainId, value->u.array);
    *value = halyard_empty();
    /* By now the record has been reset whatever the status, so a failed close is reported once and
       cannot be tried again from the same record. */
    return status;
}

/* ---- In a named domain: the calling thread's top-level domain is the id for the
 * length of the call, then what it was before (its own, or none). */
typedef struct Previous {
    /* Nonzero when the thread had a domain id of its own; id counts only then. Without this flag,
       a thread that had none could not be told from one whose id was 0. */
    int had;
    int32_t id;
} Previous;

static Previous enter(int32_t domainId) {
    Previous previous = {0, 0};
    /* The old id has to be read before the next line replaces it, as nothing else here keeps it. */
    previous.had = capstan_host_thread_top_level_domain(&previous.id);
    capstan_host_set_thread_top_level_domain(domainId);
    return previous;
}

/* A thread that had no id is cleared and not set to the 0 left in previous.id, which would leave
   it with an explicit id it never had. */
static void leave(Previous previous) {
    if (previous.had)
        capstan_host_set_thread_top_level_domain(previous.id);
    else
        capstan_host_clear_thread_top_level_domain();
}

/* Stands as a whole function body, since it returns. The call is pasted in as text and so runs
   after enter(); as an ordinary function argument it would be evaluated before the switch. Its
   status is kept so that leave() runs ahead of the return. Uses may nest: a thread on id 1 that
   enters 2 and, inside that call, 3 goes back to 2 and then to 1. */
#define IN_DOMAIN(domainId, call)              \
    do {                                       \
        Previous previous_ = enter(domainId);  \
        int32_t status_ = (call);              \
        leave(previous_);                      \
        return status_;                        \
    } while (0)

int32_t capstan_create_instance_in(int32_t domainId, const char *asmName, const char *className,
                                   int32_t numParams, const HalyardValue *params, HalyardValue *out,
                                   int32_t *pInstance, VelkStrHandle *errStrOut) {
    /* The commas between the inner call's arguments sit inside its own parentheses, so the macro
       still sees two arguments. */
    IN_DOMAIN(domainId, capstan_create_instance(asmName, className, numParams, params, out, pInstance,
                                                errStrOut));
}

int32_t capstan_invoke_method_in(int32_t domainId, int32_t invokeType, const char *asmName,
                                 const char *className, int32_t object, const char *method,
                                 int32_t numParams, const char *const *paramTypes,
                                 const HalyardValue *params, HalyardValue *out, VelkStrHandle *errStrOut) {
    IN_DOMAIN(domainId, capstan_invoke_method(invokeType, asmName, className, object, method, numParams,
                                              paramTypes, params, out, errStrOut));
}

int32_t capstan_invoke_property_in(int32_t domainId, int32_t invokeType, const char *asmName,
                                   const char *className, int32_t object, const char *property,
                                   HalyardValue *value, const char *propertyType, int32_t get,
                                   VelkStrHandle *errStrOut) {
    IN_DOMAIN(domainId, capstan_invoke_property(invokeType, asmName, className, object, property, value,
                                                propertyType, get, errStrOut));
}

int32_t capstan_get_set_field_in(int32_t domainId, int32_t invokeType, const char *asmName,
                                 const char *className, int32_t object, const char *field,
                                 HalyardValue *value, int32_t get, VelkStrHandle *errStrOut) {
    IN_DOMAIN(domainId,
              capstan_get_set_field(invokeType, asmName, className, object, field, value, get, errStrOut));
}

int32_t capstan_convert_to_trel_type_in(int32_t domainId, const HalyardValue *value, const char *typeName,
                                        int32_t *pHandle, VelkStrHandle *errStrOut) {
    IN_DOMAIN(domainId, capstan_convert_to_trel_type(value, typeName, pHandle, errStrOut));
}

int32_t capstan_convert_to_velk_type_in(int32_t domainId, int32_t handle, int32_t kind, HalyardValue *value,
                                        int32_t closeHandle, VelkStrHandle *errStrOut) {
    IN_DOMAIN(domainId, capstan_convert_to_velk_type(handle, kind, value, closeHandle, errStrOut));
}

int32_t capstan_convert_to_velk_array_in(int32_t domainId, int32_t handle, int32_t elementKind,
                                         HalyardValue *value, int32_t closeHandle, VelkStrHandle *errStrOut) {
    IN_DOMAIN(domainId, capstan_convert_to_velk_array(handle, elementKind, value, closeHandle, errStrOut));
}

int32_t capstan_is_down_cast_ok_in(int32_t domainId, int32_t object, const char *asmName,
                                   const char *typeName, int32_t *isOK, VelkStrHandle *errStrOut) {
    IN_DOMAIN(domainId, capstan_is_down_cast_ok(object, asmName, typeName, isOK, errStrOut));
}

int32_t capstan_create_delegate_in(int32_t domainId, const char *asmName, const char *delegateType,
                                   TrelCallbackFn fn, void *context, int32_t *pInstance,
                                   VelkStrHandle *errStrOut) {
    /* The switch covers the making of the delegate only; the thread's former id is back before the
       caller can use the new instance. */
    IN_DOMAIN(domainId, capstan_create_delegate(asmName, delegateType, fn, context, pInstance, errStrOut));
}

int32_t capstan_add_event_handler_in(int32_t domainId, int32_t invokeType, const char *asmName,
                                     const char *className, int32_t object, const char *eventName,
                                     TrelCallbackFn fn, void *context, int32_t *pCookie,
                                     VelkStrHandle *errStrOut) {
    IN_DOMAIN(domainId, capstan_add_event_handler(invokeType, asmName, className, object, eventName, fn,
                                                  context, pCookie, errStrOut));
}

int32_t capstan_release_value_in(int32_t domainId, HalyardValue *value) {
    /* The id is used twice: as the thread's domain for the length of the call, and as the argument
       that names the domain to the exports that close an object or free an array. */
    IN_DOMAIN(domainId, capstan_release_value(domainId, value));
}
