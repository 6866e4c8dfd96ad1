// The domain agent on .NET: each operation is one call of the agent's entry point in its
// load context (direct_agent.h), its code and text copied into the answer.
#include "bridge/domain_agent.h"

#include <stdexcept>

#include "bridge/coreclr/direct_agent.h"
#include "platform/coreclr/hosting.h"
#include "platform/dotnet/exception.h"

namespace capstan::bridge {

using namespace capstan::dotnet;

namespace {

using ErrorFromExceptionFn = int32_t (*)(int32_t exception, int32_t* thrown);
using ErrorPartFn = int32_t (*)(int32_t error, int32_t which, int32_t* thrown);

// Asks the managed side for one part of an error: `which` 0 is its code and 1 is its text. Both
// come back as an int32_t, so the caller decides whether the value is a number or an object
// reference.
int32_t error_part(const TrelError& error, int32_t which) {
    // Looked up on the first call and kept for the process. A null result is kept as well, so once
    // the entry is found missing each later call throws the same error.
    static const auto part = coreclr::entry_as<ErrorPartFn>("ErrorPart");
    if (!part) throw std::runtime_error("the library's managed side has no ErrorPart");
    int32_t thrown = 0;
    const int32_t value = part(static_cast<int32_t>(error.get()), which, &thrown);
    // An exception on the managed side comes back as a reference in `thrown`, so it is checked
    // before the value is used.
    check(static_cast<ObjectRef>(thrown));
    return value;
}

// Each operation below starts here, so an object without an agent raises a managed
// NullReferenceException before the thread is marked or an entry is looked up. The result is a
// reference to the agent's own DirectAgent, not a copy, and must not outlive it.
const DirectAgent& reached(const DomainAgent& agent) {
    if (!agent.direct()) raise("System", "NullReferenceException", "no domain agent");
    return *agent.direct();
}

// A plain cast: the bytes are neither copied nor converted, and a null text stays null for the
// agent to see.
const char* text(const void* p) { return static_cast<const char*>(p); }

}  // namespace

int32_t TrelError::GetErrorCode() const { return error_part(*this, 0); }

// Part 1 is an object reference carried in an int32_t, so it is widened to ObjectRef before String
// wraps it.
String TrelError::GetErrorString() const { return String(static_cast<ObjectRef>(error_part(*this, 1))); }

// A null exception gives an empty TrelError without reaching the managed side, so that case works
// even where ErrorFromException is missing.
TrelError TrelError::TrelErrorFromException(Object exception) {
    if (exception.is_null()) return TrelError();
    static const auto from = coreclr::entry_as<ErrorFromExceptionFn>("ErrorFromException");
    if (!from) throw std::runtime_error("the library's managed side has no ErrorFromException");
    // The agent's error class is read from its copy in the library's context, loaded on
    // the way to the default agent; an assembly that gives no agent may still have it.
    try {
        DirectAgent::Default();
    } catch (...) {
    }
    int32_t thrown = 0;
    const int32_t made = from(static_cast<int32_t>(exception.get()), &thrown);
    // Checked before `made` is wrapped, so a failed conversion leaves as an exception and not as a
    // TrelError.
    check(static_cast<ObjectRef>(thrown));
    return TrelError(static_cast<ObjectRef>(made));
}

// A failure to make the default agent passes to the caller as it was thrown;
// default_domain_agent() wraps the same failure in AgentUnavailable instead.
DomainAgent DomainAgent::New() { return DirectAgent::Default().object(); }

AgentAnswer DomainAgent::Init(int32_t domainId) const {
    const DirectAgent& d = reached(*this);
    // Marks this thread as inside the agent until the function returns, also when an exception
    // leaves it. TrelFreeAppDomain reads the mark and refuses to unload a domain that its own
    // thread is still running in. The answer below is built while the mark stands.
    const DirectAgent::Entered in(d);
    HalyardChar* out = nullptr;
    // The function type and the slot are named separately, so they must be changed together: a
    // mismatched pair would call the entry with the wrong signature.
    const int32_t code = d.at<HalyardInitFn>(HALYARD_ENTRY_INIT)(d.agent(), domainId, &out);
    return d.answer(code, out);
}

// The parameter arrays go through untouched, while `pInstance` is passed as an int32_t pointer, so
// it must point to storage of that size and alignment.
AgentAnswer DomainAgent::CreateInstance(const void* asmName, const void* className, int32_t numParams,
                                        void* paramDataArray, void* outParamArray, void* pInstance) const {
    const DirectAgent& d = reached(*this);
    const DirectAgent::Entered in(d);
    HalyardChar* out = nullptr;
    const int32_t code = d.at<HalyardCreateInstanceFn>(HALYARD_ENTRY_CREATE_INSTANCE)(
        d.agent(), text(asmName), text(className), numParams, paramDataArray, outParamArray,
        static_cast<int32_t*>(pInstance), &out);
    return d.answer(code, out);
}

AgentAnswer DomainAgent::InvokeProperty(int32_t invokeType, const void* asmName, const void* className,
                                        int32_t objectInt32, const void* szProp, void* pParam,
                                        const void* szPropType, int32_t getProp) const {
    const DirectAgent& d = reached(*this);
    const DirectAgent::Entered in(d);
    HalyardChar* out = nullptr;
    const int32_t code = d.at<HalyardInvokePropertyFn>(HALYARD_ENTRY_INVOKE_PROPERTY)(
        d.agent(), invokeType, text(asmName), text(className), objectInt32, text(szProp), pParam,
        text(szPropType), getProp, &out);
    return d.answer(code, out);
}

// Follows InvokeProperty, but the field's entry takes no type text, so `pParam` is followed
// directly by the get or set flag.
AgentAnswer DomainAgent::GetSetField(int32_t invokeType, const void* asmName, const void* className,
                                     int32_t objectInt32, const void* szField, void* pParam, int32_t getField) const {
    const DirectAgent& d = reached(*this);
    const DirectAgent::Entered in(d);
    HalyardChar* out = nullptr;
    const int32_t code = d.at<HalyardGetSetFieldFn>(HALYARD_ENTRY_GET_SET_FIELD)(
        d.agent(), invokeType, text(asmName), text(className), objectInt32, text(szField), pParam, getField, &out);
    return d.answer(code, out);
}

// InvokeMethod: invoke_method.h, inline in the bridge's call.

AgentAnswer DomainAgent::ConvertToTrelType(void* pVelkData, const void* pTD, const void* trelTypeName,
                                           void* pTrelData) const {
    const DirectAgent& d = reached(*this);
    const DirectAgent::Entered in(d);
    HalyardChar* out = nullptr;
    const int32_t code = d.at<HalyardConvertToTrelTypeFn>(HALYARD_ENTRY_CONVERT_TO_TREL_TYPE)(
        d.agent(), pVelkData, pTD, text(trelTypeName), static_cast<int32_t*>(pTrelData), &out);
    return d.answer(code, out);
}

// The reverse of ConvertToTrelType: here the int32_t side is the first argument and the
// `pVelkData` and `pTD` pair follows it, so the two argument lists are not interchangeable.
AgentAnswer DomainAgent::ConvertToVelkType(void* pTrelDataObject, void* pVelkData, const void* pTD,
                                           int32_t bFreeData, int32_t createCleanUpProc) const {
    const DirectAgent& d = reached(*this);
    const DirectAgent::Entered in(d);
    HalyardChar* out = nullptr;
    const int32_t code = d.at<HalyardConvertToVelkTypeFn>(HALYARD_ENTRY_CONVERT_TO_VELK_TYPE)(
        d.agent(), static_cast<int32_t*>(pTrelDataObject), pVelkData, pTD, bFreeData, createCleanUpProc, &out);
    return d.answer(code, out);
}

// `isOK` is passed as an int32_t pointer, so a one-byte bool is too small to stand behind it.
AgentAnswer DomainAgent::IsDownCastOK(int32_t objectInt32, const void* szAsmName, const void* szTypeName,
                                      void* isOK) const {
    const DirectAgent& d = reached(*this);
    const DirectAgent::Entered in(d);
    HalyardChar* out = nullptr;
    const int32_t code = d.at<HalyardIsDownCastOKFn>(HALYARD_ENTRY_IS_DOWN_CAST_OK)(
        d.agent(), objectInt32, text(szAsmName), text(szTypeName), static_cast<int32_t*>(isOK), &out);
    return d.answer(code, out);
}

AgentAnswer DomainAgent::GetMarshaledInstance(int32_t appDomainId, int32_t instance, void* pMarshaledInstance) const {
    const DirectAgent& d = reached(*this);
    const DirectAgent::Entered in(d);
    HalyardChar* out = nullptr;
    const int32_t code = d.at<HalyardGetMarshaledInstanceFn>(HALYARD_ENTRY_GET_MARSHALED_INSTANCE)(
        d.agent(), appDomainId, instance, static_cast<int32_t*>(pMarshaledInstance), &out);
    return d.answer(code, out);
}

AgentAnswer DomainAgent::FreeInstance(int32_t instance) const {
    const DirectAgent& d = reached(*this);
    const DirectAgent::Entered in(d);
    HalyardChar* out = nullptr;
    const int32_t code = d.at<HalyardFreeInstanceFn>(HALYARD_ENTRY_FREE_INSTANCE)(d.agent(), instance, &out);
    return d.answer(code, out);
}

// Takes the array's address as it is, unlike FreeInstance, which takes an int32_t instance.
AgentAnswer DomainAgent::FreeArray(const void* array) const {
    const DirectAgent& d = reached(*this);
    const DirectAgent::Entered in(d);
    HalyardChar* out = nullptr;
    const int32_t code = d.at<HalyardFreeArrayFn>(HALYARD_ENTRY_FREE_ARRAY)(d.agent(), array, &out);
    return d.answer(code, out);
}

namespace {

// A callback entry point, or the answer of an agent without it.
template <class Fn>
Fn callback_entry(const DirectAgent& d, HalyardEntrySlot slot) {
    // The slot is tested before the call because an agent may leave the callback entries empty. In
    // the operations that mark the thread first, the raise unwinds through Entered and so clears
    // the mark.
    Fn fn = d.at<Fn>(slot);
    if (!fn) raise("System", "MissingMethodException", "the domain agent has no entry points for callbacks");
    return fn;
}

}  // namespace

AgentAnswer DomainAgent::CreateDelegate(const void* asmName, const void* delegateType, void* fn, void* context,
                                        void* pInstance) const {
    const DirectAgent& d = reached(*this);
    const DirectAgent::Entered in(d);
    HalyardChar* out = nullptr;
    const int32_t code = callback_entry<HalyardCreateDelegateFn>(d, HALYARD_ENTRY_CREATE_DELEGATE)(
        d.agent(), text(asmName), text(delegateType), fn, context, static_cast<int32_t*>(pInstance), &out);
    return d.answer(code, out);
}

// `fn` and `context` are handed on as opaque pointers. `pCookie` is passed as an int32_t pointer,
// the width RemoveEventHandler takes its cookie in.
AgentAnswer DomainAgent::AddEventHandler(int32_t invokeType, const void* asmName, const void* className,
                                         int32_t objectInt32, const void* eventName, void* fn, void* context,
                                         void* pCookie) const {
    const DirectAgent& d = reached(*this);
    const DirectAgent::Entered in(d);
    HalyardChar* out = nullptr;
    const int32_t code = callback_entry<HalyardAddEventHandlerFn>(d, HALYARD_ENTRY_ADD_EVENT_HANDLER)(
        d.agent(), invokeType, text(asmName), text(className), objectInt32, text(eventName), fn, context,
        static_cast<int32_t*>(pCookie), &out);
    return d.answer(code, out);
}

AgentAnswer DomainAgent::RemoveEventHandler(int32_t cookie) const {
    const DirectAgent& d = reached(*this);
    const DirectAgent::Entered in(d);
    HalyardChar* out = nullptr;
    const int32_t code =
        callback_entry<HalyardRemoveEventHandlerFn>(d, HALYARD_ENTRY_REMOVE_EVENT_HANDLER)(d.agent(), cookie, &out);
    return d.answer(code, out);
}

// Raises MissingMethodException for an agent without callback entries. Freeing a domain does not
// come through here: revoke_panel_callbacks calls the entry itself and takes a missing one as
// nothing to revoke.
AgentAnswer DomainAgent::RevokeCallbacks() const {
    const DirectAgent& d = reached(*this);
    // Not marked entered: revoking is no call into the domain whose frames stay.
    HalyardChar* out = nullptr;
    const int32_t code = callback_entry<HalyardRevokeCallbacksFn>(d, HALYARD_ENTRY_REVOKE_CALLBACKS)(d.agent(), &out);
    return d.answer(code, out);
}

}  // namespace capstan::bridge
