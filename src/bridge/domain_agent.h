// The domain agent as the library sees it: the classes Halyard.DomainAgent and
// Halyard.TrelError of the assembly named Halyard, bound in the library's own domain.
//
// Any assembly with that simple name and these classes can serve: the library asks
// for it by name, and the resolution handler of start-up answers from the resource
// directory. Every operation takes 32-bit integers for values and native-sized
// integers for addresses, and answers with an error object or null.
#pragma once

#include <cstdint>

#include "platform/dotnet/object.h"
#include "platform/dotnet/string.h"

namespace capstan::bridge {

// The bridge's own status for what it cannot hand to an agent: the default agent
// could not be made, or an error object could not be made or read.
constexpr int32_t kBridgeFailure = -1;

// Halyard.DomainAgent and Halyard.TrelError. The first use loads Halyard by its simple
// name into the current domain (the library's); the assembly is bound once, and a
// failure (ManagedException) is not remembered. A missing class raises TypeLoadException;
// each class serves without the other.
MonoClass* agent_class();
MonoClass* error_class();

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

// A Halyard.DomainAgent: a local object, or a proxy to one in another domain (every
// call goes through the run time's dispatch, which carries it across).
class DomainAgent : public dotnet::Object {
public:
    using Object::Object;

    // A new agent in the current domain, made with its constructor.
    static DomainAgent New();

    TrelError Init(int32_t domainId) const;
    TrelError CreateInstance(const void* asmName, const void* className, int32_t numParams,
                             void* paramDataArray, void* outParamArray, void* pInstance) const;
    TrelError InvokeProperty(int32_t invokeType, const void* asmName, const void* className,
                             int32_t objectInt32, const void* szProp, void* pParam,
                             const void* szPropType, int32_t getProp) const;
    TrelError GetSetField(int32_t invokeType, const void* asmName, const void* className,
                          int32_t objectInt32, const void* szField, void* pParam,
                          int32_t getField) const;
    TrelError InvokeMethod(int32_t invokeType, const void* asmName, const void* className,
                           int32_t objectInt32, const void* szMethName, int32_t numParams,
                           const void* paramTypes, void* paramDataArray, void* outParamArray) const;
    TrelError ConvertToTrelType(void* pVelkData, const void* pTD, const void* trelTypeName,
                                void* pTrelData) const;
    TrelError ConvertToVelkType(void* pTrelDataObject, void* pVelkData, const void* pTD,
                                int32_t bFreeData, int32_t createCleanUpProc) const;
    TrelError IsDownCastOK(int32_t objectInt32, const void* szAsmName, const void* szTypeName,
                           void* isOK) const;
    TrelError GetMarshaledInstance(int32_t appDomainId, int32_t instance,
                                   void* pMarshaledInstance) const;
    TrelError FreeInstance(int32_t instance) const;
    TrelError FreeArray(const void* array) const;
};

}  // namespace capstan::bridge
