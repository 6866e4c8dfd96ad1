// Bridge calls and the unloading of a domain.
//
// A domain is unloaded only while no bridge call is under way. Any bridge call may be
// inside another domain, or on its way there (its agent's, or through a proxy an agent
// holds), and the run time copes with neither:
// - it aborts a host thread it finds inside the domain, and a host thread that lives on
//   after that abort keeps references into the domain that bring the process down when
//   the domain is finally freed;
// - it lets threads enter the domain until the very end of the unload, long after it has
//   aborted those it found, into a domain whose statics are being cleared.
// So every bridge call holds a pass while it runs, and an unload closes the gate: new
// calls wait for it to open again, and calls under way are given kUnloadDrain to finish.
// If they do not, the domain is not unloaded. An unload that another party began runs
// on the run time's own thread, after the closure's thread has gone on: such a closure
// is kept closed (keep_closed) until that unload has ended, whoever sees it end.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

namespace capstan::bridge {

// What a pass through an open gate reads and writes, so that it is made inline; the
// rest is call_gate.cpp's.
namespace gate {

// A pass is counted in a slot of its thread's own (call_gate.cpp says why).
struct alignas(64) Slot {
    std::atomic<int> active{0};      // 1 while the thread's outermost pass is held
    std::atomic<bool> taken{false};  // a live thread owns the slot
    Slot* next = nullptr;            // never changes once the slot is listed
};

// The calling thread's part of the gate: plain data (zero at the thread's start), one
// look-up a pass.
struct Thread {
    Slot* slot;
    int passes;    // passes this thread holds (nested calls)
    bool closing;  // this thread holds the gate closed
};
extern __thread Thread t_gate;  // __thread: no initialisation to check for on each use

enum Ordering : int { kUndecided = 0, kBarrierOnClose = 1, kFenced = 2 };
extern std::atomic<int> g_ordering;
extern std::atomic<int> g_closed;  // closures under way and kept ones

}  // namespace gate

// How long an unload waits for the calls under way to finish.
constexpr std::chrono::milliseconds kUnloadDrain{2000};
// How long a call waits for a closed gate before it gives up.
constexpr std::chrono::seconds kPassWait{60};

// Held for the length of one bridge call. A call made inside another on the same
// thread (a host callback) passes at once, and so does one on the thread that holds
// the gate closed.
class CallPass {
public:
    CallPass();
    ~CallPass();
    CallPass(const CallPass&) = delete;
    CallPass& operator=(const CallPass&) = delete;

    // False when the gate stayed closed for kPassWait: the call must not be made.
    bool admitted() const { return admitted_; }

private:
    void enter_slowly(gate::Thread& me, bool stepped_in);
    void leave_slowly(gate::Thread& me, bool stepped_out);
    bool admitted_ = false;
    bool counted_ = false;
};

// The rule, inline: a slot, the barrier on closing, an open gate.
inline CallPass::CallPass() {
    gate::Thread& me = gate::t_gate;
    admitted_ = true;
    if (me.passes > 0 || me.closing) {
        ++me.passes;
        return;
    }
    gate::Slot* slot = me.slot;
    bool stepped_in = false;
    if (slot && gate::g_ordering.load(std::memory_order_relaxed) == gate::kBarrierOnClose) {
        slot->active.store(1, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (gate::g_closed.load(std::memory_order_relaxed) == 0) {
            counted_ = true;
            ++me.passes;
            return;
        }
        stepped_in = true;
    }
    enter_slowly(me, stepped_in);
}

inline CallPass::~CallPass() {
    if (!admitted_) return;
    gate::Thread& me = gate::t_gate;
    --me.passes;
    if (!counted_) return;
    gate::Slot* slot = me.slot;
    bool stepped_out = false;
    if (slot && gate::g_ordering.load(std::memory_order_relaxed) == gate::kBarrierOnClose) {
        slot->active.store(0, std::memory_order_release);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (gate::g_closed.load(std::memory_order_relaxed) == 0) return;
        stepped_out = true;
    }
    leave_slowly(me, stepped_out);
}

// Closes the gate for its lifetime and waits, up to `drain`, for the calls under way
// to finish (the calling thread's own, if it is inside one, excepted). One at a time.
class GateClosure {
public:
    explicit GateClosure(std::chrono::milliseconds drain = kUnloadDrain);
    ~GateClosure();
    GateClosure(const GateClosure&) = delete;
    GateClosure& operator=(const GateClosure&) = delete;

    // No other call is under way.
    bool drained() const { return drained_; }
    // Calls still under way when the wait ended.
    int under_way() const { return under_way_; }

    // The gate stays closed after this closure ends, until open_kept_gate() is called
    // once, on any thread. Other closures may begin and end meanwhile.
    void keep_closed() { kept_ = true; }

private:
    std::unique_lock<std::mutex> one_at_a_time_;
    bool drained_ = false;
    bool kept_ = false;
    int under_way_ = 0;
};

// Ends one keep_closed().
void open_kept_gate();

// The message of a call that was not admitted.
const char* not_admitted_message();

}  // namespace capstan::bridge
