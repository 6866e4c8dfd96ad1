#include "platform/dotnet/thread_scope.h"

#include "platform/mono/runtime.h"

namespace capstan::dotnet {
namespace {

// Detaches, when the thread ends, a thread that this library attached, and only that.
struct Attachment {
    bool ours = false;
    ~Attachment() {
        if (ours && mono_domain_get()) mono_thread_detach(mono_thread_current());
    }
};
thread_local Attachment t_attachment;

}  // namespace

void ThreadScope::attach_current_thread(MonoDomain* domain) {
    if (mono_domain_get()) return;  // attached already (by us or by anyone else)
    mono_thread_attach(domain);
    t_attachment.ours = true;
}

bool ThreadScope::in_library_domain() { return mono_domain_get() == runtime().domain; }

ThreadScope::ThreadScope() {
    const Runtime& rt = runtime();
    previous_ = mono_domain_get();
    if (!previous_) {
        attach_current_thread(rt.domain);
        previous_ = mono_domain_get();
    }
    if (previous_ != rt.domain) mono_domain_set(rt.domain, false);
}

ThreadScope::~ThreadScope() {
    if (previous_ && previous_ != mono_domain_get()) mono_domain_set(previous_, false);
}

}  // namespace capstan::dotnet
