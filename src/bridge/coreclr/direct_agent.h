// An agent on .NET, reached directly: the agent's GC handle and the entry points of the
// copy of its assembly in its load context (halyard_native_entry.h). Native code reaches
// the agent only through that table; every operation answers with a code and a text.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "bridge/domain_agent.h"
#include "halyard_native_entry.h"

namespace capstan::bridge {

class DirectAgent {
public:
    // The agent of the library's own domain, the default load context: made on first
    // need (once, even for concurrent first calls) from the agent's file beside
    // halyard.dll; a failure is not remembered. Throws.
    static DirectAgent& Default() {
        if (DirectAgent* made = default_.load(std::memory_order_acquire)) return *made;
        return MakeDefault();
    }

    // The default agent if it has been made, else null; never makes it.
    static DirectAgent* DefaultIfMade() { return default_.load(std::memory_order_acquire); }

    // A new agent in the load context behind `context` (a GC handle), made through this
    // agent's copy. Null with `failure` set to the agent's answer when it could not be.
    std::unique_ptr<DirectAgent> InContext(intptr_t context, AgentAnswer& failure) const;

    DirectAgent(const DirectAgent&) = delete;
    DirectAgent& operator=(const DirectAgent&) = delete;
    ~DirectAgent();  // lets the agent go

    intptr_t agent() const { return agent_; }
    // This agent's number among all made in the process, never given to another.
    uint64_t serial() const { return serial_; }
    template <class Fn>
    Fn at(HalyardEntrySlot slot) const {
        return reinterpret_cast<Fn>(table_[slot]);
    }

    // The answer for an entry's code and text; the text is released here.
    AgentAnswer answer(int32_t code, HalyardChar* text) const {
        if (code == 0 && !text) return AgentAnswer();
        return copied_answer(code, text);
    }

    // The agent object, as a local of the calling thread.
    DomainAgent object() const;
    // The agent as the bridge calls it, through its entries: no local is made.
    DomainAgent served() const { return DomainAgent(0, const_cast<DirectAgent*>(this)); }

    // Marks, for its lifetime, that the calling thread is inside a call of this agent
    // (nested calls, from host callbacks, stack up); no allocation.
    class Entered {
    public:
        explicit Entered(const DirectAgent& agent) : agent_(&agent), outer_(innermost_) { innermost_ = this; }
        ~Entered() { innermost_ = outer_; }
        Entered(const Entered&) = delete;
        Entered& operator=(const Entered&) = delete;

    private:
        friend class DirectAgent;
        const DirectAgent* agent_;
        const Entered* outer_;
        static __thread const Entered* innermost_;  // no initialisation to check for on each use
    };
    // Whether the calling thread is inside a call of this agent: its context cannot go
    // while that call's frames are on the thread.
    bool entered_on_this_thread() const;

private:
    DirectAgent();
    static DirectAgent& MakeDefault();
    // Never destroyed: threads may call until the process ends. Read without a lock once
    // made (every bridge call asks for it); MakeDefault's lock orders only the making.
    static std::atomic<DirectAgent*> default_;
    AgentAnswer copied_answer(int32_t code, HalyardChar* text) const;
    void* table_[HALYARD_ENTRY_SLOT_COUNT] = {};
    intptr_t agent_ = 0;
    uint64_t serial_;
};

// The .NET build of the agent: net10.0/halyard.dll in the resource directory.
std::string dotnet_agent_path();

}  // namespace capstan::bridge
