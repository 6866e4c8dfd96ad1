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
    static void bind_frame();
    static void pop_frame(std::intptr_t mark);
    std::intptr_t frame_mark_ = 0;  // the local frame's size when the scope opened
#endif
};

#ifndef CAPSTAN_ON_MONO
// The top of the thread's frame of locals, mirrored here by the managed side once bound,
// so that opening a scope takes no call and closing one takes a call only when the
// frame grew. Plain data (zero at the thread's start): it stays valid while the thread's
// last managed code runs. Inline: every export opens a scope.
struct FrameMirror {
    int top;
    bool bound;
};
extern __thread FrameMirror t_frame;  // __thread: no initialisation to check for on each use

inline ThreadScope::ThreadScope() {
    if (!t_frame.bound) bind_frame();
    frame_mark_ = t_frame.top;
}

inline ThreadScope::~ThreadScope() {
    if (t_frame.top > frame_mark_) pop_frame(frame_mark_);
}
#endif

}  // namespace capstan::dotnet
