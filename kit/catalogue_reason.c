/* Why the calling thread's last catalogue call failed, as a text of the host's. */
#include <stdlib.h>

#include "capstan_host.h"

char *capstan_catalogue_failure(void) {
    int32_t length = TrelGetLastCatalogueFailure(NULL, 0);
    if (length <= 0) return NULL;
    /* Asked again with room for all of it; a longer text cannot come between the two
     * calls, as only this thread's next catalogue call changes it. */
    char *text = malloc((size_t)length + 1);
    if (!text) return NULL;
    if (TrelGetLastCatalogueFailure(text, length + 1) != length) {
        free(text);
        return NULL;
    }
    return text;
}
