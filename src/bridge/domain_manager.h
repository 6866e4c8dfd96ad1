// Application domains made for the host's panels, each paired with the domain agent
// living in it, and the choice of the agent that serves an object call.
#pragma once

#include <cstdint>

#include "bridge/domain_agent.h"
#include "capstan.h"
#include "platform/dotnet/appdomain.h"

namespace capstan::bridge {

// The managed DomainManager (DomainManager.cs): made only by TrelCreateAppDomain, in the
// library's domain, and named to the host by its object handle, the domain id.
class DomainManager : public dotnet::Object {
public:
    using Object::Object;

    static DomainManager New(dotnet::AppDomain pDom, DomainAgent pAgent);
    dotnet::AppDomain GetDomain() const;
    // Null when the object made in the domain was no Halyard.DomainAgent. Comes with the
    // direct way to it, when there is one.
    DomainAgent GetAgent() const;
    DirectAgent* GetDirect() const;
    void SetDirect(DirectAgent* direct) const;

    // The manager behind a domain id; null for 0, an id not live, or another object.
    static DomainManager Lookup(int32_t domId) noexcept;

    // The agent that serves a call: that of the domain `domId` names or, for 0, that of
    // the host's top-level panel domain (which may be null: no agent); when there is no
    // such domain, the default agent in the library's domain. Throws AgentUnavailable
    // when the default agent is needed and cannot be made.
    static DomainAgent MyDomainAgent(int32_t domId);
    static DomainAgent MyDomainAgent() { return MyDomainAgent(0); }
};

// The default agent, made on first need (once, even for concurrent first calls); a
// failure is not remembered. Throws AgentUnavailable.
DomainAgent default_domain_agent();

// Writes 0 to *pDomMgrId first, then makes the domain and its agent, registers the
// manager and writes its id before the agent's Init. Runs inside a ThreadScope. A null
// pDomMgrId is refused (kBridgeFailure) before anything is made.
int32_t TrelCreateAppDomain(const char* appName, const char* panelPath, const char* panelName,
                            int32_t* pDomMgrId, VelkStrHandle* errStrOut) noexcept;

// Disposes the id, then unloads its domain. 0 does nothing. Refused while the calling
// thread is inside a call into that domain.
int32_t TrelFreeAppDomain(int32_t domainMgrId, VelkStrHandle* errStrOut) noexcept;

}  // namespace capstan::bridge
