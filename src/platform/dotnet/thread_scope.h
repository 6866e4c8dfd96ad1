// Puts the calling thread where managed code may run: attached to the run time and
// inside the library's own application domain. Every export opens one.
#pragma once

#include "platform/dotnet/handle.h"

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

    // The calling thread is in the library's own domain, the one that is never unloaded.
    static bool in_library_domain();

#ifdef CAPSTAN_ON_MONO
    // Attaches the calling thread if it is not; used by the start-up itself.
    static void attach_current_thread(MonoDomain* domain);

private:
    MonoDomain* previous_ = nullptr;
#else
private:
    std::intptr_t frame_mark_ = 0;  // the local frame's size when the scope opened
#endif
};

}  // namespace capstan::dotnet
