// The native heap: every record and array handed to the host comes from here, so that
// exhaustion is always checked and tests can count blocks and fail any one of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace capstan::heap {

// Thrown where a block could not be had; the catalogue turns it into its status.
struct Exhausted : std::bad_alloc {
    const char* what() const noexcept override { return "native heap exhausted"; }
};

// A block of at least one byte, or null when the heap (or an injected fault) says no.
void* allocate(size_t bytes) noexcept;

// As allocate, zero-filled.
void* allocate_zeroed(size_t bytes) noexcept;

// As allocate_zeroed, but throws Exhausted instead of returning null.
void* require_zeroed(size_t bytes);

// An array of `count` elements; a count whose size does not fit is exhaustion too.
template <class T>
T* require_array(size_t count) {
    if (count > SIZE_MAX / sizeof(T)) throw Exhausted();
    return static_cast<T*>(require_zeroed(count * sizeof(T)));
}

// Zeroed here, where the size is known to the compiler: a few stores, not a call.
template <class Record>
Record* require_record() {
    void* block = allocate(sizeof(Record));
    if (!block) throw Exhausted();
    std::memset(block, 0, sizeof(Record));
    return static_cast<Record*>(block);
}

void release(void* block) noexcept;

// Blocks allocated and not yet released.
int64_t live_blocks() noexcept;

}  // namespace capstan::heap
