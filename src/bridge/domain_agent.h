// The domain agent as the library sees it: the classes Halyard.DomainAgent and
// Halyard.TrelError of the assembly named Halyard, bound in the library's own domain.
//
// Any assembly with that simple name and these classes can serve: the library asks
// for it by name, and the resolution handler of start-up answers from the resource
// directory. Every operation takes 32-bit integers for values and native-sized
// integers for addresses, and answers with an error object or null.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "capstan.h"
#include "platform/dotnet/object.h"
#include "platform/dotnet/string.h"

namespace capstan::bridge {

class DirectAgent;

// The bridge's own status for what it cannot hand to an agent: the default agent
// could not be made, or an error object could not be made or read.
constexpr int32_t kBridgeFailure = -1;

#ifdef CAPSTAN_ON_MONO
// Halyard.DomainAgent and Halyard.TrelError. The first use loads Halyard by its simple
// name into the current domain (the library's); the assembly is bound once, and a
// failure (ManagedException) is not remembered. A missing class raises TypeLoadException;
// each class serves without the other.
MonoClass* agent_class();
MonoClass* error_class();
#endif

// An error object of an agent. In the library's domain always: one made in another
// domain arrives as a copy.
class TrelError : public dotnet::Object {
public:
    using Object::Object;
    int32_t GetErrorCode() const;
    dotnet::String GetErrorString() const;  // null for none
    // The error object for an exception caught around an agent call; null counts as
    // success.
    static TrelError TrelErrorFromException(dotnet::Object exception);
};

// What an agent answered: success, an error object of the library's domain, or the
// code and text of an error object of another domain, read there and copied out (no
// reference to an object of one domain is kept in another). A success is a few words:
// texts are held apart, made only for a failure.
class AgentAnswer {
public:
    AgentAnswer() = default;                         // success
    AgentAnswer(TrelError error) : error_(error) {}  // an error object of this domain, or null
    // Throws std::bad_alloc when the copy cannot be kept.
    static AgentAnswer Copied(int32_t code, bool has_text, std::u16string text);
    // An error object whose code or text could not be read; `why` says so. Never throws:
    // where memory has run out, the answer goes without its words.
    static AgentAnswer Unreadable(std::string why) noexcept;

    bool success() const { return kind_ == Kind::None && error_.is_null(); }

    // The status: the error's code, its text delivered to errMsg (error_reporting.h).
    int32_t report(VelkStrHandle* errMsg) const noexcept;

private:
    enum class Kind { None, Copied, Unreadable };
    struct Words {
        std::u16string text;  // Copied
        std::string why;      // Unreadable
    };
    Kind kind_ = Kind::None;
    TrelError error_;
    int32_t code_ = 0;
    bool has_text_ = false;
    std::unique_ptr<Words> words_;
};

// A Halyard.DomainAgent: a local object, or a proxy to one in another domain. An agent
// of a created domain may also come with the direct way to it (direct_agent.h): its
// calls then enter that domain and call the agent there; where that way cannot serve,
// they go through the proxy.
class DomainAgent : public dotnet::Object {
public:
    using Object::Object;
    DomainAgent(dotnet::ObjectRef object, DirectAgent* direct) : Object(object), direct_(direct) {}

    // A new agent in the current domain, made with its constructor.
    static DomainAgent New();

    DirectAgent* direct() const { return direct_; }
    // Whether an agent serves the call: an object, or its direct way alone (on .NET the
    // bridge calls an agent through its entries only, and needs no local of it).
    bool present() const { return !is_null() || direct_ != nullptr; }

    AgentAnswer Init(int32_t domainId) const;
    AgentAnswer CreateInstance(const void* asmName, const void* className, int32_t numParams,
                               void* paramDataArray, void* outParamArray, void* pInstance) const;
    AgentAnswer InvokeProperty(int32_t invokeType, const void* asmName, const void* className,
                               int32_t objectInt32, const void* szProp, void* pParam,
                               const void* szPropType, int32_t getProp) const;
    AgentAnswer GetSetField(int32_t invokeType, const void* asmName, const void* className,
                            int32_t objectInt32, const void* szField, void* pParam,
                            int32_t getField) const;
    AgentAnswer InvokeMethod(int32_t invokeType, const void* asmName, const void* className,
                             int32_t objectInt32, const void* szMethName, int32_t numParams,
                             const void* paramTypes, void* paramDataArray, void* outParamArray) const;
    AgentAnswer ConvertToTrelType(void* pVelkData, const void* pTD, const void* trelTypeName,
                                  void* pTrelData) const;
    AgentAnswer ConvertToVelkType(void* pTrelDataObject, void* pVelkData, const void* pTD,
                                  int32_t bFreeData, int32_t createCleanUpProc) const;
    AgentAnswer IsDownCastOK(int32_t objectInt32, const void* szAsmName, const void* szTypeName,
                             void* isOK) const;
    AgentAnswer GetMarshaledInstance(int32_t appDomainId, int32_t instance,
                                     void* pMarshaledInstance) const;
    AgentAnswer FreeInstance(int32_t instance) const;
    AgentAnswer FreeArray(const void* array) const;
    // .NET calling the host back (capstan_callbacks.h). RevokeCallbacks removes the
    // agent's handlers and revokes its delegates, waiting for their calls on other
    // threads, before its domain goes.
    AgentAnswer CreateDelegate(const void* asmName, const void* delegateType, void* fn, void* context,
                               void* pInstance) const;
    AgentAnswer AddEventHandler(int32_t invokeType, const void* asmName, const void* className,
                                int32_t objectInt32, const void* eventName, void* fn, void* context,
                                void* pCookie) const;
    AgentAnswer RemoveEventHandler(int32_t cookie) const;
    AgentAnswer RevokeCallbacks() const;

private:
    DirectAgent* direct_ = nullptr;
};

}  // namespace capstan::bridge
