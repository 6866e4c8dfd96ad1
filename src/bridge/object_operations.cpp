/*
 * Carries each bridge operation the host calls to the domain agent that should serve it and turns
 * the outcome into an integer status. An operation first takes a CallPass, then chooses an agent
 * through DomainManager, then runs the agent's method under call_and_report, which also deals with
 * what the method throws. Results travel through the caller's pointers, which the agent receives,
 * while the returned status tells only how the call went. The order matters because
 * TrelFreeAppDomain unloads a domain only after the call gate has drained, so an agent may be
 * chosen and used only under a pass. On CoreCLR, TrelInvokeMethod writes these same steps out by
 * hand to shorten the path.
 */
#include "bridge/object_operations.h"

#include "bridge/call_gate.h"
#include "bridge/domain_manager.h"
#include "bridge/error_reporting.h"
#include "exports/boundary.h"
#include "host/host_functions.h"

#ifdef CAPSTAN_ON_CORECLR
#include "bridge/coreclr/invoke_method.h"
#endif

namespace capstan::bridge {

namespace {

// The first seven operations: the call agent is chosen before the handler; no agent
// means nothing to do.
// Inline in each operation, so that a call's layers make one function.
template <class Operation>
[[gnu::always_inline]] inline int32_t on_call_agent(VelkStrHandle* errStrOut, Operation&& operation) noexcept {
    // Declared before the agent and held to the end of the function, so the domain cannot be
    // unloaded between the choice of its agent, the call and the report of its answer.
    CallPass pass;
    if (!pass.admitted()) return bridge_failure(errStrOut, not_admitted_message());
    DomainAgent agent;
    try {
        // A failed look-up of a domain already falls back to the default agent inside
        // MyDomainAgent, so AgentUnavailable here means that the default agent itself could not be
        // had.
        agent = DomainManager::MyDomainAgent();
    } catch (const AgentUnavailable& e) {
        return bridge_failure(errStrOut, e.message);
    } catch (...) {
        return bridge_failure(errStrOut, "the domain agent could not be chosen");
    }
    // A domain whose created object was no Halyard.DomainAgent still has a registered manager,
    // with a null agent. Calls for it end here with 0, and the out-parameters and errStrOut stay
    // as the caller set them.
    if (!agent.present()) return 0;
    return call_and_report(errStrOut, [&] { return operation(agent); });
}

#ifdef CAPSTAN_ON_CORECLR
// MyDomainAgent() with its usual answer inline: no top-level domain, and the default
// agent already made. The host is asked once, as there.
[[gnu::always_inline]] inline DomainAgent my_domain_agent() {
    const int32_t top_level = host::TrelGetTopLevelPanelAppDomain();
    // Only an id of 0 may take the short way below; any other names a domain whose own agent has
    // to be looked up.
    if (top_level != 0) return DomainManager::MyDomainAgent(top_level);
    if (DirectAgent* made = DirectAgent::DefaultIfMade()) return made->served();
    return default_domain_agent();
}

// The status of an entry's answer other than success alone, as call_and_report gives
// it; the text is copied while the thread is marked inside the agent, as it was given.
[[gnu::noinline, gnu::cold]] int32_t report_entry_answer(const DirectAgent& d, int32_t code, HalyardChar* text,
                                                         VelkStrHandle* errStrOut) noexcept {
    // Outlives the Entered mark below on purpose: the text is read under the mark, but the answer
    // is reported after the thread has left the agent.
    AgentAnswer answer;
    try {
        const DirectAgent::Entered in(d);
        answer = d.answer(code, text);
    } catch (...) {
        return report_call_failure(errStrOut, std::current_exception());
    }
    // Success is asked again because a code of 0 that came with a text is sent here too.
    return answer.success() ? 0 : answer.report(errStrOut);
}
#endif

}  // namespace

int32_t TrelCreateInstance(const unsigned char* asmName, const unsigned char* className,
                           int32_t numParams, int32_t* paramDataArray, int32_t* outParamArray,
                           int32_t* pInstance, VelkStrHandle* errStrOut) noexcept {
    // The lambda may capture by reference because on_call_agent runs it before returning. The
    // names and arrays are passed on without being looked at here.
    return on_call_agent(errStrOut, [&](const DomainAgent& agent) {
        return agent.CreateInstance(asmName, className, numParams, paramDataArray, outParamArray,
                                    pInstance);
    });
}

int32_t TrelInvokeProperty(int32_t invokeType, const unsigned char* asmName,
                           const unsigned char* className, int32_t objectInt32, const char* szProp,
                           int32_t* pParam, const char* szPropType, int32_t getProp,
                           VelkStrHandle* errStrOut) noexcept {
    return on_call_agent(errStrOut, [&](const DomainAgent& agent) {
        return agent.InvokeProperty(invokeType, asmName, className, objectInt32, szProp, pParam,
                                    szPropType, getProp);
    });
}

int32_t TrelGetSetField(int32_t invokeType, const unsigned char* asmName,
                        const unsigned char* className, int32_t objectInt32, const char* szField,
                        int32_t* pParam, int32_t getField, VelkStrHandle* errStrOut) noexcept {
    // The argument order has to match the signature the agent's operation is found by. A field
    // takes no type name, unlike a property.
    return on_call_agent(errStrOut, [&](const DomainAgent& agent) {
        return agent.GetSetField(invokeType, asmName, className, objectInt32, szField, pParam,
                                 getField);
    });
}

int32_t TrelInvokeMethod(int32_t invokeType, const unsigned char* asmName,
                         const unsigned char* className, int32_t objectInt32,
                         const char* szMethName, int32_t numParams, const char** paramTypes,
                         int32_t* paramDataArray, int32_t* outParamArray,
                         VelkStrHandle* errStrOut) noexcept {
#ifdef CAPSTAN_ON_CORECLR
    // on_call_agent and the agent's InvokeMethod, with the entry's answer of success
    // (a code of 0 and no text) taken as it comes: no answer is made of it.
    CallPass pass;
    // The checks from here to the absent agent repeat those of on_call_agent, texts included. A
    // change to one has to be made in the other, or this operation will answer differently from
    // the rest.
    if (!pass.admitted()) return bridge_failure(errStrOut, not_admitted_message());
    DomainAgent agent;
    try {
        agent = my_domain_agent();
    } catch (const AgentUnavailable& e) {
        return bridge_failure(errStrOut, e.message);
    } catch (...) {
        return bridge_failure(errStrOut, "the domain agent could not be chosen");
    }
    if (!agent.present()) return 0;
    try {
        // Raised inside the try, so that a present agent without a direct way becomes a reported
        // failure; an exception leaving this noexcept function would end the process.
        if (!agent.direct()) dotnet::raise("System", "NullReferenceException", "no domain agent");
        const DirectAgent& d = *agent.direct();
        HalyardChar* text = nullptr;
        int32_t code;
        {
            // The mark covers the entry call alone and is undone before the catch below runs. If
            // there is a text to read, report_entry_answer enters again for it.
            const DirectAgent::Entered in(d);
            code = invoke_method_entry(d, invokeType, reinterpret_cast<const char*>(asmName),
                                       reinterpret_cast<const char*>(className), objectInt32, szMethName, numParams,
                                       paramTypes, paramDataArray, outParamArray, &text);
        }
        // Both halves are needed: code 0 with a null text returns at once, while code 0 with a
        // text, or code 1 without one, goes to report_entry_answer.
        if (code == 0 && !text) return 0;
        return report_entry_answer(d, code, text, errStrOut);
    } catch (...) {
        return report_call_failure(errStrOut, std::current_exception());
    }
#else
    return on_call_agent(errStrOut, [&](const DomainAgent& agent) {
        return agent.InvokeMethod(invokeType, asmName, className, objectInt32, szMethName,
                                  numParams, paramTypes, paramDataArray, outParamArray);
    });
#endif
}

}  // namespace capstan::bridge

// The export, here so that the bridge's call above is one function with it: a repeated
// call of a short method is mostly its passage through the layers.
namespace capstan::exports::api {

// The bridge function is noexcept and reports its own failures, so none of its exceptions reaches
// at_boundary. Flattening can inline it only while its definition stays in this translation unit.
[[gnu::flatten]] int32_t TrelInvokeMethod(int32_t invokeType, const unsigned char* asmName,
                                         const unsigned char* className, int32_t objectInt32,
                                         const char* szMethName, int32_t numParams, const char** paramTypes,
                                         int32_t* paramDataArray, int32_t* outParamArray, VelkStrHandle* errStrOut) {
    return at_boundary(bridge::kBridgeFailure, [&] {
        return bridge::TrelInvokeMethod(invokeType, asmName, className, objectInt32, szMethName, numParams,
                                        paramTypes, paramDataArray, outParamArray, errStrOut);
    });
}

}  // namespace capstan::exports::api

namespace capstan::bridge {

// The conversions pass the descriptor's address held in the cursor, never the
// cursor's own address.
int32_t TrelConvertToTrelType(void* pVelkData, TDIter pTdp, const char* trelTypeName,
                              int32_t* pTrelData, VelkStrHandle* errStrOut) noexcept {
    return on_call_agent(errStrOut, [&](const DomainAgent& agent) {
        return agent.ConvertToTrelType(pVelkData, pTdp.pTD, trelTypeName, pTrelData);
    });
}

int32_t TrelConvertToVelkType(int32_t* pTrelDataObject, void* pVelkData, TDIter pTdp,
                              int32_t bFreeData, int32_t createCleanUpProc,
                              VelkStrHandle* errStrOut) noexcept {
    // bFreeData and createCleanUpProc go on as plain integers; nothing is freed on this side of
    // the call.
    return on_call_agent(errStrOut, [&](const DomainAgent& agent) {
        return agent.ConvertToVelkType(pTrelDataObject, pVelkData, pTdp.pTD, bFreeData,
                                       createCleanUpProc);
    });
}

int32_t TrelIsDownCastOK(int32_t objectInt32, const char* szAsmName, const char* szTypeName,
                         int32_t* isOK, VelkStrHandle* errStrOut) noexcept {
    return on_call_agent(errStrOut, [&](const DomainAgent& agent) {
        // The verdict is written through isOK, so a caller has to read it there and not from the
        // returned status.
        return agent.IsDownCastOK(objectInt32, szAsmName, szTypeName, isOK);
    });
}

int32_t TrelGetMarshaledInstance(int32_t appDomainId, int32_t instance,
                                 int32_t* pMarshaledInstance) noexcept {
    // Asked first, always, whatever follows.
    int32_t top_level = host::TrelGetTopLevelPanelAppDomain();
    // With nowhere to put the result there is nothing to do, and this counts as success even while
    // the gate is closed.
    if (!pMarshaledInstance) return 0;
    // An instance already in the top-level domain keeps its id: with appDomainId 3, top level 3
    // and instance 17, the caller gets 17 and no agent is asked. Two zeros match as well. No
    // domain is touched, so no pass is needed.
    if (appDomainId == top_level) {
        *pMarshaledInstance = instance;
        return 0;
    }
    CallPass pass;
    if (!pass.admitted()) return kBridgeFailure;
    // The agent is chosen inside the handler here: a default agent that cannot be made
    // becomes an error object like any other failure.
    return call_and_report(nullptr, [&]() -> AgentAnswer {
        // The agent comes from the top-level domain, not from appDomainId, which is only an
        // argument telling it where the instance belongs.
        DomainAgent agent = DomainManager::MyDomainAgent();
        // The handler has to return an answer, so an absent agent is expressed as an empty one
        // instead of a plain 0.
        if (!agent.present()) return AgentAnswer();
        return agent.GetMarshaledInstance(appDomainId, instance, pMarshaledInstance);
    });
}

int32_t TrelCloseInstance(int32_t appDomainId, int32_t instance) noexcept {
    CallPass pass;
    if (!pass.admitted()) return kBridgeFailure;
    DomainAgent agent;
    try {
        // Chosen even for instance 0, which may make the default agent.
        agent = DomainManager::MyDomainAgent(appDomainId);
    } catch (...) {
        return kBridgeFailure;
    }
    // Tested after the choice, so instance 0 still gives kBridgeFailure when no agent could be
    // chosen.
    if (!agent.present() || instance == 0) return 0;
    return call_and_report(nullptr, [&] { return agent.FreeInstance(instance); });
}

int32_t TrelFreeArray(int32_t appDomainId, const void* array) noexcept {
    // Unlike instance 0 in TrelCloseInstance, a null array returns before the pass and the choice,
    // so it neither makes the default agent nor fails on a closed gate.
    if (!array) return 0;
    CallPass pass;
    if (!pass.admitted()) return kBridgeFailure;
    DomainAgent agent;
    try {
        agent = DomainManager::MyDomainAgent(appDomainId);
    } catch (...) {
        return kBridgeFailure;
    }
    if (!agent.present()) return 0;
    return call_and_report(nullptr, [&] { return agent.FreeArray(array); });
}

int32_t TrelCreateDelegate(const unsigned char* asmName, const unsigned char* delegateType,
                           TrelCallbackFn fn, void* context, int32_t* pInstance,
                           VelkStrHandle* errStrOut) noexcept {
    return on_call_agent(errStrOut, [&](const DomainAgent& agent) {
        // The agent's operations take plain addresses, so the function pointer is cast to void*
        // here; context is passed on untouched.
        return agent.CreateDelegate(asmName, delegateType, reinterpret_cast<void*>(fn), context, pInstance);
    });
}

int32_t TrelAddEventHandler(int32_t invokeType, const unsigned char* asmName,
                            const unsigned char* className, int32_t objectInt32,
                            const char* eventName, TrelCallbackFn fn, void* context,
                            int32_t* pCookie, VelkStrHandle* errStrOut) noexcept {
    return on_call_agent(errStrOut, [&](const DomainAgent& agent) {
        // The handler is added by the top-level domain's agent. The cookie therefore has to go
        // back to TrelRemoveEventHandler with that domain's id, or with 0 while the same domain is
        // still top level.
        return agent.AddEventHandler(invokeType, asmName, className, objectInt32, eventName,
                                     reinterpret_cast<void*>(fn), context, pCookie);
    });
}

int32_t TrelRemoveEventHandler(int32_t appDomainId, int32_t cookie, VelkStrHandle* errStrOut) noexcept {
    CallPass pass;
    if (!pass.admitted()) return bridge_failure(errStrOut, not_admitted_message());
    DomainAgent agent;
    try {
        // An appDomainId of 0 means the domain that is top level now, which need not be the one
        // the handler was added in.
        agent = DomainManager::MyDomainAgent(appDomainId);
    } catch (const AgentUnavailable& e) {
        return bridge_failure(errStrOut, e.message);
    } catch (...) {
        return bridge_failure(errStrOut, "the domain agent could not be chosen");
    }
    if (!agent.present()) return 0;
    return call_and_report(errStrOut, [&] { return agent.RemoveEventHandler(cookie); });
}

int32_t revoke_callbacks(const DomainAgent& agent, VelkStrHandle* errStrOut) noexcept {
    // No pass is taken here: TrelFreeAppDomain calls this while holding its own, before it closes
    // the gate.
    if (!agent.present()) return 0;
    AgentAnswer answer;
    try {
        answer = agent.RevokeCallbacks();
    } catch (...) {
        // An agent that has no such operation made no callbacks.
        return 0;
    }
    // A non-zero status makes TrelFreeAppDomain return before anything is dropped, so the domain
    // stays loaded and its id stays valid.
    return answer.success() ? 0 : answer.report(errStrOut);
}

}  // namespace capstan::bridge
