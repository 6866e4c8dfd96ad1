#include "bridge/domain_agent.h"

#include "bridge/mono/direct_agent.h"

#include <mono/metadata/attrdefs.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "bridge/error_reporting.h"
#include "platform/dotnet/assembly.h"
#include "platform/mono/call.h"
#include "startup/initialisation.h"

namespace capstan::bridge {

using namespace capstan::dotnet;

namespace {

constexpr char kAgentAssembly[] = "Halyard";

// An operation of the agent class by its full signature, so that an agent whose
// operation takes other types than the library passes is refused, not misread.
MonoMethod* operation(const char* signature) { return find_method(agent_class(), signature); }

MonoMethod* error_member(const char* signature) { return find_method(error_class(), signature); }

intptr_t address(const void* p) { return reinterpret_cast<intptr_t>(p); }

// What an agent answered, taken as an error object only if it is one.
TrelError answer(Handle result) {
    if (result.is_null()) return TrelError();
    if (!Object(result).IsInstanceOf(error_class()))
        raise("System", "InvalidCastException",
              "the domain agent answered with an object that is no Halyard.TrelError");
    return TrelError(result.get());
}

TrelError call(MonoMethod* method, const DomainAgent& agent, void** args) {
    return answer(invoke_virtual(method, agent, args));
}

// One operation of the agent. An agent of a created domain that can be reached there
// (direct_agent.h) is called in its own domain. An agent that lives in the library's
// domain (the default one) is called through a compiled thunk, dispatched on its class:
// no argument array, no reflective invoke. Any other proxy to an agent in another
// domain is called through the agent's relay for the operation, a static method of the
// agent class here that makes a compiled call through the proxy (Halyard's Across.cs
// says why); without a relay, through the run time's dispatch, which carries the call
// across too. So is an operation whose result is no reference (an agent that is not
// what the library expects), whose answer the reflective call boxes for answer() to
// refuse.
template <class... A>
class Operation {
public:
    Operation(AgentOperation op, const char* signature)
        : op_(op),
          signature_(signature),
          method_(operation(signature)),
          returns_reference_(mono_type_is_reference(mono_signature_get_return_type(mono_method_signature(method_)))),
          thunk_(method_),
          relay_(returns_reference_ ? relay_thunk(signature) : nullptr) {}

    AgentAnswer operator()(const DomainAgent& agent, A... args) const {
        if (DirectAgent* direct = agent.direct()) {
            AgentAnswer answered;
            if (direct->call(op_, signature_, answered, args...)) return answered;
        }
        if (returns_reference_ && local(agent)) return answer(Handle(thunk_(agent.get(), args...)));
        if (relay_ && across(agent)) {
            MonoException* exception = nullptr;
            MonoObject* result = relay_(agent.get(), args..., &exception);
            check(exception);
            return answer(Handle(result));
        }
        void* argv[sizeof...(A) + 1] = {&args...};  // one more: an operation may take nothing
        return call(method_, agent, argv);
    }

private:
    // A proxy's own class is the run time's proxy class, never the agent's. The vtable
    // of an agent found local is kept and recognised in the object header: asking the
    // run time for the class costs two thread-state changes, at every bridge call.
    bool local(const DomainAgent& agent) const {
        MonoVTable* vtable = agent.get()->vtable;
        if (vtable == local_vtable_.load(std::memory_order_acquire)) return true;
        MonoClass* k = agent.klass();
        bool is_local = k == agent_class() || mono_class_is_subclass_of(k, agent_class(), false);
        if (is_local) local_vtable_.store(vtable, std::memory_order_release);
        return is_local;
    }

    // A proxy to an agent (an object of the agent's class that is not local): one the
    // relay's compiled call may be made on. Anything else goes the reflective way.
    static bool across(const DomainAgent& agent) {
        return mono_object_isinst(agent.get(), agent_class()) != nullptr;
    }

    using Relay = MonoObject* (*)(MonoObject*, A..., MonoException**);

    // The agent class's relay for the operation "Name(params)", if it has one: the
    // static "RelayName(Halyard.DomainAgent,params)", returning a reference.
    static Relay relay_thunk(const char* signature) {
        const std::string op = signature;
        const size_t open = op.find('(');
        const std::string rest = op.substr(open + 1);
        const std::string desc =
            ":Relay" + op.substr(0, open) + "(Halyard.DomainAgent" + (rest == ")" ? "" : ",") + rest;
        MonoMethodDesc* d = mono_method_desc_new(desc.c_str(), true);
        MonoMethod* m = d ? mono_method_desc_search_in_class(d, agent_class()) : nullptr;
        if (d) mono_method_desc_free(d);
        if (!m || !(mono_method_get_flags(m, nullptr) & MONO_METHOD_ATTR_STATIC) ||
            !mono_type_is_reference(mono_signature_get_return_type(mono_method_signature(m))))
            return nullptr;
        return reinterpret_cast<Relay>(mono_method_get_unmanaged_thunk(m));
    }

    AgentOperation op_;
    const char* signature_;
    MonoMethod* method_;
    bool returns_reference_;
    VirtualThunk<MonoObject*(A...)> thunk_;
    Relay relay_;
    mutable std::atomic<MonoVTable*> local_vtable_{nullptr};
};

MonoImage* agent_image() {
    static std::mutex mutex;
    static std::atomic<MonoImage*> bound{nullptr};
    if (MonoImage* image = bound.load(std::memory_order_acquire)) return image;
    std::lock_guard<std::mutex> lock(mutex);
    if (MonoImage* image = bound.load(std::memory_order_relaxed)) return image;
    // By simple name: the library's domain does not find it on its own, and the
    // resolution handler answers from the resource directory.
    Assembly halyard = Assembly::Load(String::FromAnsi(kAgentAssembly));
    MonoImage* image = halyard ? halyard.Image() : nullptr;
    if (!image) raise("System.IO", "FileNotFoundException", "the assembly Halyard did not load");
    bound.store(image, std::memory_order_release);
    return image;
}

MonoClass* agent_class_named(const char* name, const char* missing) {
    MonoClass* k = mono_class_from_name(agent_image(), "Halyard", name);
    if (!k) raise("System", "TypeLoadException", missing);
    return k;
}

}  // namespace

MonoClass* agent_class() {
    static MonoClass* const k =
        agent_class_named("DomainAgent", "the assembly Halyard has no class Halyard.DomainAgent");
    return k;
}

MonoClass* error_class() {
    static MonoClass* const k =
        agent_class_named("TrelError", "the assembly Halyard has no class Halyard.TrelError");
    return k;
}

int32_t TrelError::GetErrorCode() const {
    static MonoMethod* const method = error_member("GetErrorCode()");
    Handle code = invoke_virtual(method, *this, nullptr);
    if (code.is_null() || code.klass() != mono_get_int32_class())
        raise("System", "InvalidCastException", "GetErrorCode answered no Int32");
    return *static_cast<int32_t*>(mono_object_unbox(code.get()));
}

String TrelError::GetErrorString() const {
    static MonoMethod* const method = error_member("GetErrorString()");
    Handle text = invoke_virtual(method, *this, nullptr);
    if (text && text.klass() != mono_get_string_class())
        raise("System", "InvalidCastException", "GetErrorString answered no String");
    return String(text);
}

TrelError TrelError::TrelErrorFromException(Object exception) {
    static MonoMethod* const method = error_member("TrelErrorFromException(System.Exception)");
    void* args[] = {exception.get()};
    return answer(invoke(method, nullptr, args));
}

DomainAgent DomainAgent::New() {
    MonoClass* k = agent_class();
    static MonoMethod* const ctor = find_method(k, ".ctor()");
    MonoObject* self = mono_object_new(mono_domain_get(), k);
    if (!self) raise("System", "TypeLoadException", "Halyard.DomainAgent could not be instantiated");
    DomainAgent agent(self);
    invoke(ctor, self, nullptr);
    return agent;
}

AgentAnswer DomainAgent::Init(int32_t domainId) const {
    static const Operation<int32_t> init(AgentOperation::Init, "Init(int)");
    return init(*this, domainId);
}

AgentAnswer DomainAgent::CreateInstance(const void* asmName, const void* className, int32_t numParams,
                                        void* paramDataArray, void* outParamArray,
                                        void* pInstance) const {
    static const Operation<intptr_t, intptr_t, int32_t, intptr_t, intptr_t, intptr_t> create(
        AgentOperation::CreateInstance, "CreateInstance(intptr,intptr,int,intptr,intptr,intptr)");
    return create(*this, address(asmName), address(className), numParams, address(paramDataArray),
                  address(outParamArray), address(pInstance));
}

AgentAnswer DomainAgent::InvokeProperty(int32_t invokeType, const void* asmName, const void* className,
                                        int32_t objectInt32, const void* szProp, void* pParam,
                                        const void* szPropType, int32_t getProp) const {
    static const Operation<int32_t, intptr_t, intptr_t, int32_t, intptr_t, intptr_t, intptr_t, int32_t> invoke(
        AgentOperation::InvokeProperty, "InvokeProperty(int,intptr,intptr,int,intptr,intptr,intptr,int)");
    return invoke(*this, invokeType, address(asmName), address(className), objectInt32, address(szProp),
                  address(pParam), address(szPropType), getProp);
}

AgentAnswer DomainAgent::GetSetField(int32_t invokeType, const void* asmName, const void* className,
                                     int32_t objectInt32, const void* szField, void* pParam,
                                     int32_t getField) const {
    static const Operation<int32_t, intptr_t, intptr_t, int32_t, intptr_t, intptr_t, int32_t> get_set(
        AgentOperation::GetSetField, "GetSetField(int,intptr,intptr,int,intptr,intptr,int)");
    return get_set(*this, invokeType, address(asmName), address(className), objectInt32, address(szField),
                   address(pParam), getField);
}

AgentAnswer DomainAgent::InvokeMethod(int32_t invokeType, const void* asmName, const void* className,
                                      int32_t objectInt32, const void* szMethName, int32_t numParams,
                                      const void* paramTypes, void* paramDataArray,
                                      void* outParamArray) const {
    static const Operation<int32_t, intptr_t, intptr_t, int32_t, intptr_t, int32_t, intptr_t, intptr_t, intptr_t>
        invoke(AgentOperation::InvokeMethod, "InvokeMethod(int,intptr,intptr,int,intptr,int,intptr,intptr,intptr)");
    return invoke(*this, invokeType, address(asmName), address(className), objectInt32, address(szMethName),
                  numParams, address(paramTypes), address(paramDataArray), address(outParamArray));
}

AgentAnswer DomainAgent::ConvertToTrelType(void* pVelkData, const void* pTD, const void* trelTypeName,
                                           void* pTrelData) const {
    static const Operation<intptr_t, intptr_t, intptr_t, intptr_t> convert(
        AgentOperation::ConvertToTrelType, "ConvertToTrelType(intptr,intptr,intptr,intptr)");
    return convert(*this, address(pVelkData), address(pTD), address(trelTypeName), address(pTrelData));
}

AgentAnswer DomainAgent::ConvertToVelkType(void* pTrelDataObject, void* pVelkData, const void* pTD,
                                           int32_t bFreeData, int32_t createCleanUpProc) const {
    static const Operation<intptr_t, intptr_t, intptr_t, int32_t, int32_t> convert(
        AgentOperation::ConvertToVelkType, "ConvertToVelkType(intptr,intptr,intptr,int,int)");
    return convert(*this, address(pTrelDataObject), address(pVelkData), address(pTD), bFreeData,
                   createCleanUpProc);
}

AgentAnswer DomainAgent::IsDownCastOK(int32_t objectInt32, const void* szAsmName,
                                      const void* szTypeName, void* isOK) const {
    static const Operation<int32_t, intptr_t, intptr_t, intptr_t> is_down_cast_ok(
        AgentOperation::IsDownCastOK, "IsDownCastOK(int,intptr,intptr,intptr)");
    return is_down_cast_ok(*this, objectInt32, address(szAsmName), address(szTypeName), address(isOK));
}

AgentAnswer DomainAgent::GetMarshaledInstance(int32_t appDomainId, int32_t instance,
                                              void* pMarshaledInstance) const {
    static const Operation<int32_t, int32_t, intptr_t> get(AgentOperation::GetMarshaledInstance,
                                                           "GetMarshaledInstance(int,int,intptr)");
    return get(*this, appDomainId, instance, address(pMarshaledInstance));
}

AgentAnswer DomainAgent::FreeInstance(int32_t instance) const {
    static const Operation<int32_t> free_instance(AgentOperation::FreeInstance, "FreeInstance(int)");
    return free_instance(*this, instance);
}

std::string agent_file() {
    return std::string(startup::gHalyardDLLPath, strnlen(startup::gHalyardDLLPath, startup::kHalyardPathSize));
}

AgentAnswer DomainAgent::FreeArray(const void* array) const {
    static const Operation<intptr_t> free_array(AgentOperation::FreeArray, "FreeArray(intptr)");
    return free_array(*this, address(array));
}

AgentAnswer DomainAgent::CreateDelegate(const void* asmName, const void* delegateType, void* fn, void* context,
                                        void* pInstance) const {
    static const Operation<intptr_t, intptr_t, intptr_t, intptr_t, intptr_t> create(
        AgentOperation::CreateDelegate, "CreateDelegate(intptr,intptr,intptr,intptr,intptr)");
    return create(*this, address(asmName), address(delegateType), address(fn), address(context), address(pInstance));
}

AgentAnswer DomainAgent::AddEventHandler(int32_t invokeType, const void* asmName, const void* className,
                                         int32_t objectInt32, const void* eventName, void* fn, void* context,
                                         void* pCookie) const {
    static const Operation<int32_t, intptr_t, intptr_t, int32_t, intptr_t, intptr_t, intptr_t, intptr_t> add(
        AgentOperation::AddEventHandler, "AddEventHandler(int,intptr,intptr,int,intptr,intptr,intptr,intptr)");
    return add(*this, invokeType, address(asmName), address(className), objectInt32, address(eventName), address(fn),
               address(context), address(pCookie));
}

AgentAnswer DomainAgent::RemoveEventHandler(int32_t cookie) const {
    static const Operation<int32_t> remove(AgentOperation::RemoveEventHandler, "RemoveEventHandler(int)");
    return remove(*this, cookie);
}

AgentAnswer DomainAgent::RevokeCallbacks() const {
    static const Operation<> revoke(AgentOperation::RevokeCallbacks, "RevokeCallbacks()");
    return revoke(*this);
}

}  // namespace capstan::bridge
