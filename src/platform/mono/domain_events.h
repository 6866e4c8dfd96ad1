// The run time's word that a domain is gone: its profiler's domain_unloaded event,
// raised on the thread that unloads the domain, once the domain's assemblies are
// closed and before its memory is freed. The run time has no other signal for the end
// of an unload that someone else began.
#pragma once

#include "platform/mono/mono_api.h"

namespace capstan::dotnet {

using DomainUnloaded = void (*)(MonoDomain* domain);

// Installs the process's one listener; later calls change nothing. False when the run
// time gives no profiler handle.
bool listen_for_domain_unloads(DomainUnloaded listener) noexcept;

}  // namespace capstan::dotnet
