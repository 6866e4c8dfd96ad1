// The bridge on .NET until its agent is wired in: every object call is the bridge's own
// failure with a message, and no domain is made. The catalogue serves in full.
#include <stdexcept>

#include "bridge/domain_agent.h"
#include "bridge/domain_manager.h"
#include "bridge/error_reporting.h"

namespace capstan::bridge {

using namespace capstan::dotnet;

namespace {

// The one text for each failure here, whether it is thrown or reported through `errStrOut`.
constexpr const char* kPending = "object calls are not available on the .NET run time yet";

// Being noreturn, it lets the members below that return a value end without a return statement.
[[noreturn]] void pending() { throw std::runtime_error(kPending); }

}  // namespace

// These members are also defined in domain_agent.cpp, so a build links one of the two files, not
// both.
int32_t TrelError::GetErrorCode() const { pending(); }
String TrelError::GetErrorString() const { pending(); }
// Throws for a null exception too, where the working definition returns an empty TrelError.
TrelError TrelError::TrelErrorFromException(Object) { pending(); }

DomainAgent DomainAgent::New() { pending(); }
AgentAnswer DomainAgent::Init(int32_t) const { pending(); }
AgentAnswer DomainAgent::CreateInstance(const void*, const void*, int32_t, void*, void*, void*) const { pending(); }
AgentAnswer DomainAgent::InvokeProperty(int32_t, const void*, const void*, int32_t, const void*, void*, const void*,
                                        int32_t) const {
    pending();
}
AgentAnswer DomainAgent::GetSetField(int32_t, const void*, const void*, int32_t, const void*, void*, int32_t) const {
    pending();
}
AgentAnswer DomainAgent::InvokeMethod(int32_t, const void*, const void*, int32_t, const void*, int32_t, const void*,
                                      void*, void*) const {
    pending();
}
AgentAnswer DomainAgent::ConvertToTrelType(void*, const void*, const void*, void*) const { pending(); }
AgentAnswer DomainAgent::ConvertToVelkType(void*, void*, const void*, int32_t, int32_t) const { pending(); }
AgentAnswer DomainAgent::IsDownCastOK(int32_t, const void*, const void*, void*) const { pending(); }
AgentAnswer DomainAgent::GetMarshaledInstance(int32_t, int32_t, void*) const { pending(); }
AgentAnswer DomainAgent::FreeInstance(int32_t) const { pending(); }
AgentAnswer DomainAgent::FreeArray(const void*) const { pending(); }

// Wrapped in AgentUnavailable, as the working definition does with what it catches, so callers
// handle one type in both builds.
DomainAgent default_domain_agent() {
    throw AgentUnavailable(std::make_exception_ptr(std::runtime_error(kPending)));
}

// The id is ignored: 0 and a panel's id fail alike.
DomainAgent DomainManager::MyDomainAgent(int32_t) { return default_domain_agent(); }

int32_t TrelCreateAppDomain(const char*, const char*, const char*, int32_t* pDomMgrId,
                            VelkStrHandle* errStrOut) noexcept {
    // Cleared before the failure is reported, so the caller does not read an old value as a new
    // domain's id.
    if (pDomMgrId) *pDomMgrId = 0;
    return bridge_failure(errStrOut, kPending);
}

int32_t TrelFreeAppDomain(int32_t domainMgrId, VelkStrHandle* errStrOut) noexcept {
    // Id 0 succeeds, so freeing what TrelCreateAppDomain stored above is harmless; another id gets
    // the failure. Both exports are noexcept and report by return value instead of throwing.
    if (domainMgrId == 0) return 0;
    return bridge_failure(errStrOut, kPending);
}

}  // namespace capstan::bridge
