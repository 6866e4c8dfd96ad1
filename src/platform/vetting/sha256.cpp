/*
 * Computes SHA-256 digests as lowercase hex, either for bytes fed in pieces or for a whole file
 * behind a descriptor. Files go through the system's libcrypto when it can be loaded at run time,
 * otherwise through the class here, and both ways give the same digits. In the class, update
 * gathers 64-byte blocks, block folds each into h_, and hex pads the tail and prints the state, so
 * hex comes last and only once per object.
 */
#include "platform/vetting/sha256.h"

#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace capstan::vetting {
namespace {

// Indexed by round in block. The values are fixed by the standard: with one changed, this class
// would no longer agree with libcrypto, whose digests are used interchangeably with its own.
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must lie between 1 and 31, since n = 0 would shift a 32-bit value by 32, which is undefined.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

Sha256::Sha256()
    : h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

// Folds the 64 bytes at p into h_. The sums are meant to wrap modulo 2^32, and p needs no
// alignment because the words are built byte by byte.
void Sha256::block(const unsigned char* p) {
    uint32_t w[64];
    // Big-endian on any host: the bytes 61 62 63 80 become 0x61626380.
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // Shifted from the last variable to the first, so that each is copied before it is
        // overwritten.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    h_[5] += f;
    h_[6] += g;
    h_[7] += h;
}

// Between calls used_ stays below 64. With 10 bytes pending, an update of 100 takes 54 to fill and
// hash the buffer, then leaves 46 pending.
void Sha256::update(const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    bytes_ += size;
    if (used_) {
        size_t take = size < 64 - used_ ? size : 64 - used_;
        std::memcpy(buffer_ + used_, p, take);
        used_ += take;
        p += take;
        size -= take;
        if (used_ < 64) return;
        block(buffer_);
        used_ = 0;
    }
    for (; size >= 64; p += 64, size -= 64) block(p);
    std::memcpy(buffer_, p, size);
    used_ = size;
}

std::string Sha256::hex() {
    // Taken before the padding, which passes through update and raises bytes_ as well.
    const uint64_t bits = bytes_ * 8;
    const unsigned char pad = 0x80;
    update(&pad, 1);
    // Zeros up to position 56 leave room for the 8 length bytes. With 60 bytes pending, 0x80 makes
    // 61, three zeros finish that block and 56 more begin the next.
    const unsigned char zero = 0;
    while (used_ != 56) update(&zero, 1);
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    // Fills the block to exactly 64, so update hashes it and h_ is final.
    update(length, 8);
    static const char digits[] = "0123456789abcdef";
    std::string out(64, '0');
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) out[size_t(8 * i + j)] = digits[(h_[i] >> (28 - 4 * j)) & 0xf];
    return out;
}

namespace {

// The system's libcrypto, when it is there, hashes several times as fast (it uses the
// processor's SHA instructions): the digest of a large assembly is on the path of a
// first call. Looked up once; without it, the class above.
struct Crypto {
    // dlsym checks no types: these signatures must match libcrypto's by hand.
    void* (*ctx_new)() = nullptr;
    void (*ctx_free)(void*) = nullptr;
    const void* (*sha256)() = nullptr;
    int (*init)(void*, const void*, void*) = nullptr;
    int (*update)(void*, const void*, size_t) = nullptr;
    int (*final)(void*, unsigned char*, unsigned int*) = nullptr;
    bool ok = false;
};

const Crypto& TheCrypto() {
    // A failed lookup is remembered too, for the life of the process.
    static const Crypto crypto = [] {
        Crypto c;
        // Left open on purpose, as the pointers below lead into it.
        void* lib = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return c;
        c.ctx_new = reinterpret_cast<void* (*)()>(dlsym(lib, "EVP_MD_CTX_new"));
        c.ctx_free = reinterpret_cast<void (*)(void*)>(dlsym(lib, "EVP_MD_CTX_free"));
        c.sha256 = reinterpret_cast<const void* (*)()>(dlsym(lib, "EVP_sha256"));
        c.init = reinterpret_cast<int (*)(void*, const void*, void*)>(dlsym(lib, "EVP_DigestInit_ex"));
        c.update = reinterpret_cast<int (*)(void*, const void*, size_t)>(dlsym(lib, "EVP_DigestUpdate"));
        c.final = reinterpret_cast<int (*)(void*, unsigned char*, unsigned int*)>(dlsym(lib, "EVP_DigestFinal_ex"));
        c.ok = c.ctx_new && c.ctx_free && c.sha256 && c.init && c.update && c.final;
        return c;
    }();
    return crypto;
}

// Feeds `consume` the file's bytes from its start; false on a read error.
template <class Consume>
bool ReadAll(int fd, Consume&& consume) {
    // Per thread, so concurrent hashes do not mix; `consume` must not keep the pointer, as the
    // next read overwrites the bytes.
    static thread_local unsigned char buffer[1 << 16];
    for (off_t at = 0;;) {
        // Reads at its own offset, so the descriptor's position neither matters nor moves.
        ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!consume(buffer, size_t(n))) return false;
        at += n;
    }
}

std::string Hex(const unsigned char* digest, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 0xf];
    }
    return out;
}

}  // namespace

std::string Sha256OfFile(int fd) {
    const Crypto& c = TheCrypto();
    // Read at each call, and its mere presence counts, whatever the value.
    if (c.ok && std::getenv("CAPSTAN_SHA256_OWN") == nullptr) {
        void* ctx = c.ctx_new();
        if (ctx) {
            unsigned char digest[32];
            unsigned int size = 0;
            bool ok = c.init(ctx, c.sha256(), nullptr) == 1 &&
                      ReadAll(fd, [&](const unsigned char* p, size_t n) { return c.update(ctx, p, n) == 1; }) &&
                      c.final(ctx, digest, &size) == 1 && size == 32;
            c.ctx_free(ctx);
            // A failure on this path is final: the class below is not tried after it.
            return ok ? Hex(digest, 32) : "";
        }
    }
    Sha256 sha;
    if (!ReadAll(fd, [&](const unsigned char* p, size_t n) {
            sha.update(p, n);
            return true;
        }))
        return "";
    return sha.hex();
}

}  // namespace capstan::vetting
