/* Stands for the host's run-time engine: a loaded module that exports the host
 * functions when the executable itself does not. */
#include <stdint.h>
#include <stdio.h>

__attribute__((visibility("default"))) int32_t VelkrtMarker = 42;

__attribute__((visibility("default"))) int32_t TrelGetTopLevelPanelAppDomain(void) { return 0; }

__attribute__((visibility("default"))) int32_t BSTRToVelkStr(const uint16_t* text, int32_t a,
                                                             int16_t b, void* out, int32_t c) {
    (void)text; (void)a; (void)b; (void)out; (void)c;
    return 0;
}

/* Uses the C library, so that its symbols are among this module's dependencies. */
__attribute__((visibility("default"))) void VelkrtSay(const char* text) { puts(text); }
