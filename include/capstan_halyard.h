/*
 * The host data format of Halyard, the domain agent installed with Capstan
 * (docs/agent.md): the values that TrelCreateInstance, TrelInvokeMethod,
 * TrelInvokeProperty, TrelGetSetField and the conversions read from a host's
 * arrays and write to its out arrays. Another agent may define values of its own;
 * this header describes only the one the library ships.
 */
#ifndef CAPSTAN_HALYARD_H
#define CAPSTAN_HALYARD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One value: 16 bytes on every platform, the value itself at offset 8. */
typedef struct HalyardValue {
    int32_t kind;     /* a HalyardKind */
    int32_t reserved; /* 0 */
    union {
        int32_t i32;      /* Int32, Boolean (0 or 1), Object (a handle of the agent; 0 is null) */
        double f64;       /* Double */
        const char *text; /* String: UTF-8, or null; one the agent wrote is the host's to free() */
    } u;
} HalyardValue;

typedef enum HalyardKind {
    HALYARD_EMPTY = 0, /* void, a null reference, nothing */
    HALYARD_INT32 = 1,
    HALYARD_DOUBLE = 2,
    HALYARD_BOOLEAN = 3,
    HALYARD_STRING = 4,
    HALYARD_OBJECT = 5
} HalyardKind;

/* invokeType: which member a call names. */
enum { HALYARD_INSTANCE_MEMBER = 0, HALYARD_STATIC_MEMBER = 1 };

#ifdef __cplusplus
}
static_assert(sizeof(HalyardValue) == 16, "a Halyard value is 16 bytes");
static_assert(offsetof(HalyardValue, u) == 8, "a Halyard value's value sits at offset 8");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(HalyardValue) == 16, "a Halyard value is 16 bytes");
_Static_assert(offsetof(HalyardValue, u) == 8, "a Halyard value's value sits at offset 8");
#endif

#endif /* CAPSTAN_HALYARD_H */
