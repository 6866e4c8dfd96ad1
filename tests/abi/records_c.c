/* The public header compiles as plain C; its layout assertions run for the target. */
#include "capstan.h"

#if defined(__i386__)
_Static_assert(sizeof(void *) == 4, "compiled for i386");
_Static_assert(sizeof(TDIter) == 4, "TDIter is 4 bytes on i386");
#endif

int capstan_header_compiles(void) { return (int)sizeof(VelkTypeInfo); }
