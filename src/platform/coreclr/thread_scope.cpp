#include "platform/dotnet/thread_scope.h"

#include "platform/coreclr/api.h"

namespace capstan::dotnet {

__thread FrameMirror t_frame;

// CoreCLR attaches a thread that calls an entry by itself, and there is one domain: the
// scope is the thread's local frame, truncated at the end of the call (the constructor
// and destructor are thread_scope.h's, inline).
void ThreadScope::bind_frame() {
    coreclr::api().frame_bind(&t_frame.top);
    t_frame.bound = true;
}

void ThreadScope::pop_frame(std::intptr_t mark) { coreclr::api().frame_pop(static_cast<int>(mark)); }

bool ThreadScope::in_library_domain() { return true; }

}  // namespace capstan::dotnet
