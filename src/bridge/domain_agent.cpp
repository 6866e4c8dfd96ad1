/*
 * Calls the managed class Halyard.DomainAgent, and reads the error objects it answers with,
 * through the Mono runtime. An operation finds its method by full signature on first use, keeps it
 * in a function-local static, packs its arguments as an array of pointers and passes them to
 * call(), which dispatches on the agent and has answer() check the result. The lookups rest on
 * agent_class() and error_class(), and these on agent_image(), so the assembly is loaded when the
 * first of them is needed. The image, classes and methods found are then shared by all threads.
 */
#include "bridge/domain_agent.h"

#include <atomic>
#include <mutex>

#include "platform/dotnet/assembly.h"
#include "platform/dotnet/call.h"

namespace capstan::bridge {

using namespace capstan::dotnet;

namespace {

constexpr char kAgentAssembly[] = "Halyard";

// An operation of the agent class by its full signature, so that an agent whose
// operation takes other types than the library passes is refused, not misread.
MonoMethod* operation(const char* signature) { return find_method(agent_class(), signature); }

MonoMethod* error_member(const char* signature) { return find_method(error_class(), signature); }

// The managed side takes native pointers as intptr, so a pointer travels as a plain number: null
// becomes 0, and what it points to is neither read nor checked here.
intptr_t address(const void* p) { return reinterpret_cast<intptr_t>(p); }

// What an agent answered, taken as an error object only if it is one.
TrelError answer(Handle result) {
    // A null answer is no failure here: it comes back as an empty TrelError, so a caller has to
    // test for null before reading a code or text from it.
    if (result.is_null()) return TrelError();
    if (!Object(result).IsInstanceOf(error_class()))
        raise("System", "InvalidCastException",
              "the domain agent answered with an object that is no Halyard.TrelError");
    return TrelError(result.get());
}

// The entries of args point into the calling operation's own parameters and locals, which stay
// alive because the invocation ends before that operation returns.
TrelError call(MonoMethod* method, const DomainAgent& agent, void** args) {
    return answer(invoke_virtual(method, agent, args));
}

// Loads the assembly once under the lock; later calls take only the atomic read. A load that
// raises stores nothing, so the next call tries again. The mutex is not recursive: nothing that
// Assembly::Load runs on this thread may come back into this function while the image is unbound.
MonoImage* agent_image() {
    static std::mutex mutex;
    static std::atomic<MonoImage*> bound{nullptr};
    if (MonoImage* image = bound.load(std::memory_order_acquire)) return image;
    std::lock_guard<std::mutex> lock(mutex);
    // A thread that waited for the lock finds here the image stored by the one before it, instead
    // of loading a second time. Relaxed is enough, since the mutex already orders the two.
    if (MonoImage* image = bound.load(std::memory_order_relaxed)) return image;
    // By simple name: the library's domain does not find it on its own, and the
    // resolution handler answers from the resource directory.
    Assembly halyard = Assembly::Load(String::FromAnsi(kAgentAssembly));
    MonoImage* image = halyard ? halyard.Image() : nullptr;
    if (!image) raise("System.IO", "FileNotFoundException", "the assembly Halyard did not load");
    // Pairs with the acquire load above: a thread that sees the pointer without taking the lock
    // also sees what was written before it was stored.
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
    // If the lookup raises, the static stays uninitialised and the next call repeats it; threads
    // arriving during the first lookup wait for its end.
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
    // The class must be exactly Int32 before the unboxing below, which reads four bytes unchecked:
    // a boxed Int64 or an enum is refused here, as is null.
    if (code.is_null() || code.klass() != mono_get_int32_class())
        raise("System", "InvalidCastException", "GetErrorCode answered no Int32");
    return *static_cast<int32_t*>(mono_object_unbox(code.get()));
}

String TrelError::GetErrorString() const {
    static MonoMethod* const method = error_member("GetErrorString()");
    Handle text = invoke_virtual(method, *this, nullptr);
    // Unlike the code, the text may be null, which is returned as a null String; only an object of
    // another class raises.
    if (text && text.klass() != mono_get_string_class())
        raise("System", "InvalidCastException", "GetErrorString answered no String");
    return String(text);
}

TrelError TrelError::TrelErrorFromException(Object exception) {
    static MonoMethod* const method = error_member("TrelErrorFromException(System.Exception)");
    // A reference argument goes into the array as the object itself, whereas the int and intptr
    // arguments of the operations go in as the address of their value.
    void* args[] = {exception.get()};
    return answer(invoke(method, nullptr, args));
}

DomainAgent DomainAgent::New() {
    MonoClass* k = agent_class();
    static MonoMethod* const ctor = find_method(k, ".ctor()");
    // This only allocates, in the calling thread's current domain; no constructor has run until
    // the invoke below.
    MonoObject* self = mono_object_new(mono_domain_get(), k);
    if (!self) raise("System", "TypeLoadException", "Halyard.DomainAgent could not be instantiated");
    DomainAgent agent(self);
    invoke(ctor, self, nullptr);
    return agent;
}

TrelError DomainAgent::Init(int32_t domainId) const {
    static MonoMethod* const method = operation("Init(int)");
    void* args[] = {&domainId};
    return call(method, *this, args);
}

TrelError DomainAgent::CreateInstance(const void* asmName, const void* className, int32_t numParams,
                                      void* paramDataArray, void* outParamArray,
                                      void* pInstance) const {
    // The signature, the array below and the managed method must agree in order and width. The
    // third type is int, so the third entry points to the 32-bit numParams; an intptr entry needs
    // a pointer-sized variable such as a, or the runtime would read beyond a 32-bit one.
    static MonoMethod* const method =
        operation("CreateInstance(intptr,intptr,int,intptr,intptr,intptr)");
    intptr_t a = address(asmName), c = address(className), d = address(paramDataArray),
             o = address(outParamArray), i = address(pInstance);
    void* args[] = {&a, &c, &numParams, &d, &o, &i};
    return call(method, *this, args);
}

TrelError DomainAgent::InvokeProperty(int32_t invokeType, const void* asmName, const void* className,
                                      int32_t objectInt32, const void* szProp, void* pParam,
                                      const void* szPropType, int32_t getProp) const {
    static MonoMethod* const method =
        operation("InvokeProperty(int,intptr,intptr,int,intptr,intptr,intptr,int)");
    intptr_t a = address(asmName), c = address(className), p = address(szProp),
             v = address(pParam), t = address(szPropType);
    void* args[] = {&invokeType, &a, &c, &objectInt32, &p, &v, &t, &getProp};
    return call(method, *this, args);
}

TrelError DomainAgent::GetSetField(int32_t invokeType, const void* asmName, const void* className,
                                   int32_t objectInt32, const void* szField, void* pParam,
                                   int32_t getField) const {
    static MonoMethod* const method =
        operation("GetSetField(int,intptr,intptr,int,intptr,intptr,int)");
    intptr_t a = address(asmName), c = address(className), f = address(szField),
             v = address(pParam);
    void* args[] = {&invokeType, &a, &c, &objectInt32, &f, &v, &getField};
    return call(method, *this, args);
}

TrelError DomainAgent::InvokeMethod(int32_t invokeType, const void* asmName, const void* className,
                                    int32_t objectInt32, const void* szMethName, int32_t numParams,
                                    const void* paramTypes, void* paramDataArray,
                                    void* outParamArray) const {
    static MonoMethod* const method =
        operation("InvokeMethod(int,intptr,intptr,int,intptr,int,intptr,intptr,intptr)");
    intptr_t a = address(asmName), c = address(className), m = address(szMethName),
             t = address(paramTypes), d = address(paramDataArray), o = address(outParamArray);
    // Nine entries for the nine types of the signature. numParams is passed on as given, without
    // being compared with the arrays at t, d and o.
    void* args[] = {&invokeType, &a, &c, &objectInt32, &m, &numParams, &t, &d, &o};
    return call(method, *this, args);
}

TrelError DomainAgent::ConvertToTrelType(void* pVelkData, const void* pTD, const void* trelTypeName,
                                         void* pTrelData) const {
    static MonoMethod* const method = operation("ConvertToTrelType(intptr,intptr,intptr,intptr)");
    intptr_t v = address(pVelkData), d = address(pTD), n = address(trelTypeName),
             t = address(pTrelData);
    void* args[] = {&v, &d, &n, &t};
    return call(method, *this, args);
}

TrelError DomainAgent::ConvertToVelkType(void* pTrelDataObject, void* pVelkData, const void* pTD,
                                         int32_t bFreeData, int32_t createCleanUpProc) const {
    static MonoMethod* const method = operation("ConvertToVelkType(intptr,intptr,intptr,int,int)");
    intptr_t o = address(pTrelDataObject), v = address(pVelkData), d = address(pTD);
    // The last two are both int, so exchanging them would still match the signature and go
    // unnoticed; their order has to be kept by hand.
    void* args[] = {&o, &v, &d, &bFreeData, &createCleanUpProc};
    return call(method, *this, args);
}

TrelError DomainAgent::IsDownCastOK(int32_t objectInt32, const void* szAsmName,
                                    const void* szTypeName, void* isOK) const {
    static MonoMethod* const method = operation("IsDownCastOK(int,intptr,intptr,intptr)");
    intptr_t a = address(szAsmName), t = address(szTypeName), k = address(isOK);
    void* args[] = {&objectInt32, &a, &t, &k};
    return call(method, *this, args);
}

TrelError DomainAgent::GetMarshaledInstance(int32_t appDomainId, int32_t instance,
                                            void* pMarshaledInstance) const {
    static MonoMethod* const method = operation("GetMarshaledInstance(int,int,intptr)");
    intptr_t out = address(pMarshaledInstance);
    void* args[] = {&appDomainId, &instance, &out};
    return call(method, *this, args);
}

TrelError DomainAgent::FreeInstance(int32_t instance) const {
    static MonoMethod* const method = operation("FreeInstance(int)");
    void* args[] = {&instance};
    return call(method, *this, args);
}

}  // namespace capstan::bridge
