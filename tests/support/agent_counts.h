// What an agent counts for diagnostics ("LiveHandles": object handles live; "LiveCallbacks":
// host functions behind delegates and event handlers), for a domain id (0: the top-level
// domain's agent). For tests built against the library's own objects, on either run time.
#pragma once

#include <cstdint>
#include <cstring>

#include "bridge/domain_manager.h"
#include "platform/dotnet/thread_scope.h"
#ifdef CAPSTAN_ON_CORECLR
#include "bridge/coreclr/direct_agent.h"
#else
#include "platform/mono/call.h"
#endif

namespace testagent {

inline int32_t agent_count(int32_t domain, const char* what) {
    capstan::dotnet::ThreadScope scope;
    capstan::bridge::DomainAgent agent = capstan::bridge::DomainManager::MyDomainAgent(domain);
#ifdef CAPSTAN_ON_CORECLR
    const auto* d = agent.direct();
    HalyardEntrySlot slot = std::strcmp(what, "LiveHandles") == 0 ? HALYARD_ENTRY_LIVE_HANDLES
                                                                   : HALYARD_ENTRY_LIVE_CALLBACKS;
    return d->at<HalyardLiveHandlesFn>(slot)(d->agent());
#else
    MonoMethod* m = capstan::dotnet::find_method(capstan::bridge::agent_class(), what, 0);
    capstan::dotnet::Handle answer = capstan::dotnet::invoke_virtual(m, agent, nullptr);
    return *static_cast<int32_t*>(mono_object_unbox(answer.get()));
#endif
}

}  // namespace testagent
