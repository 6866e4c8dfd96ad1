/* What makes the executable a host: the marker and the two host functions, which the
 * library looks up by name in the executable. The kit's link flags export them. */
#include <stdlib.h>

#include "capstan_host.h"

#define HOST_EXPORT __attribute__((visibility("default")))

/* Its presence is what counts; the library never reads the value. */
HOST_EXPORT int32_t gVelkRTVersion = 0x01000000;

static int32_t g_top_level_domain;

/* The calling thread's own, when it has set one. */
static __thread int32_t t_top_level_domain;
static __thread int t_has_top_level_domain;

void capstan_host_set_top_level_domain(int32_t domainId) {
    __atomic_store_n(&g_top_level_domain, domainId, __ATOMIC_RELEASE);
}

void capstan_host_set_thread_top_level_domain(int32_t domainId) {
    t_top_level_domain = domainId;
    t_has_top_level_domain = 1;
}

void capstan_host_clear_thread_top_level_domain(void) {
    t_top_level_domain = 0;
    t_has_top_level_domain = 0;
}

int capstan_host_thread_top_level_domain(int32_t *domainId) {
    if (domainId && t_has_top_level_domain) *domainId = t_top_level_domain;
    return t_has_top_level_domain;
}

int32_t capstan_host_top_level_domain(void) {
    if (t_has_top_level_domain) return t_top_level_domain;
    return __atomic_load_n(&g_top_level_domain, __ATOMIC_ACQUIRE);
}

HOST_EXPORT int32_t TrelGetTopLevelPanelAppDomain(void) { return capstan_host_top_level_domain(); }

/* The library passes 0, 48 and 0 besides the text; the text is its own, alive only
 * during the call. errStrOut is the address of the caller's handle variable. */
HOST_EXPORT int32_t BSTRToVelkStr(const uint16_t *text, int32_t zero, int16_t fortyEight,
                                  void *errStrOut, int32_t zero2) {
    (void)zero, (void)fortyEight, (void)zero2;
    if (!errStrOut) return -1;
    VelkStrHandle handle = *(VelkStrHandle *)errStrOut;
    if (!handle) return -1;
    size_t bytes = 0;
    char *utf8 = capstan_bstr_to_utf8((BSTR)text, &bytes);
    if (text && !utf8) return -1;
    int status = capstan_string_assign(handle, utf8 ? utf8 : "", bytes);
    free(utf8);
    return status;
}
