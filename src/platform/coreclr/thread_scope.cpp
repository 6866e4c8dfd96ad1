#include "platform/dotnet/thread_scope.h"

#include "platform/coreclr/api.h"

namespace capstan::dotnet {

namespace {

// The top of the thread's frame of locals, mirrored here by the managed side once bound,
// so that opening a scope takes no call and closing one takes a call only when the
// frame grew. Plain data: it stays valid while the thread's last managed code runs.
struct FrameMirror {
    int top = 0;
    bool bound = false;
};
thread_local FrameMirror t_frame;

}  // namespace

// CoreCLR attaches a thread that calls an entry by itself, and there is one domain: the
// scope is the thread's local frame, truncated at the end of the call.
ThreadScope::ThreadScope() {
    FrameMirror& frame = t_frame;
    const coreclr::Api& api = coreclr::api();
    if (!frame.bound) {
        api.frame_bind(&frame.top);
        frame.bound = true;
    }
    frame_mark_ = frame.top;
}

ThreadScope::~ThreadScope() {
    if (t_frame.top > frame_mark_) coreclr::api().frame_pop(static_cast<int>(frame_mark_));
}

bool ThreadScope::in_library_domain() { return true; }

}  // namespace capstan::dotnet
