// Vetting: no file reaches the run time in the host's process before the run time's own
// metadata verifier, run by the helper program capstan-vet in a child process, has
// passed it. The plain run time trusts what it reads and ends the process on a damaged
// file; the verifier refuses such a file instead.
//
// Trusted without a check: files in the global assembly cache and in the run time's own
// framework directory and its Facades (the system installed them), and the library's own
// files in the resource directory. Verdicts are kept per
// file identity (device, inode, size, modification time) for the life of the process.
// CAPSTAN_VETTING=off switches vetting off for a host that trusts its files.
#pragma once

#include <string>

#include "platform/dotnet/runtime_kind.h"
#ifdef CAPSTAN_ON_MONO
#include "platform/mono/mono_api.h"
#endif

namespace capstan::vetting {

// Whether the run time may open `file` here: true when it names no regular file (the
// run time then fails on it by itself), when the file is trusted, when vetting is off,
// or when the helper admitted it. False when the helper refused it, crashed on it or ran
// out of time, and when vetting cannot run at all; `why` (when given) then names the
// file and the verifier's first complaint. Never throws.
bool MayOpen(const char* file, std::string* why) noexcept;

// The resource directory the host named (the agent's and the helper's directory).
void SetResourceDirectory(const char* dir) noexcept;

// A directory the run time probes for assemblies by name (an application base): names it
// would resolve there are vetted before the run time opens them.
void AddProbeDirectory(const std::string& dir) noexcept;

#ifdef CAPSTAN_ON_MONO
// Installs the hook over loads by name and the agent's internal calls. `stand_in` is what
// a refused load by name answers with: an assembly of ours that defines no type the
// refused one could, so that a reference to it behaves like a missing one. Once, when the
// run time has started.
void Install(MonoAssembly* stand_in) noexcept;

// Whether `image` is the stand-in's, the answer to a refused load by name.
bool IsStandIn(MonoImage* image) noexcept;

#endif

// The refusal the calling thread met last in a load by name, and forgets it.
std::string TakeRefusal() noexcept;

}  // namespace capstan::vetting
