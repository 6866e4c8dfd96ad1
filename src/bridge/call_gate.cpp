#include "bridge/call_gate.h"

#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <new>

namespace capstan::bridge {

namespace gate {
__thread Thread t_gate;
std::atomic<int> g_ordering{kUndecided};
std::atomic<int> g_closed{0};
}  // namespace gate

namespace {

// A pass is counted in a slot of its thread's own (gate::Slot), so that an open gate
// costs a call no atomic read-modify-write on memory that every thread shares. A pass
// marks its slot and then looks at the gate; a closure closes the gate and then looks at
// every slot, so one of the two always sees the other. Where the system offers it, the
// closure pays for that ordering with one barrier on all the process's threads
// (membarrier) and a pass needs none of its own; elsewhere both sides fence.
using gate::Slot;
using gate::g_closed;
using gate::g_ordering;
using gate::kBarrierOnClose;
using gate::kFenced;
using gate::kUndecided;
using GateThread = gate::Thread;
using gate::t_gate;

// Slots are listed for good and reused by later threads once their thread has ended.
std::atomic<Slot*> g_slots{nullptr};

// Calls counted without a slot (none could be had).
std::atomic<int> g_unslotted{0};

std::mutex g_mutex;  // for the waits below
std::condition_variable g_changed;
std::mutex g_closures;


__attribute__((noinline)) int decide_ordering() {
    int ordering = kFenced;
#if defined(__NR_membarrier)
    const long commands = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0);
    if (commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) &&
        syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0) == 0)
        ordering = kBarrierOnClose;
#endif
    // Every thread that decides decides the same; the first answer stands.
    int expected = kUndecided;
    g_ordering.compare_exchange_strong(expected, ordering);
    return g_ordering.load();
}

inline int ordering() {
    const int o = g_ordering.load(std::memory_order_relaxed);
    return o != kUndecided ? o : decide_ordering();
}

// Orders every thread's earlier slot writes before the closure's reads of the slots.
void barrier_on_all_threads() {
#if defined(__NR_membarrier)
    if (ordering() == kBarrierOnClose && syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0) == 0) return;
#endif
    // Once registered the barrier is not refused. Were it, a pass's mark could still sit
    // in its processor's store buffer: a system call and a fence let such writes drain,
    // and the drain's wait reads the slots again.
    sched_yield();
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void wake_closures();

// Frees the slot of a thread that ends. A pass made after this on the same thread (from
// another destructor) takes a slot again, and the key gives that one back too. A thread
// ended inside a call (the run time may end one it aborted, the call's frames left
// undone) has no call under way any more: its mark goes with it.
pthread_key_t g_slot_key;

void release_slot(void* slot) {
    if (t_gate.slot == slot) t_gate.slot = nullptr;
    if (!slot) return;
    Slot* s = static_cast<Slot*>(slot);
    if (s->active.exchange(0) != 0 && g_closed.load() > 0) wake_closures();
    s->taken.store(false, std::memory_order_release);
}

bool make_slot_key() {
    static const bool made = pthread_key_create(&g_slot_key, release_slot) == 0;
    return made;
}

// The calling thread's slot, found or listed; null when none can be had.
Slot* own_slot() {
    if (!make_slot_key()) return nullptr;
    Slot* slot = nullptr;
    for (Slot* s = g_slots.load(std::memory_order_acquire); s; s = s->next) {
        bool free = false;
        if (!s->taken.load(std::memory_order_relaxed) && s->taken.compare_exchange_strong(free, true)) {
            slot = s;
            break;
        }
    }
    if (!slot) {
        slot = new (std::nothrow) Slot();
        if (!slot) return nullptr;
        slot->taken.store(true, std::memory_order_relaxed);
        Slot* head = g_slots.load(std::memory_order_relaxed);
        do {
            slot->next = head;
        } while (!g_slots.compare_exchange_weak(head, slot, std::memory_order_release, std::memory_order_relaxed));
    }
    if (pthread_setspecific(g_slot_key, slot) != 0) {
        slot->taken.store(false, std::memory_order_release);
        return nullptr;
    }
    return slot;
}

// Marks the thread's call as under way and answers whether the gate was open then.
bool step_in(GateThread& me) {
    if (me.slot) {
        if (ordering() == kBarrierOnClose) {
            me.slot->active.store(1, std::memory_order_relaxed);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            return g_closed.load(std::memory_order_relaxed) == 0;
        }
        me.slot->active.store(1);
        return g_closed.load() == 0;
    }
    g_unslotted.fetch_add(1);
    return g_closed.load() == 0;
}

// Tells a closure waiting for the calls under way that one has ended.
__attribute__((noinline)) void wake_closures() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_changed.notify_all();
}

inline void step_out(GateThread& me) {
    bool closed;
    if (me.slot) {
        if (ordering() == kBarrierOnClose) {
            me.slot->active.store(0, std::memory_order_release);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            closed = g_closed.load(std::memory_order_relaxed) > 0;
        } else {
            me.slot->active.store(0);
            closed = g_closed.load() > 0;
        }
    } else {
        g_unslotted.fetch_sub(1);
        closed = g_closed.load() > 0;
    }
    if (closed) wake_closures();
}

// Calls under way on all threads; read by a closure after its barrier.
int calls_under_way() {
    int n = g_unslotted.load();
    for (Slot* s = g_slots.load(std::memory_order_acquire); s; s = s->next)
        n += s->active.load(std::memory_order_acquire);
    return n;
}

// A pass when the gate may be closed, or the thread has no slot yet: the rest of the
// constructor, kept out of its way.
__attribute__((noinline)) bool admit_slowly(GateThread& me) {
    if (!me.slot) me.slot = own_slot();
    // The clock is read only once the gate is found closed: an open gate is the rule,
    // and a clock read would be a noticeable part of a short call.
    std::chrono::steady_clock::time_point deadline{};
    while (!step_in(me)) {
        step_out(me);
        if (deadline == std::chrono::steady_clock::time_point{})
            deadline = std::chrono::steady_clock::now() + kPassWait;
        std::unique_lock<std::mutex> lock(g_mutex);
        if (!g_changed.wait_until(lock, deadline, [] { return g_closed.load() == 0; })) return false;
    }
    return true;
}

}  // namespace

// The pass of CallPass() where the short way did not serve: no slot yet, the fences of
// a system without the barrier, or a gate found closed (the mark made is taken back
// first, `stepped_in`).
void CallPass::enter_slowly(GateThread& me, bool stepped_in) {
    if (stepped_in) step_out(me);
    if (!admit_slowly(me)) {
        admitted_ = false;
        return;
    }
    counted_ = true;
    ++me.passes;
}

// The end of a counted pass where ~CallPass() did not finish it: the slot's mark taken
// back unless it was (`stepped_out`, the gate then found closed), and a waiting closure
// told.
void CallPass::leave_slowly(GateThread& me, bool stepped_out) {
    if (stepped_out) {
        wake_closures();
        return;
    }
    step_out(me);
}

GateClosure::GateClosure(std::chrono::milliseconds drain) {
    // A closure inside one on the same thread (a host callback during an unload) finds
    // the gate closed already, and nothing else under way.
    GateThread& me = t_gate;
    if (me.closing) {
        drained_ = true;
        return;
    }
    one_at_a_time_ = std::unique_lock<std::mutex>(g_closures);
    me.closing = true;
    g_closed.fetch_add(1);
    barrier_on_all_threads();
    // The calling thread's own call, if it is inside one, cannot finish first.
    const int own = me.passes > 0 ? 1 : 0;
    std::unique_lock<std::mutex> lock(g_mutex);
    drained_ = g_changed.wait_for(lock, drain, [own] { return calls_under_way() <= own; });
    under_way_ = calls_under_way() - own;
}

GateClosure::~GateClosure() {
    if (!one_at_a_time_.owns_lock()) return;
    t_gate.closing = false;
    if (!kept_) open_kept_gate();
}

void open_kept_gate() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_closed.fetch_sub(1);
    }
    g_changed.notify_all();
}

const char* not_admitted_message() {
    return "the call was not made: a domain has been unloading for longer than a call may wait";
}

}  // namespace capstan::bridge
