// The end of an unload that another party than TrelFreeAppDomain began.
//
// The run time unloads a domain on a thread of its own, after the domain's DomainUnload
// handlers have returned: it aborts the threads it finds inside the domain, and ends a
// host thread that it aborted inside a call through a proxy (pthread_exit, the host's
// own thread gone with the library's frames on it). So once the handler has let the
// unload go ahead, the call gate stays closed until the unload has ended: no host
// thread goes into the domain meanwhile. The end is the run time's domain_unloaded
// event; an unload that the run time calls off (a later handler refused it, or aborting
// the domain's threads failed) is seen by watching the domain's state, and one that
// never ends is given kKeptUnloadLimit.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/mono/mono_api.h"

namespace capstan::bridge {

// How long the gate is kept closed for an unload that neither ends nor is called off.
constexpr std::chrono::seconds kKeptUnloadLimit{60};
// How long an unload may stay undecided (its handlers still running, or called off
// without a word) before the gate opens again.
constexpr std::chrono::milliseconds kUndecidedLimit{2000};

// Called from the domain's DomainUnload handler, with the gate closed by `closure`'s
// caller: true when the gate will be opened by the unload's end (the caller then keeps
// its closure closed); false when the end cannot be watched.
bool open_gate_when_unloaded(MonoDomain* domain) noexcept;

}  // namespace capstan::bridge
