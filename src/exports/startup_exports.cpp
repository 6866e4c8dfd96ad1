/*
 * Starts the library through capstan::startup, with 0 as the result when the start throws.
 */
#include "capstan.h"
#include "exports/boundary.h"
#include "startup/initialisation.h"

using capstan::exports::at_boundary;

namespace capstan::exports::api {

int32_t InitCapstan(const char* resDir) {
    return at_boundary(0, [&] { return capstan::startup::InitCapstan(resDir); });
}

}  // namespace capstan::exports::api
