/* Host strings and BSTRs. */
#include <stdlib.h>
#include <string.h>

#include "capstan_host.h"

VelkStrHandle capstan_string_new(void) {
    VelkStrHandle handle = malloc(sizeof *handle);
    if (!handle) return NULL;
    *handle = NULL;
    if (capstan_string_assign(handle, "", 0) != 0) {
        free(handle);
        return NULL;
    }
    return handle;
}

void capstan_string_free(VelkStrHandle string) {
    if (!string) return;
    free(*string);
    free(string);
}

const char *capstan_string_text(VelkStrHandle string) {
    return string && *string ? (*string)->text : "";
}

size_t capstan_string_length(VelkStrHandle string) {
    return string && *string ? (size_t)(*string)->length : 0;
}

int capstan_string_assign(VelkStrHandle string, const char *utf8, size_t bytes) {
    if (!string || (bytes && !utf8) || bytes > INT32_MAX) return -1;
    /* A new record, filled before the old one goes: the text may lie in the old one. */
    size_t size = offsetof(VelkStr, text) + bytes + 1;
    VelkStr *record = malloc(size < sizeof(VelkStr) ? sizeof(VelkStr) : size);
    if (!record) return -1;
    if (bytes) memcpy(record->text, utf8, bytes);
    record->text[bytes] = '\0';
    record->length = (int32_t)bytes;
    free(*string);
    *string = record;
    return 0;
}

size_t capstan_bstr_units(BSTR bstr) {
    if (!bstr) return 0;
    uint32_t bytes;
    memcpy(&bytes, (const char *)bstr - sizeof bytes, sizeof bytes);
    return bytes / 2;
}

/* UTF-16 to UTF-8: returns the whole length, and writes to `out` (which may be NULL)
 * the whole characters that fit in `size` bytes, their length in *written. */
static size_t utf16_to_utf8(const uint16_t *s, size_t units, char *out, size_t size,
                            size_t *written) {
    size_t n = 0, kept = 0;
    for (size_t i = 0; i < units; ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t)(s[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        unsigned char b[4];
        size_t k;
        if (c < 0x80) {
            b[0] = (unsigned char)c, k = 1;
        } else if (c < 0x800) {
            b[0] = (unsigned char)(0xC0 | c >> 6), b[1] = (unsigned char)(0x80 | (c & 0x3F)), k = 2;
        } else if (c < 0x10000) {
            b[0] = (unsigned char)(0xE0 | c >> 12), b[1] = (unsigned char)(0x80 | (c >> 6 & 0x3F));
            b[2] = (unsigned char)(0x80 | (c & 0x3F)), k = 3;
        } else {
            b[0] = (unsigned char)(0xF0 | c >> 18), b[1] = (unsigned char)(0x80 | (c >> 12 & 0x3F));
            b[2] = (unsigned char)(0x80 | (c >> 6 & 0x3F)), b[3] = (unsigned char)(0x80 | (c & 0x3F));
            k = 4;
        }
        if (out && kept == n && n + k <= size) {
            memcpy(out + n, b, k);
            kept += k;
        }
        n += k;
    }
    if (written) *written = kept;
    return n;
}

size_t capstan_bstr_utf8(BSTR bstr, char *out, size_t size) {
    size_t units = capstan_bstr_units(bstr);
    if (!out || size == 0) return utf16_to_utf8(bstr, units, NULL, 0, NULL);
    size_t written = 0;
    size_t n = utf16_to_utf8(bstr, units, out, size - 1, &written);
    out[written] = '\0';
    return n;
}

char *capstan_bstr_to_utf8(BSTR bstr, size_t *bytes) {
    if (bytes) *bytes = 0;
    if (!bstr) return NULL;
    size_t units = capstan_bstr_units(bstr);
    size_t n = utf16_to_utf8(bstr, units, NULL, 0, NULL);
    char *out = malloc(n + 1);
    if (!out) return NULL;
    utf16_to_utf8(bstr, units, out, n, NULL);
    out[n] = '\0';
    if (bytes) *bytes = n;
    return out;
}

/* Weak: a program that opens the library with dlopen (the CLI) links this file for its
 * texts and releases BSTRs through the export it looked up itself. */
extern int32_t TrelFreeBSTR(BSTR bstr) __attribute__((weak));

void capstan_bstr_free(BSTR bstr) {
    /* Released by the run time that made it, whichever the library chose. */
    if (bstr && TrelFreeBSTR) TrelFreeBSTR(bstr);
}
