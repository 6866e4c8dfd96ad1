// The library's managed assembly, compiled at build time and carried inside the library.
#pragma once

#include <cstddef>

extern "C" {
extern const unsigned char capstan_managed_image[];
extern const size_t capstan_managed_image_size;
}
