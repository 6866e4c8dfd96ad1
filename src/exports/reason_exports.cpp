#include <cstring>

#include "capstan.h"
#include "catalogue/failure_reason.h"
#include "exports/boundary.h"

namespace capstan::exports::api {

namespace reason = capstan::catalogue::reason;

// Reads a text of this thread's: the run time is not needed, so the thread is not
// attached to it.
int32_t TrelGetLastCatalogueFailure(char* buffer, int32_t size) {
    if (size < 0 || (!buffer && size > 0)) return -1;
    try {
        const std::string& text = reason::Text();
        const size_t whole = text.size() > INT32_MAX ? size_t(INT32_MAX) : text.size();
        if (size > 0) {
            size_t n = whole < size_t(size) - 1 ? whole : size_t(size) - 1;
            // Never half a character: back off over UTF-8 continuation bytes.
            if (n < whole)
                while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
            std::memcpy(buffer, text.data(), n);
            buffer[n] = '\0';
        }
        return static_cast<int32_t>(whole);
    } catch (...) {
        return -1;
    }
}

}  // namespace capstan::exports::api
