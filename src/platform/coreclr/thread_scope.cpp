#include "platform/dotnet/thread_scope.h"

#include "platform/coreclr/api.h"

namespace capstan::dotnet {

// CoreCLR attaches a thread that calls an entry by itself, and there is one domain: the
// scope is the thread's local frame, truncated at the end of the call.
ThreadScope::ThreadScope() { frame_mark_ = coreclr::api().frame_mark(); }

ThreadScope::~ThreadScope() { coreclr::api().frame_pop(static_cast<int>(frame_mark_)); }

bool ThreadScope::in_library_domain() { return true; }

}  // namespace capstan::dotnet
