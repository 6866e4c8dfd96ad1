/*
 * A minimal Capstan host, in plain C.
 *
 *   host [ASSEMBLY [CLASS]]        default: mscorlib System.Math
 *
 * Lists the namespaces of ASSEMBLY and the public methods of CLASS, then creates an
 * application domain and calls System.Math.Max(3, 4) in it through the domain agent,
 * System.Math.Sqrt(2) with the overload chosen by the argument's kind, and a method
 * that does not exist, to show how an error arrives.
 * CAPSTAN_RESOURCE_DIR, given when the host is built, is where halyard.dll lies.
 *
 * Build against an installed Capstan with the host kit, whose flags make the program a
 * host (the run path is for a prefix the loader does not search):
 *   cc host.c -DCAPSTAN_RESOURCE_DIR="\"$(pkg-config --variable=resourcedir capstan)\"" \
 *      $(pkg-config --cflags --libs capstan-host) \
 *      -Wl,-rpath,"$(pkg-config --variable=libdir capstan)" -o host
 * or with the Makefile (pkg-config) or CMakeLists.txt (find_package) beside this file.
 * The domain it makes is based in the current directory.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "capstan_host.h" /* with capstan.h and capstan_halyard.h */

#ifndef CAPSTAN_RESOURCE_DIR
#error "define CAPSTAN_RESOURCE_DIR as the directory of halyard.dll"
#endif

/* ---- What makes this program a host ------------------------------------------------
 * The host kit (capstan_host.h, libcapstan_host.a): it defines the marker and the two
 * host functions the library looks up in the executable, and its link flags export
 * them. Messages arrive in host strings made by capstan_string_new. */

/* Prints a BSTR, a name from the catalogue's records. */
static void print_bstr(BSTR b) {
    if (!b) {
        fputs("(none)", stdout);
        return;
    }
    char *utf8 = capstan_bstr_to_utf8(b, NULL);
    if (!utf8) return;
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
 * Arguments and results cross as the domain agent's values (capstan_halyard.h), made
 * with the kit's constructors and passed through its typed calls. */

/* Calls the static System.Math.NAME(3, 4), choosing the (int, int) overload by its
 * parameter types, in whatever domain the kit reports as the top-level one. On failure
 * the agent's message is in `message`. */
static int32_t call_math(const char *name, VelkStrHandle *message, HalyardValue *result) {
    const char *types[2] = {"System.Int32", "System.Int32"};
    HalyardValue args[2] = {halyard_int32(3), halyard_int32(4)};
    HalyardValue out[3]; /* [0] the return value, [1..] by-reference arguments after */
    for (int i = 0; i < 3; ++i) out[i] = halyard_empty();
    int32_t status = capstan_invoke_method(HALYARD_STATIC_MEMBER, "mscorlib", "System.Math", 0, name,
                                           2, types, args, out, message);
    *result = out[0];
    return status;
}

static int call_in_domain(void) {
    VelkStrHandle message = capstan_string_new(); /* errStrOut arguments are &message */
    if (!message) return 1;
    int failed = 0;

    /* A domain for our panel, based in the current directory, with an agent in it. */
    char panel_path[4096];
    if (!getcwd(panel_path, sizeof panel_path)) strcpy(panel_path, "/");
    int32_t domain = 0;
    int32_t status = TrelCreateAppDomain("host", panel_path, "example panel", &domain, &message);
    if (status != 0) {
        fprintf(stderr, "host: creating a domain failed with status %d: %s\n", status,
                capstan_string_text(message));
        failed = 1;
    }
    /* Calls that name no domain now go to the one we made. */
    capstan_host_set_top_level_domain(domain);

    if (!failed) {
        HalyardValue result;
        status = call_math("Max", &message, &result);
        if (status == 0 && result.kind == HALYARD_INT32) {
            printf("System.Math.Max(3, 4) = %d\n", result.u.i32);
        } else {
            fprintf(stderr, "host: System.Math.Max failed with status %d: %s\n", status,
                    capstan_string_text(message));
            failed = 1;
        }
        capstan_release_value(domain, &result);

        /* Without parameter types the agent chooses the overload by the arguments'
         * kinds: an Int32 goes to Sqrt(double). */
        HalyardValue two = halyard_int32(2), out[2] = {halyard_empty(), halyard_empty()};
        status = capstan_invoke_method(HALYARD_STATIC_MEMBER, "mscorlib", "System.Math", 0, "Sqrt", 1,
                                       NULL, &two, out, &message);
        if (status == 0 && out[0].kind == HALYARD_DOUBLE) {
            printf("System.Math.Sqrt(2) = %.6f\n", out[0].u.f64);
        } else {
            fprintf(stderr, "host: System.Math.Sqrt failed with status %d: %s\n", status,
                    capstan_string_text(message));
            failed = 1;
        }
        capstan_release_value(domain, &out[0]);

        /* A failing call: its status is the agent's code, its message is in our string. */
        status = call_math("Maximum", &message, &result);
        printf("System.Math.Maximum(3, 4): status %d, \"%s\"\n", status, capstan_string_text(message));
        if (status == 0) failed = 1;
        capstan_release_value(domain, &result);
    }

    if (domain != 0) {
        capstan_host_set_top_level_domain(0);
        status = TrelFreeAppDomain(domain, &message);
        if (status != 0) {
            fprintf(stderr, "host: freeing the domain failed with status %d: %s\n", status,
                    capstan_string_text(message));
            failed = 1;
        }
    }
    capstan_string_free(message);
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
