// The domain agent's InvokeMethod on .NET, defined where the bridge makes the call so
// that the call's layers are one function: a repeated call is mostly its passage.
#pragma once

#include "bridge/coreclr/direct_agent.h"
#include "bridge/coreclr/site_cache.h"
#include "bridge/domain_agent.h"
#include "platform/dotnet/exception.h"

namespace capstan::bridge {

[[gnu::always_inline]] inline AgentAnswer DomainAgent::InvokeMethod(int32_t invokeType, const void* asmName,
                                                                   const void* className, int32_t objectInt32,
                                                                   const void* szMethName, int32_t numParams,
                                                                   const void* paramTypes, void* paramDataArray,
                                                                   void* outParamArray) const {
    if (!direct()) dotnet::raise("System", "NullReferenceException", "no domain agent");
    const DirectAgent& d = *direct();
    const DirectAgent::Entered in(d);
    const auto assembly = static_cast<const char*>(asmName);
    const auto cls = static_cast<const char*>(className);
    const auto name = static_cast<const char*>(szMethName);
    const auto types = static_cast<const char* const*>(paramTypes);
    HalyardChar* out = nullptr;
    // A call recognised here by its texts names its site to the agent, which then
    // compares no text; the agent is given the kept copies of the texts.
    if (const auto at_site = d.at<HalyardInvokeMethodAtSiteFn>(HALYARD_ENTRY_INVOKE_METHOD_AT_SITE)) {
        if (SiteCache::Entry* e = SiteCache::find(d.serial(), invokeType, assembly, cls, name, numParams, types)) {
            const SiteCache::Use use(*e);
            const int32_t code =
                at_site(d.agent(), &e->site, e->thread, invokeType, e->asm_name.get(), e->class_name.get(),
                        objectInt32, e->name.get(), numParams, e->param_types(), paramDataArray, outParamArray, &out);
            return d.answer(code, out);
        }
    }
    const int32_t code = d.at<HalyardInvokeMethodFn>(HALYARD_ENTRY_INVOKE_METHOD)(
        d.agent(), invokeType, assembly, cls, objectInt32, name, numParams, types, paramDataArray, outParamArray,
        &out);
    return d.answer(code, out);
}

}  // namespace capstan::bridge
