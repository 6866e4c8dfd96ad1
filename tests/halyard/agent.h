// Driving a domain agent the way the library does: its operations invoked through the
// run time with integers and addresses of native buffers, and its error objects read
// back. Every call opens its own thread scope, so any thread may use an Agent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capstan_halyard.h"
#include "platform/dotnet/appdomain.h"
#include "platform/dotnet/gc_handle.h"

namespace agenttest {

using ::HalyardValue;

enum Kind : int32_t {
    kEmpty = 0,
    kInt32 = 1,
    kDouble = 2,
    kBoolean = 3,
    kString = 4,
    kObject = 5,
    kInt64 = 6,
    kArray = 7
};

HalyardValue Empty();
HalyardValue I32(int32_t v);
HalyardValue F64(double v);
HalyardValue Bool(bool v);
HalyardValue Str(const char* text);
HalyardValue Obj(int32_t handle);
HalyardValue I64(int64_t v);
HalyardValue Arr(const HalyardArray* array);

// What an operation returned: ok for a null error object.
struct Outcome {
    bool ok = true;
    int32_t code = 0;
    bool has_text = false;
    std::string text;
};
std::ostream& operator<<(std::ostream& os, const Outcome& o);

// Error codes of the agent.
enum Code : int32_t {
    kUnexpected = 1,
    kBadArgument = 2,
    kAssemblyNotLoaded = 3,
    kTypeNotFound = 4,
    kMemberNotFound = 5,
    kNoMatchingOverload = 6,
    kConversionFailed = 7,
    kInvalidHandle = 8,
    kTargetThrew = 9,
    kAccessDenied = 10,
    kUnknownDomain = 11,
    kNotMarshalable = 12,
    kDomainUnloaded = 13,
    kOutOfMemory = 14,
};

// The build's lib directory made the library's resource directory, once; then the
// assembly Halyard as the library's domain resolves it.
void prepare_runtime();
MonoImage* halyard_image();

// The fixture assembly's path, as tests pass it in asmName.
const char* target_asm();

class Agent {
public:
    Agent() = default;
    // A new agent in the library's own domain, made with its constructor.
    static Agent MakeLocal();
    // A new agent made inside `domain` from the agent's file; a proxy here.
    static Agent MakeIn(capstan::dotnet::AppDomain domain);

    capstan::dotnet::Handle object() const { return self_.target(); }

    Outcome Init(int32_t domainId) const;
    Outcome CreateInstance(const char* asmName, const char* className, std::vector<HalyardValue> params,
                           HalyardValue* out, int32_t* pInstance) const;
    Outcome CreateInstanceRaw(const char* asmName, const char* className, int32_t numParams,
                              const HalyardValue* params, HalyardValue* out, int32_t* pInstance) const;
    Outcome InvokeProperty(int32_t invokeType, const char* asmName, const char* className, int32_t object,
                           const char* prop, HalyardValue* param, const char* propType, int32_t get) const;
    Outcome GetSetField(int32_t invokeType, const char* asmName, const char* className, int32_t object,
                        const char* field, HalyardValue* param, int32_t get) const;
    Outcome InvokeMethodRaw(int32_t invokeType, const char* asmName, const char* className, int32_t object,
                            const char* name, int32_t numParams, const char* const* types,
                            const HalyardValue* params, HalyardValue* out) const;
    Outcome ConvertToTrelType(const void* velkData, const int16_t* td, const char* typeName,
                              int32_t* pTrelData) const;
    Outcome ConvertToVelkType(int32_t* pTrelDataObject, void* velkData, const int16_t* td, int32_t freeData,
                              int32_t cleanUp = 0) const;
    Outcome IsDownCastOK(int32_t object, const char* asmName, const char* typeName, int32_t* isOK) const;
    Outcome GetMarshaledInstance(int32_t appDomainId, int32_t instance, int32_t* pMarshaled) const;
    Outcome FreeInstance(int32_t instance) const;
    Outcome FreeArray(const void* array) const;
    int32_t LiveHandles() const;
    // Array blocks written and not yet given back.
    int32_t LiveArrays() const;
    // Method calls the agent made through a compiled invoker.
    int64_t CompiledCalls() const;

    // Conveniences over the operations, for the common shapes of call.

    // A static (class given) or instance (object given) method with parameter type
    // names; `out` receives 1 + params.size() values when not null.
    Outcome Static(const char* className, const char* name, std::vector<const char*> types,
                   std::vector<HalyardValue> params, std::vector<HalyardValue>* out) const;
    Outcome Call(int32_t object, const char* name, std::vector<const char*> types,
                 std::vector<HalyardValue> params, std::vector<HalyardValue>* out) const;
    // A new object of a fixture class; 0 when that fails (the test then fails too).
    int32_t New(const char* className, std::vector<HalyardValue> params = {}) const;
    // Instance field and property access on a handle.
    HalyardValue Field(int32_t object, const char* name) const;
    Outcome SetField(int32_t object, const char* name, HalyardValue v) const;
    // A value object's text, through the agent's conversion (ConvertToVelkType).
    std::string Text(int32_t object) const;
    // An object's ToString(), through InvokeMethod.
    std::string Show(int32_t object) const;
    int32_t Int(int32_t object) const;
    double Double(int32_t object) const;
    // A String result's text; frees it.
    static std::string Take(HalyardValue& v);

private:
    Outcome invoke(const char* op, int params, void** args) const;
    capstan::dotnet::GcHandle self_;
    bool remote_ = false;
};

// The agent of the library's domain that the tests share: the first one made there, so
// the one that answers for domain id 0. Never destroyed.
const Agent& LocalAgent();

constexpr const char* kTarget = "Capstan.Fixtures.BridgeTarget";
constexpr const char* kDerived = "Capstan.Fixtures.DerivedTarget";

}  // namespace agenttest
