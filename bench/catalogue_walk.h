// The catalogue walk through the C interface, as a host browses an assembly: the
// namespace listing, then for every listed type its class information, constructors,
// methods and properties. Every record is read and every list freed.
#pragma once

#include <cstdint>

namespace bench {

struct WalkResult {
    uint64_t checksum = 0;
    int32_t types = 0;  // listed types visited
};

// Throws std::runtime_error when the namespace listing fails.
WalkResult catalogue_walk(const char* name, const char* path);

}  // namespace bench
