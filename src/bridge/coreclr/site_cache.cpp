#include "bridge/coreclr/site_cache.h"

#include <pthread.h>

#include <atomic>
#include <new>

namespace capstan::bridge {

__thread SiteCache::Thread* sites::t_sites = nullptr;

namespace {

using ThreadSites = SiteCache::Thread;
using sites::t_sites;
std::atomic<int32_t> g_threads{0};

// Frees a thread's entries when it ends. A call made after that on the same thread
// (from another destructor) makes them again, and the key frees those too.
pthread_key_t g_key;

void release(void* made) {
    if (t_sites == made) t_sites = nullptr;
    delete static_cast<ThreadSites*>(made);
}

bool make_key() {
    static const bool made = pthread_key_create(&g_key, release) == 0;
    return made;
}

ThreadSites* thread_sites() noexcept {
    if (ThreadSites* made = t_sites) return made;
    if (!make_key()) return nullptr;
    ThreadSites* made = new (std::nothrow) ThreadSites();
    if (!made) return nullptr;
    if (pthread_setspecific(g_key, made) != 0) {
        delete made;
        return nullptr;
    }
    const int32_t number = g_threads.fetch_add(1, std::memory_order_relaxed) + 1;
    made->number = number > 0 ? number : 0;
    t_sites = made;
    return made;
}

#ifndef CAPSTAN_SITES_BY_BYTES
// Text `t` of the entry against the host's `h`, as two words: 0 when they are the same.
inline uint64_t masked(const SiteCache::Entry& e, int t, const char* h) {
    SiteCache::Pair differ = {0, 0};
    sites::add_difference(differ, e.shorts[t], h);
    return differ[0] | differ[1];
}
#endif

// Text `t` of the entry against the host's `h`: 0 when they are the same, as far as two
// words tell. A text of up to 15 bytes whose first 16 bytes lie in the page of its first
// byte is read as two words and compared under the masks of its bytes up to the
// terminator; for any other `slow` is set, and the caller compares it byte by byte,
// never reading past its terminator. (Under the address checker every text is, since
// the checker takes the words' bytes past a terminator for a fault.)
inline uint64_t differs(const SiteCache::Entry& e, int t, const char* h, bool& slow) {
    const uint32_t bit = 1u << t;
    if (!h) return e.present & bit;
#ifndef CAPSTAN_SITES_BY_BYTES
    if (!((e.longer | ~e.present) & bit) && (reinterpret_cast<uintptr_t>(h) & 4095) <= 4096 - 16) {
        return masked(e, t, h);
    }
#endif
    slow = true;
    return 0;
}

const SiteCache::Text& text_of(const SiteCache::Entry& e, int t) {
    return t == 0 ? e.asm_name : t == 1 ? e.class_name : t == 2 ? e.name : e.types[t - 3];
}

bool same_bytes(const SiteCache::Entry& e, int t, const char* h) {
    const SiteCache::Text& kept = text_of(e, t);
    if (!h || !kept.present) return !h && !kept.present;
    return std::strcmp(h, kept.bytes) == 0;
}

bool same_texts(SiteCache::Entry& e, const char* asmName, const char* className, const char* name,
                int32_t types, const char* const* paramTypes) {
#ifndef CAPSTAN_SITES_BY_BYTES
    if (e.quick && name == e.seen[2] && className == e.seen[1] && asmName == e.seen[0]) {
        uint64_t differ = masked(e, 2, name) | masked(e, 1, className) | masked(e, 0, asmName);
        int32_t i = 0;
        for (; i < types && paramTypes[i] == e.seen[3 + i]; ++i) differ |= masked(e, 3 + i, paramTypes[i]);
        if (i == types) return differ == 0;
    }
#endif
    e.quick = false;
    bool slow = false;
    uint64_t differ = differs(e, 2, name, slow) | differs(e, 1, className, slow) | differs(e, 0, asmName, slow);
    for (int32_t i = 0; i < types; ++i) differ |= differs(e, 3 + i, paramTypes[i], slow);
    if (differ) return false;
    if (!slow) {
        // Every text was read as words: so they will be where they lie now.
        const bool all_present = asmName && className && name;
        bool typed = true;
        for (int32_t i = 0; i < types; ++i) typed = typed && paramTypes[i];
        if (all_present && typed) {
            e.seen[0] = asmName;
            e.seen[1] = className;
            e.seen[2] = name;
            for (int32_t i = 0; i < types; ++i) e.seen[3 + i] = paramTypes[i];
            e.quick = true;
        }
        return true;
    }
    if (!same_bytes(e, 0, asmName) || !same_bytes(e, 1, className) || !same_bytes(e, 2, name)) return false;
    for (int32_t i = 0; i < types; ++i)
        if (!same_bytes(e, 3 + i, paramTypes[i])) return false;
    return true;
}

// Keeps `s` as text `t` of the entry; false when it is too long.
bool keep(SiteCache::Entry& e, SiteCache::Text& kept, int t, const char* s) {
    const uint32_t bit = 1u << t;
    e.present &= ~bit;
    e.longer &= ~bit;
    kept.present = s != nullptr;
    if (!s) return true;
    const size_t length = strnlen(s, SiteCache::kTextBytes);
    if (length >= static_cast<size_t>(SiteCache::kTextBytes)) return false;
    std::memset(kept.bytes, 0, sizeof kept.bytes);
    std::memcpy(kept.bytes, s, length);
    e.present |= bit;
    if (length > 15) {
        e.longer |= bit;
        return true;
    }
    // The masks cover the bytes up to and with the terminator.
    const size_t with_end = length + 1;
    SiteCache::Short& words = e.shorts[t];
    std::memcpy(&words.word, kept.bytes, sizeof words.word);
    words.mask[0] = with_end >= 8 ? ~0ULL : (1ULL << (8 * with_end)) - 1;
    words.mask[1] = with_end <= 8 ? 0 : with_end >= 16 ? ~0ULL : (1ULL << (8 * (with_end - 8))) - 1;
    return true;
}

}  // namespace

SiteCache::Entry* SiteCache::find_slowly(uint64_t agent, int32_t invokeType, const char* asmName, const char* className,
                                         const char* name, int32_t numParams,
                                         const char* const* paramTypes) noexcept {
    if (numParams < 0 || (paramTypes && numParams > kMaxTypes)) return nullptr;
    ThreadSites* thread = thread_sites();
    if (!thread) return nullptr;
    Entry& e = thread->entries[slot_of(agent, className, name)];
    if (e.busy) return nullptr;
    const int32_t types = paramTypes ? numParams : 0;
    if (e.agent == agent && e.invoke_type == invokeType && e.num_params == numParams &&
        e.has_types == (paramTypes != nullptr) && same_texts(e, asmName, className, name, types, paramTypes)) {
        e.arm();
        return &e;
    }
    // Kept anew: the agent names its site again for these texts.
    e.agent = 0;
    e.ready = 0;
    e.quick = false;
    e.call = HalyardCallSite{};
    e.call.thread = thread->number;
    e.call.invokeType = invokeType;
    e.call.numParams = numParams;
    e.invoke_type = invokeType;
    e.num_params = numParams;
    e.shape = shape_of(invokeType, numParams);
    e.has_types = paramTypes != nullptr;
    if (!keep(e, e.asm_name, 0, asmName) || !keep(e, e.class_name, 1, className) || !keep(e, e.name, 2, name))
        return nullptr;
    for (int32_t i = 0; i < types; ++i) {
        if (!keep(e, e.types[i], 3 + i, paramTypes[i])) return nullptr;
        e.type_texts[i] = e.types[i].get();
    }
    e.call.asmName = e.asm_name.get();
    e.call.className = e.class_name.get();
    e.call.name = e.name.get();
    if (e.has_types) e.call.paramTypes = e.type_texts;
    e.agent = agent;
    return &e;
}

}  // namespace capstan::bridge
