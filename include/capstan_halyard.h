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

typedef struct HalyardArray HalyardArray;

/* One value: 16 bytes on every platform, the value itself at offset 8. */
typedef struct HalyardValue {
    int32_t kind;     /* a HalyardKind */
    int32_t reserved; /* 0 */
    union {
        int32_t i32;      /* Int32, Boolean (0 or 1), Object (a handle of the agent; 0 is null) */
        int64_t i64;      /* Int64 */
        double f64;       /* Double */
        const char *text; /* String: UTF-8, or null; one the agent wrote is the host's to free() */
        const HalyardArray *array; /* Array, or null; one the agent wrote is given back
                                      with TrelFreeArray */
    } u;
} HalyardValue;

/* An array value: `count` elements of one kind. The host's own array may point to
 * elements anywhere; one the agent wrote is a single block holding the header, the
 * elements and (String) their texts, the host's until it hands the block to
 * TrelFreeArray, which also closes the handles of Object elements. 16 bytes on every
 * platform. */
struct HalyardArray {
    int32_t elementKind; /* HALYARD_INT32, _INT64, _DOUBLE, _BOOLEAN, _STRING or _OBJECT */
    int32_t count;       /* the number of elements, 0 or more */
    union {
        const void *items;        /* the elements (null when count is 0): */
        const int32_t *i32;       /*   Int32, Boolean (0 or 1), Object (handles; 0 is null) */
        const int64_t *i64;       /*   Int64 */
        const double *f64;        /*   Double */
        const char *const *text;  /*   String: UTF-8 texts, or null */
        int64_t align;            /* keeps the record 16 bytes on every platform */
    } u;
};

typedef enum HalyardKind {
    HALYARD_EMPTY = 0, /* void, a null reference, nothing */
    HALYARD_INT32 = 1,
    HALYARD_DOUBLE = 2,
    HALYARD_BOOLEAN = 3,
    HALYARD_STRING = 4,
    HALYARD_OBJECT = 5,
    HALYARD_INT64 = 6,
    HALYARD_ARRAY = 7  /* u.array; as a conversion's kind, the element kind follows it */
} HalyardKind;

/* invokeType: which member a call names. */
enum { HALYARD_INSTANCE_MEMBER = 0, HALYARD_STATIC_MEMBER = 1 };

#ifdef __cplusplus
}
static_assert(sizeof(HalyardValue) == 16, "a Halyard value is 16 bytes");
static_assert(offsetof(HalyardValue, u) == 8, "a Halyard value's value sits at offset 8");
static_assert(sizeof(HalyardArray) == 16, "a Halyard array header is 16 bytes");
static_assert(offsetof(HalyardArray, u) == 8, "a Halyard array's elements' address sits at offset 8");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(HalyardValue) == 16, "a Halyard value is 16 bytes");
_Static_assert(offsetof(HalyardValue, u) == 8, "a Halyard value's value sits at offset 8");
_Static_assert(sizeof(HalyardArray) == 16, "a Halyard array header is 16 bytes");
_Static_assert(offsetof(HalyardArray, u) == 8, "a Halyard array's elements' address sits at offset 8");
#endif

#endif /* CAPSTAN_HALYARD_H */
