#include "bridge/call_gate.h"

#include <atomic>
#include <condition_variable>

namespace capstan::bridge {
namespace {

// Calls holding a pass, and what holds the gate closed (closures under way and kept
// ones). A pass counts itself in and then looks at the gate; a closure closes the gate
// and then looks at the count, so one of the two always sees the other.
std::atomic<int> g_under_way{0};
std::atomic<int> g_closed{0};

std::mutex g_mutex;  // for the waits below
std::condition_variable g_changed;
std::mutex g_closures;

thread_local int t_passes = 0;        // passes this thread holds (nested calls)
thread_local bool t_closing = false;  // this thread holds the gate closed

void step_out() {
    if (g_under_way.fetch_sub(1) == 1 && g_closed.load() > 0) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_changed.notify_all();
    }
}

}  // namespace

CallPass::CallPass() {
    admitted_ = true;
    if (t_passes > 0 || t_closing) {
        ++t_passes;
        return;
    }
    // The clock is read only once the gate is found closed: an open gate is the rule,
    // and a clock read would be a noticeable part of a short call.
    std::chrono::steady_clock::time_point deadline{};
    for (;;) {
        g_under_way.fetch_add(1);
        if (g_closed.load() == 0) break;
        step_out();
        if (deadline == std::chrono::steady_clock::time_point{})
            deadline = std::chrono::steady_clock::now() + kPassWait;
        std::unique_lock<std::mutex> lock(g_mutex);
        if (!g_changed.wait_until(lock, deadline, [] { return g_closed.load() == 0; })) {
            admitted_ = false;
            return;
        }
    }
    counted_ = true;
    ++t_passes;
}

CallPass::~CallPass() {
    if (!admitted_) return;
    --t_passes;
    if (counted_) step_out();
}

GateClosure::GateClosure(std::chrono::milliseconds drain) {
    // A closure inside one on the same thread (a host callback during an unload) finds
    // the gate closed already, and nothing else under way.
    if (t_closing) {
        drained_ = true;
        return;
    }
    one_at_a_time_ = std::unique_lock<std::mutex>(g_closures);
    t_closing = true;
    g_closed.fetch_add(1);
    // The calling thread's own call, if it is inside one, cannot finish first.
    const int own = t_passes > 0 ? 1 : 0;
    std::unique_lock<std::mutex> lock(g_mutex);
    drained_ = g_changed.wait_for(lock, drain, [own] { return g_under_way.load() <= own; });
    under_way_ = g_under_way.load() - own;
}

GateClosure::~GateClosure() {
    if (!one_at_a_time_.owns_lock()) return;
    t_closing = false;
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
