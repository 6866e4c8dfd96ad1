// SHA-256 of a byte stream (FIPS 180-4), for the verdict store's keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace capstan::vetting {

class Sha256 {
public:
    Sha256();
    void update(const void* data, size_t size);
    // The digest as 64 lowercase hexadecimal digits; the object is spent afterwards.
    std::string hex();

private:
    void block(const unsigned char* p);
    uint32_t h_[8];
    unsigned char buffer_[64];
    size_t used_ = 0;
    uint64_t bytes_ = 0;
};

// The digest of a whole file read through `fd` from its start; empty when it cannot be read.
std::string Sha256OfFile(int fd);

}  // namespace capstan::vetting
