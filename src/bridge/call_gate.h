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

#include <chrono>
#include <mutex>

namespace capstan::bridge {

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
    bool admitted_ = false;
    bool counted_ = false;
};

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
