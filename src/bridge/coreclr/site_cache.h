// The method calls a thread made lately, recognised here by their texts so that the agent
// is told the number of its site and compares no text itself (halyard_native_entry.h,
// InvokeMethodAtSite). Each entry keeps copies of one call's texts and is found by where
// the host's texts lay, but a hit always compares the host's bytes with the copies:
// hosts write other texts into the same buffers. The agent is given the copies, which do
// not change while an entry keeps its number. An entry belongs to one agent, named by a
// serial that no later agent reuses, so that a freed agent's numbers serve no other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "halyard_native_entry.h"

namespace capstan::bridge {

class SiteCache {
public:
    static constexpr int kTextBytes = 48;  // a longer text (with its zero) is not kept
    static constexpr int kMaxTypes = 8;    // nor a call with more parameter types

    struct Text {
        bool present = false;
        alignas(8) char bytes[kTextBytes] = {};  // zeros after the text

        const char* get() const { return present ? bytes : nullptr; }
    };

    static constexpr int kMaxTexts = 3 + kMaxTypes;

    // Two words, compared as one unit where the machine has one for them.
    typedef uint64_t Pair __attribute__((vector_size(16)));

    // A text of up to 15 bytes as its two words, and the masks of its bytes up to the
    // terminator: such a text is compared as these alone.
    struct Short {
        Pair word = {0, 0};
        Pair mask = {0, 0};
    };

    struct Entry {
        // What a call that takes the short way reads, together at the start.
        // The agent's serial twice over, plus 1 with parameter types, while the entry may
        // serve the short way (quick, not busy); 0 while it may not.
        uint64_t ready = 0;
        uint64_t shape = 0;  // the call's kind and its number of parameters (shape_of)
        // What the agent is given of the site: its number for these texts (0 until it
        // says), the thread's number (from 1, unique in the process; 0: none), the kind,
        // the number of parameters, and the kept copies of the texts (null for one not
        // given).
        HalyardCallSite call = {};
        // Where the texts lay when last found the same, if every one was there, of up to
        // 15 bytes and read as two words: texts found there again are compared as words
        // without asking that again (their bytes are compared all the same).
        const char* seen[kMaxTexts] = {};
        Short shorts[kMaxTexts];

        uint64_t agent = 0;  // the agent's serial; 0: empty
        bool busy = false;   // a call from it is under way on the thread
        bool quick = false;  // `seen` holds where the texts lay
        bool has_types = false;
        int32_t invoke_type = 0;
        int32_t num_params = 0;
        uint32_t longer = 0;   // a bit a text: longer than 15 bytes
        uint32_t present = 0;  // a bit a text
        Text asm_name, class_name, name;
        Text types[kMaxTypes];
        const char* type_texts[kMaxTypes] = {};

        // Sets `ready` from what the entry is now.
        void arm() { ready = quick && !busy && agent ? agent * 2 + (has_types ? 1 : 0) : 0; }
    };

    // A call's kind and its number of parameters as one word.
    static uint64_t shape_of(int32_t invokeType, int32_t numParams) {
        return static_cast<uint32_t>(invokeType) | static_cast<uint64_t>(static_cast<uint32_t>(numParams)) << 32;
    }

    // The calling thread's entries, and its number.
    struct Thread;

    // The calling thread's entry for this call, holding copies of its texts (made now if
    // they were not); null when the call cannot be kept (texts too long, too many
    // parameters, the entry in use by an outer call on the thread, no memory).
    static Entry* find(uint64_t agent, int32_t invokeType, const char* asmName, const char* className,
                       const char* name, int32_t numParams, const char* const* paramTypes) noexcept;
    // find() where its short way inline did not serve.
    static Entry* find_slowly(uint64_t agent, int32_t invokeType, const char* asmName, const char* className,
                              const char* name, int32_t numParams, const char* const* paramTypes) noexcept;

    static constexpr int kEntries = 16;  // a thread's; a power of two
    static int slot_of(uint64_t agent, const char* className, const char* name) {
        uint64_t k = reinterpret_cast<uintptr_t>(name) ^ (reinterpret_cast<uintptr_t>(className) << 7) ^ (agent << 32);
        k *= 0x9E3779B97F4A7C15ULL;
        return static_cast<int>(k >> 60) & (kEntries - 1);
    }

    // Marks an entry in use for the length of one call.
    class Use {
    public:
        explicit Use(Entry& e) : e_(e) {
            e_.busy = true;
            e_.ready = 0;
        }
        ~Use() {
            e_.busy = false;
            e_.arm();
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        Entry& e_;
    };
};

struct SiteCache::Thread {
    int32_t number = 0;
    Entry entries[kEntries];
};

namespace sites {
// Made on the thread's first call. __thread: no initialisation to check for on each use.
extern __thread SiteCache::Thread* t_sites;

// Under the address checker every text is compared byte by byte: the checker takes the
// reads of whole words past a terminator for faults.
#if defined(__SANITIZE_ADDRESS__)
#define CAPSTAN_SITES_BY_BYTES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CAPSTAN_SITES_BY_BYTES 1
#endif
#endif

#ifndef CAPSTAN_SITES_BY_BYTES
// Adds to `differ` how the host's text `h` differs from the short text `s`, as two words
// under the masks of the text's bytes up to its terminator: nothing when they are the
// same. Only for a text whose first 16 bytes lie in the page of its first byte.
[[gnu::always_inline]] inline void add_difference(SiteCache::Pair& differ, const SiteCache::Short& s, const char* h) {
    SiteCache::Pair w;
    std::memcpy(&w, h, sizeof w);
    differ |= (w ^ s.word) & s.mask;
}

inline bool none(const SiteCache::Pair& differ) { return (differ[0] | differ[1]) == 0; }
#endif
}  // namespace sites

// The short way: the thread's entry for these texts was last found the same with the
// texts where they lie now, all of them short and away from a page's end, so that each
// is compared as two words (their bytes, never their addresses alone, decide).
[[gnu::always_inline]] inline SiteCache::Entry* SiteCache::find(uint64_t agent, int32_t invokeType,
                                                                const char* asmName, const char* className,
                                                                const char* name, int32_t numParams,
                                                                const char* const* paramTypes) noexcept {
#ifndef CAPSTAN_SITES_BY_BYTES
    if (Thread* thread = sites::t_sites) {
        Entry& e = thread->entries[slot_of(agent, className, name)];
        if (e.ready == agent * 2 + (paramTypes ? 1 : 0) && e.shape == shape_of(invokeType, numParams) &&
            name == e.seen[2] && className == e.seen[1] && asmName == e.seen[0]) {
            Pair differ = {0, 0};
            sites::add_difference(differ, e.shorts[2], name);
            sites::add_difference(differ, e.shorts[1], className);
            sites::add_difference(differ, e.shorts[0], asmName);
            const int32_t types = paramTypes ? numParams : 0;
            int32_t i = 0;
            for (; i < types && paramTypes[i] == e.seen[3 + i]; ++i)
                sites::add_difference(differ, e.shorts[3 + i], paramTypes[i]);
            if (i == types && sites::none(differ)) return &e;
        }
    }
#endif
    return find_slowly(agent, invokeType, asmName, className, name, numParams, paramTypes);
}

}  // namespace capstan::bridge
