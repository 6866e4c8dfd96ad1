// The domain agent's InvokeMethod on .NET, defined where the bridge makes the call so
// that the call's layers are one function: a repeated call is mostly its passage.
#pragma once

#include "bridge/coreclr/direct_agent.h"
#include "bridge/coreclr/site_cache.h"
#include "bridge/domain_agent.h"
#include "platform/dotnet/exception.h"

namespace capstan::bridge {

// The agent's entry for a method call, made while the caller marks the thread inside
// the agent (DirectAgent::Entered): its code, and its text in *text (null for none).
[[gnu::always_inline]] inline int32_t invoke_method_entry(const DirectAgent& d, int32_t invokeType,
                                                          const char* assembly, const char* cls,
                                                          int32_t objectInt32, const char* name, int32_t numParams,
                                                          const char* const* types, void* paramDataArray,
                                                          void* outParamArray, HalyardChar** text) {
    // A call recognised here by its texts names its site to the agent, which then
    // compares no text; the agent is given the kept copies of the texts, and where it
    // can take them so, the site's part of the call in one place.
    const auto at_call = d.at<HalyardInvokeAtSiteFn>(HALYARD_ENTRY_INVOKE_AT_SITE);
    const auto at_site = d.at<HalyardInvokeMethodAtSiteFn>(HALYARD_ENTRY_INVOKE_METHOD_AT_SITE);
    if (at_call || at_site) {
        if (SiteCache::Entry* e = SiteCache::find(d.serial(), invokeType, assembly, cls, name, numParams, types)) {
            const SiteCache::Use use(*e);
            HalyardCallSite& c = e->call;
            if (at_call) return at_call(d.agent(), &c, objectInt32, paramDataArray, outParamArray, text);
            return at_site(d.agent(), &c.site, c.thread, invokeType, c.asmName, c.className, objectInt32, c.name,
                           numParams, c.paramTypes, paramDataArray, outParamArray, text);
        }
    }
    return d.at<HalyardInvokeMethodFn>(HALYARD_ENTRY_INVOKE_METHOD)(d.agent(), invokeType, assembly, cls,
                                                                    objectInt32, name, numParams, types,
                                                                    paramDataArray, outParamArray, text);
}

[[gnu::always_inline]] inline AgentAnswer DomainAgent::InvokeMethod(int32_t invokeType, const void* asmName,
                                                                   const void* className, int32_t objectInt32,
                                                                   const void* szMethName, int32_t numParams,
                                                                   const void* paramTypes, void* paramDataArray,
                                                                   void* outParamArray) const {
    if (!direct()) dotnet::raise("System", "NullReferenceException", "no domain agent");
    const DirectAgent& d = *direct();
    const DirectAgent::Entered in(d);
    HalyardChar* out = nullptr;
    const int32_t code = invoke_method_entry(
        d, invokeType, static_cast<const char*>(asmName), static_cast<const char*>(className), objectInt32,
        static_cast<const char*>(szMethName), numParams, static_cast<const char* const*>(paramTypes), paramDataArray,
        outParamArray, &out);
    return d.answer(code, out);
}

}  // namespace capstan::bridge
