/*
 * A minimal Capstan host, in plain C.
 *
 *   host [ASSEMBLY [CLASS]]        default: mscorlib System.Math
 *
 * Lists the namespaces of ASSEMBLY and the public methods of CLASS, then creates an
 * application domain and calls System.Math.Max(3, 4) in it through the domain agent,
 * and a method that does not exist, to show how an error arrives.
 * CAPSTAN_RESOURCE_DIR, given when the host is built, is where halyard.dll lies.
 *
 * Build against an installed Capstan (the program must export its symbols; the run path
 * is for a prefix the loader does not search):
 *   cc host.c -DCAPSTAN_RESOURCE_DIR="\"$(pkg-config --variable=resourcedir capstan)\"" \
 *      $(pkg-config --cflags --libs capstan) -rdynamic \
 *      -Wl,-rpath,"$(pkg-config --variable=libdir capstan)" -o host
 * or with the Makefile (pkg-config) or CMakeLists.txt (find_package) beside this file.
 * The domain it makes is based in the current directory.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "capstan.h"
#include "capstan_halyard.h"

#ifndef CAPSTAN_RESOURCE_DIR
#error "define CAPSTAN_RESOURCE_DIR as the directory of halyard.dll"
#endif

/* ---- What makes this program a host ------------------------------------------------
 * The library looks these up by name in the executable on first use. */
#define HOST_EXPORT __attribute__((visibility("default")))

/* The marker: an executable that exports it is the host. */
HOST_EXPORT int32_t gVelkRTVersion = 1;

/* The host's string record. Its layout is ours; the library never looks inside. */
struct VelkStr {
    int32_t length;
    char text[];
};

/* The domain of our top-level panel: object calls that name no domain go there. */
static int32_t top_level_domain;

HOST_EXPORT int32_t TrelGetTopLevelPanelAppDomain(void) { return top_level_domain; }

/* UTF-16 to UTF-8; with out null, only counts the bytes. */
static size_t utf8_from_utf16(const uint16_t *s, size_t units, char *out) {
    size_t n = 0;
    for (size_t i = 0; i < units; ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD; /* a lone surrogate */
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
        if (out) memcpy(out + n, b, k);
        n += k;
    }
    return n;
}

/* A BSTR's length in UTF-16 units: the 4 bytes before it hold its length in bytes. */
static size_t bstr_units(BSTR b) {
    uint32_t bytes;
    memcpy(&bytes, (const char *)b - 4, sizeof bytes);
    return bytes / 2;
}

/* Delivers an error text into the host string whose handle variable errStrOut points
 * at. The BSTR is the library's: copy it, never keep or free it. */
HOST_EXPORT int32_t BSTRToVelkStr(const uint16_t *text, int32_t zero, int16_t fortyEight,
                                  void *errStrOut, int32_t zero2) {
    (void)zero, (void)fortyEight, (void)zero2;
    if (!text || !errStrOut) return -1;
    VelkStrHandle handle = *(VelkStrHandle *)errStrOut;
    size_t units = bstr_units((BSTR)text);
    size_t bytes = utf8_from_utf16(text, units, NULL);
    VelkStr *s = realloc(*handle, sizeof *s + bytes + 1);
    if (!s) return -1;
    utf8_from_utf16(text, units, s->text);
    s->text[bytes] = '\0';
    s->length = (int32_t)bytes;
    *handle = s;
    return 0;
}

/* ---- Helpers -------------------------------------------------------------------------- */
static void print_bstr(BSTR b) {
    if (!b) {
        fputs("(none)", stdout);
        return;
    }
    size_t units = bstr_units(b);
    char *utf8 = malloc(utf8_from_utf16(b, units, NULL) + 1);
    if (!utf8) return;
    utf8[utf8_from_utf16(b, units, utf8)] = '\0';
    fputs(utf8, stdout);
    free(utf8);
}

/* ---- The catalogue ---------------------------------------------------------------------- */
static int list_namespaces(const char *assembly) {
    VelkAssemblyInfo info = {assembly, NULL, 0, NULL};
    int32_t status = TrelListClassesInAssembly(&info, NULL);
    if (status != 0) {
        fprintf(stderr, "host: listing %s failed with status %d\n", assembly, status);
        return 1;
    }
    /* The tree hangs from the record; it is ours until we hand it back. */
    printf("%s: %d namespaces\n", assembly, info.numNameSpaces);
    for (int32_t i = 0; i < info.numNameSpaces; ++i) {
        const VelkNamespaceInfo *ns = info.ppNameSpaceArray[i];
        int32_t constructible = 0;
        for (int32_t j = 0; j < ns->numClasses; ++j) constructible += ns->pClassFlags[j] & 1;
        printf("  ");
        print_bstr(ns->pNameSpaceName);
        printf("  %d types, %d constructible\n", ns->numClasses, constructible);
    }
    TrelFreeNamespaceArray(info.ppNameSpaceArray, info.numNameSpaces);
    return 0;
}

static int list_methods(const char *assembly, const char *class_name) {
    VelkAssemblyInfo info = {assembly, NULL, 0, NULL};
    VelkMethList *methods = NULL;
    int32_t status = TrelListMethodsInClass(info, class_name, &methods, /*bLoadMeths=*/1);
    if (status != 0) {
        fprintf(stderr, "host: listing the methods of %s failed with status %d\n", class_name,
                status);
        return 1;
    }
    printf("%s: %d methods\n", class_name, methods->numMethods);
    for (int32_t i = 0; i < methods->numMethods; ++i) {
        const VelkMethodInfo *m = methods->ppMethodArray[i];
        /* Entry 0 is the return value; the parameters follow in order. */
        printf("  %s", (m->flags & VELK_MEMBER_STATIC) ? "static " : "");
        print_bstr(m->ppParamArray[0]->typeInfo.pFullName);
        printf(" ");
        print_bstr(m->pName);
        printf("(");
        for (int32_t p = 1; p < m->numParams; ++p) {
            const VelkParamInfo *param = m->ppParamArray[p];
            if (p > 1) printf(", ");
            print_bstr(param->typeInfo.pFullName);
            printf(" ");
            print_bstr(param->pName);
        }
        printf(")");
        if (m->pDeclTypeName) {
            printf("  from ");
            print_bstr(m->pDeclTypeName);
        }
        printf("\n");
    }
    TrelFreeVelkMethList(methods);
    return 0;
}

/* ---- The object bridge --------------------------------------------------------------
 * Arguments and results cross as the domain agent's values (capstan_halyard.h). */

/* Calls the static System.Math.NAME(3, 4) in whatever domain TrelGetTopLevelPanelAppDomain
 * names. On failure the agent's message is in the host string behind `handle`. */
static int32_t call_math(const char *name, VelkStrHandle *handle, HalyardValue *result) {
    const char *types[2] = {"System.Int32", "System.Int32"}; /* choose the overload */
    HalyardValue args[2] = {{HALYARD_INT32, 0, {.i32 = 3}}, {HALYARD_INT32, 0, {.i32 = 4}}};
    HalyardValue out[3]; /* [0] the return value, [1..] by-reference arguments after */
    memset(out, 0, sizeof out);
    int32_t status = TrelInvokeMethod(HALYARD_STATIC_MEMBER, (const unsigned char *)"mscorlib",
                                      (const unsigned char *)"System.Math", 0, name, 2, types,
                                      (int32_t *)args, (int32_t *)out, handle);
    *result = out[0];
    return status;
}

static int call_in_domain(void) {
    VelkStr *message = NULL;         /* the host string; messages land here */
    VelkStrHandle handle = &message; /* its handle; errStrOut is the handle's address */
    int failed = 0;

    /* A domain for our panel, based in the current directory, with an agent in it. */
    char panel_path[4096];
    if (!getcwd(panel_path, sizeof panel_path)) strcpy(panel_path, "/");
    int32_t domain = 0;
    int32_t status = TrelCreateAppDomain("host", panel_path, "example panel", &domain, &handle);
    if (status != 0) {
        fprintf(stderr, "host: creating a domain failed with status %d: %s\n", status,
                message ? message->text : "");
        failed = 1;
    }
    /* Calls that name no domain now go to the one we made. */
    top_level_domain = domain;

    if (!failed) {
        HalyardValue result;
        status = call_math("Max", &handle, &result);
        if (status == 0 && result.kind == HALYARD_INT32) {
            printf("System.Math.Max(3, 4) = %d\n", result.u.i32);
        } else {
            fprintf(stderr, "host: System.Math.Max failed with status %d: %s\n", status,
                    message ? message->text : "");
            failed = 1;
        }
        /* A failing call: its status is the agent's code, its message is in our string. */
        status = call_math("Maximum", &handle, &result);
        printf("System.Math.Maximum(3, 4): status %d, \"%s\"\n", status,
               message ? message->text : "");
        if (status == 0) failed = 1;
    }

    if (domain != 0) {
        top_level_domain = 0;
        status = TrelFreeAppDomain(domain, &handle);
        if (status != 0) {
            fprintf(stderr, "host: freeing the domain failed with status %d: %s\n", status,
                    message ? message->text : "");
            failed = 1;
        }
    }
    free(message);
    return failed;
}

int main(int argc, char **argv) {
    const char *assembly = argc > 1 ? argv[1] : "mscorlib";
    const char *class_name = argc > 2 ? argv[2] : "System.Math";

    /* First, and never beside another call. */
    if (InitCapstan(CAPSTAN_RESOURCE_DIR) != 1) {
        fprintf(stderr, "host: InitCapstan failed for %s\n", CAPSTAN_RESOURCE_DIR);
        return 1;
    }
    if (list_namespaces(assembly) != 0) return 1;
    if (list_methods(assembly, class_name) != 0) return 1;
    return call_in_domain();
}
