// A native thread's stay in another application domain, without the run time's
// remoting: the thread is put into the domain, calls code compiled there, and is given
// its previous domain back.
//
// While the thread is in another domain, only what is made or bound there may be used:
// objects of that domain, thunks compiled there, and reflective calls (invoke and
// invoke_virtual compile their wrappers in the current domain). The compiled thunks of
// call.h belong to the library's domain and must not run there.
#pragma once

#include "platform/dotnet/appdomain.h"
#include "platform/mono/mono_api.h"

namespace capstan::dotnet {

class DomainSwitch {
public:
    // Enters `target`, unless the run time refuses it (a domain that is being unloaded)
    // or it is null; the thread then stays where it is.
    explicit DomainSwitch(MonoDomain* target) noexcept
        : previous_(mono_domain_get()),
          entered_(target && (target == previous_ || mono_domain_set(target, /*force=*/false))) {}
    // Gives the thread back the domain it was in, whatever happened inside.
    ~DomainSwitch() {
        if (mono_domain_get() != previous_) mono_domain_set(previous_, /*force=*/true);
    }
    DomainSwitch(const DomainSwitch&) = delete;
    DomainSwitch& operator=(const DomainSwitch&) = delete;

    bool entered() const noexcept { return entered_; }

private:
    MonoDomain* previous_;
    bool entered_;
};

// The run-time domain behind an AppDomain object (its own, or a proxy to it); null when
// there is none any more.
MonoDomain* runtime_domain(const AppDomain& domain);

// The AppDomain object of the domain the thread is in, found by a reflective call, so
// that it serves in any domain.
AppDomain current_app_domain();

// The library's own managed classes in the current domain, loaded there on first need
// (the library's domain has them from start-up); null when they cannot be.
MonoImage* own_image_here() noexcept;

// A proxy: an object that stands here for one in another domain.
bool is_proxy(MonoObject* object) noexcept;

}  // namespace capstan::dotnet
