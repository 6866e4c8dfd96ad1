// Puts the calling thread where managed code may run: attached to the run time and
// inside the library's own application domain. Every export opens one.
#pragma once

#include "platform/dotnet/mono_api.h"

namespace capstan::dotnet {

class ThreadScope {
public:
    // Starts or joins the run time if needed, attaches a thread that never was (it stays
    // attached until it exits, then is detached: only what we attached), and enters the
    // library's domain. Throws std::runtime_error when the run time cannot start.
    ThreadScope();
    // Returns to the domain the thread was in.
    ~ThreadScope();

    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;

    // Attaches the calling thread if it is not; used by the start-up itself.
    static void attach_current_thread(MonoDomain* domain);

    // The calling thread is in the library's own domain, the one that is never unloaded.
    static bool in_library_domain();

private:
    MonoDomain* previous_ = nullptr;
};

}  // namespace capstan::dotnet
