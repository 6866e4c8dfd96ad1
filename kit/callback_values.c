/* What helps write a host function: reading its arguments, failing with a message. It
 * calls no export, so a program that opens the library with dlopen may use it. */
#include <stdarg.h>
#include <stdio.h>

#include "capstan_host.h"

/* The readers below share this lookup: a null array, an index outside 0 to argc - 1 or another
   kind all give NULL, so each reads the union only through the member its kind selects. */
static const HalyardValue *arg(int32_t argc, const HalyardValue *args, int32_t index, int32_t kind) {
    if (!args || index < 0 || index >= argc || args[index].kind != kind) return NULL;
    return &args[index];
}

int capstan_arg_int32(int32_t argc, const HalyardValue *args, int32_t index, int32_t *out) {
    const HalyardValue *v = arg(argc, args, index, HALYARD_INT32);
    if (!v || !out) return 0;
    *out = v->u.i32;
    return 1;
}

/* Kinds must match exactly: an int32 argument is refused here, not widened. */
int capstan_arg_int64(int32_t argc, const HalyardValue *args, int32_t index, int64_t *out) {
    const HalyardValue *v = arg(argc, args, index, HALYARD_INT64);
    if (!v || !out) return 0;
    *out = v->u.i64;
    return 1;
}

int capstan_arg_double(int32_t argc, const HalyardValue *args, int32_t index, double *out) {
    const HalyardValue *v = arg(argc, args, index, HALYARD_DOUBLE);
    /* An int32 argument serves as well, since a double holds each int32_t value exactly. */
    const HalyardValue *i = v ? NULL : arg(argc, args, index, HALYARD_INT32);
    if ((!v && !i) || !out) return 0;
    *out = v ? v->u.f64 : (double)i->u.i32;
    return 1;
}

int capstan_arg_boolean(int32_t argc, const HalyardValue *args, int32_t index, int *out) {
    const HalyardValue *v = arg(argc, args, index, HALYARD_BOOLEAN);
    if (!v || !out) return 0;
    *out = v->u.i32 != 0;
    return 1;
}

/* Hands out the pointer held in the argument, not a copy; on failure *out stays untouched. */
int capstan_arg_string(int32_t argc, const HalyardValue *args, int32_t index, const char **out) {
    const HalyardValue *v = arg(argc, args, index, HALYARD_STRING);
    if (!v || !out) return 0;
    *out = v->u.text;
    return 1;
}

int capstan_arg_object(int32_t argc, const HalyardValue *args, int32_t index, int32_t *out) {
    const HalyardValue *v = arg(argc, args, index, HALYARD_OBJECT);
    if (!v || !out) return 0;
    *out = v->u.i32;
    return 1;
}

int32_t capstan_callback_fail(char *message, int32_t messageSize, int32_t status, const char *format, ...) {
    if (message && messageSize > 0) {
        /* Leaves an empty text when format is null. */
        message[0] = '\0';
        if (format) {
            va_list list;
            va_start(list, format);
            int whole = vsnprintf(message, (size_t)messageSize, format, list);
            va_end(list);
            /* vsnprintf cuts on a byte: drop a character it left half written. */
            if (whole >= messageSize) {
                /* The cut text fills messageSize - 1 bytes; start steps back over continuation
                   bytes until the lead byte sits just before it. */
                size_t end = (size_t)messageSize - 1;
                size_t start = end;
                while (start > 0 && ((unsigned char)message[start - 1] & 0xC0) == 0x80) --start;
                if (start > 0) {
                    unsigned char lead = (unsigned char)message[start - 1];
                    size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
                    /* With messageSize 6, "abcdé" needs 6 bytes, so 5 are kept and the last is the
                       lead 0xC3: it needs 2 bytes, has 1, and is dropped, leaving "abcd". */
                    if (end - (start - 1) < need) message[start - 1] = '\0';
                }
            }
        }
    }
    /* A status of 0 becomes 1, so the result is nonzero whatever the caller passes. */
    return status ? status : 1;
}
