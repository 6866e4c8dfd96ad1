/* A run-time engine for the linkage tests: a loaded module named velkrt.dll whose host
 * functions say that they were the ones entered. */
#include <stdint.h>
#include <stdio.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT int32_t TrelGetTopLevelPanelAppDomain(void) {
    puts("velkrt: TrelGetTopLevelPanelAppDomain");
    return 0;
}

EXPORT int32_t BSTRToVelkStr(const uint16_t* text, int32_t a, int16_t b, void* out, int32_t c) {
    (void)text;
    printf("velkrt: BSTRToVelkStr %d %d %s %d\n", a, b, out ? "errStrOut" : "null", c);
    return 0;
}
