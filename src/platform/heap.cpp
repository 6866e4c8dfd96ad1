/*
 * Wraps malloc and free with the injected-fault check and a count of live blocks. Each allocator
 * builds on the one before, ending in an exception instead of null. Blocks must come back through
 * release, or the count stays too high.
 */
#include "platform/heap.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/fault.h"

namespace capstan::heap {
namespace {
std::atomic<int64_t> g_live{0};
}

void* allocate(size_t bytes) noexcept {
    if (fault::should_fail(fault::Site::Heap)) return nullptr;
    // A request for zero bytes still yields a distinct, valid block.
    void* block = std::malloc(bytes ? bytes : 1);
    if (block) g_live.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void* allocate_zeroed(size_t bytes) noexcept {
    void* block = allocate(bytes);
    if (block) std::memset(block, 0, bytes ? bytes : 1);
    return block;
}

void* require_zeroed(size_t bytes) {
    void* block = allocate_zeroed(bytes);
    if (!block) throw Exhausted();
    return block;
}

void release(void* block) noexcept {
    // Null was never counted, so it must not lower the count.
    if (!block) return;
    g_live.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}

int64_t live_blocks() noexcept { return g_live.load(); }

}  // namespace capstan::heap
