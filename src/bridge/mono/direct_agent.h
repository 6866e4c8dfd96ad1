// The direct way to the agent of a created domain: the calling thread enters that
// domain, calls the agent object itself there through a thunk compiled there, reads
// what it answered while still there, and comes back. No object crosses: the operations
// take integers and addresses, and the code and text of an error object are copied out
// as native data. The run time's remoting, which copies every call and its answer from
// domain to domain, is left out; it costs a hundred times as much as the call.
//
// Where the direct way cannot serve, the caller goes through the agent's proxy as
// before: an agent that could not be reached in its domain, an operation its class
// there lacks or takes other types for, a domain that is being unloaded by another
// party than TrelFreeAppDomain (AppDomain.Unload of the host's own code, or of the
// agent's).
//
// The run time unloads a domain only once the threads its remoting took there have
// left (it aborts their calls); of threads that entered by themselves it knows
// nothing, and would free the domain under them. So a domain reached directly is
// watched (DomainGuard.cs): before it goes, its direct way is closed once the bridge
// calls under way have ended, and no call starts until the unload is over
// (foreign_unload.h); an unload from inside such a call (the agent's code unloading
// its own domain), or one whose calls do not end in time, is refused, and whoever
// called AppDomain.Unload gets a CannotUnloadAppDomainException.
//
// Lifetime: made by TrelCreateAppDomain, dropped by TrelFreeAppDomain before the domain
// is unloaded, while no bridge call is under way (call_gate.h): a call holds its pass
// for as long as it uses the agent it chose.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/domain_agent.h"
#include "platform/dotnet/appdomain.h"
#include "platform/mono/domain_switch.h"
#include "platform/dotnet/gc_handle.h"

namespace capstan::bridge {

// The agent's operations, each with its own compiled thunk.
enum class AgentOperation : size_t {
    Init,
    CreateInstance,
    InvokeProperty,
    GetSetField,
    InvokeMethod,
    ConvertToTrelType,
    ConvertToVelkType,
    IsDownCastOK,
    GetMarshaledInstance,
    FreeInstance,
    FreeArray,
    CreateDelegate,
    AddEventHandler,
    RemoveEventHandler,
    RevokeCallbacks,
    Count
};

class DirectAgent {
public:
    // The agent just made in `domain`, whose proxy here is `agent`, reached in its own
    // domain; null when it cannot be, and nothing is left behind then. Called in the
    // library's domain.
    static DirectAgent* Reach(const dotnet::AppDomain& domain, const DomainAgent& agent) noexcept;

    // Ends the direct way before the domain is unloaded: frees the handle of the agent
    // and forgets the thunks compiled there. No call may be under way through it.
    static void Drop(DirectAgent* agent) noexcept;

    // Whether the calling thread is inside a call into this agent's domain (a host
    // callback made from there).
    bool entered_by_this_thread() const noexcept;

    // One operation, in the agent's domain; `signature` is its name and parameter types.
    // False when the direct way cannot serve it: nothing was called then. Raises, in
    // the library's domain, what keeps an answer from being had: a domain that refused
    // the thread, an exception the operation let out (copied across, as the run time's
    // remoting would have), an answer that is no error object.
    template <class... A>
    bool call(AgentOperation op, const char* signature, AgentAnswer& answer, A... args);

    // Calls made the direct way on the calling thread, and direct ways not yet dropped
    // (diagnostics and tests).
    static int64_t calls_on_this_thread() noexcept;
    static size_t live() noexcept;

    // The current domain is about to be unloaded (its DomainUnload event, raised on the
    // thread that unloads it): 0 when it may go, its direct way closed; 1 when the
    // calling thread is inside a call into it, 2 when the calls into it did not end in
    // time (the unload is then refused).
    static int32_t on_domain_unloading() noexcept;

private:
    explicit DirectAgent(MonoDomain* domain) : domain_(domain) {}
    DirectAgent(const DirectAgent&) = delete;
    DirectAgent& operator=(const DirectAgent&) = delete;

    // What an operation's call left that the library's domain must raise.
    enum class Outcome { Answered, Refused, Threw, NoErrorObject };
    struct Carried {
        std::vector<unsigned char> serialized;  // the exception, as the run time's remoting writes it
        std::string description;                // "Class: message", should it not read back
    };

    // The thread marks its stay in the domain (for entered_by_this_thread).
    class Entered {
    public:
        explicit Entered(const DirectAgent* agent) noexcept;
        ~Entered();
        Entered(const Entered&) = delete;
        Entered& operator=(const Entered&) = delete;

    private:
        friend class DirectAgent;
        const DirectAgent* agent_;
        const Entered* outer_;
    };

    static void* unavailable() noexcept { return reinterpret_cast<void*>(uintptr_t{1}); }
    static void count_call() noexcept;

    // All of these run in the agent's domain.
    bool adopt_here() noexcept;
    void* bind(AgentOperation op, const char* signature) noexcept;
    MonoObject* agent_here() const noexcept { return mono_gchandle_get_target(agent_.value()); }
    Outcome settle(MonoObject* result, MonoException* thrown, AgentAnswer& answer, Carried& carried) noexcept;

    // In the library's domain again.
    [[noreturn]] static void raise_outcome(Outcome outcome, const Carried& carried);

    MonoDomain* const domain_;
    dotnet::GcHandle agent_;                  // made in domain_, of the agent itself
    MonoClass* error_class_ = nullptr;        // Halyard.TrelError there
    MonoMethod* get_code_ = nullptr;
    MonoMethod* get_text_ = nullptr;
    std::atomic<bool> closed_{false};         // the run time began to unload the domain
    std::array<std::atomic<void*>, static_cast<size_t>(AgentOperation::Count)> thunks_{};
    std::mutex bind_mutex_;
};

template <class... A>
bool DirectAgent::call(AgentOperation op, const char* signature, AgentAnswer& answer, A... args) {
    if (closed_.load(std::memory_order_acquire)) return false;
    Outcome outcome = Outcome::Answered;
    Carried carried;
    {
        dotnet::DomainSwitch into(domain_);
        if (!into.entered()) {
            outcome = Outcome::Refused;
        } else {
            Entered here(this);
            std::atomic<void*>& slot = thunks_[static_cast<size_t>(op)];
            void* fn = slot.load(std::memory_order_acquire);
            if (!fn) fn = bind(op, signature);
            if (fn == unavailable()) return false;
            using Thunk = MonoObject* (*)(MonoObject*, A..., MonoException**);
            MonoException* thrown = nullptr;
            MonoObject* result = reinterpret_cast<Thunk>(fn)(agent_here(), args..., &thrown);
            if (thrown || result)
                outcome = settle(result, thrown, answer, carried);
            else
                answer = AgentAnswer();
        }
    }
    count_call();
    if (outcome != Outcome::Answered) raise_outcome(outcome, carried);
    return true;
}

}  // namespace capstan::bridge
