/*
 * Drives a Halyard.DomainAgent object through the Mono run time and turns what it returns into
 * Outcome values for tests. An operation packs its arguments into a void* array, with native
 * addresses wrapped in Ptr, and passes it to Agent::invoke. That finds the managed method by name
 * and parameter count, calls it on the object held in self_, and lets read_error decode the
 * returned error object. Making an agent loads the Halyard image first, which also starts the run
 * time; later calls rely on that. The helpers near the end build on the raw operations and free
 * the native text they receive.
 */
#include "agent.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>
#include <stdexcept>

#include "capstan.h"
#include "paths.h"
#include "platform/dotnet/assembly.h"
#include "platform/mono/call.h"
#include "platform/dotnet/thread_scope.h"

namespace agenttest {

using namespace capstan::dotnet;

// The payload is zeroed as well as the kind, because tests compare u.i32 even for slots that are
// expected to be Empty.
HalyardValue Empty() { return HalyardValue{kEmpty, 0, {0}}; }
HalyardValue I32(int32_t v) {
    HalyardValue h{kInt32, 0, {0}};
    h.u.i32 = v;
    return h;
}
HalyardValue F64(double v) {
    HalyardValue h{kDouble, 0, {0}};
    h.u.f64 = v;
    return h;
}
HalyardValue Bool(bool v) {
    HalyardValue h{kBoolean, 0, {0}};
    // A Boolean travels in the i32 member as exactly 1 or 0, so readers look at u.i32.
    h.u.i32 = v ? 1 : 0;
    return h;
}
// Only the pointer is stored, so the text must outlive the value. A null pointer still gives
// kString, which the agent tells apart from Empty() when it picks a constructor.
HalyardValue Str(const char* text) {
    HalyardValue h{kString, 0, {0}};
    h.u.text = text;
    return h;
}
// The number is an agent handle such as New returns; tests pass 0 to mean a null reference.
HalyardValue Obj(int32_t handle) {
    HalyardValue h{kObject, 0, {0}};
    h.u.i32 = handle;
    return h;
}

HalyardValue I64(int64_t v) {
    HalyardValue h{kInt64, 0, {0}};
    h.u.i64 = v;
    return h;
}
// Borrows the array block just as Str borrows its text: nothing is copied or freed here.
HalyardValue Arr(const HalyardArray* array) {
    HalyardValue h{kArray, 0, {0}};
    h.u.array = array;
    return h;
}

// Prints for instance "error 9: boom", or only "error 9" when no text came with the code.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    if (o.ok) return os << "ok";
    os << "error " << o.code;
    if (o.has_text) os << ": " << o.text;
    return os;
}

// When InitCapstan fails the lambda throws, call_once leaves the flag unset, and the next caller
// tries again instead of going on without a run time.
void prepare_runtime() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::string lib = testpaths::build() + "/lib";
        if (InitCapstan(lib.c_str()) != 1) throw std::runtime_error("InitCapstan failed");
    });
}

// The run time has to be up before the initialiser opens its ThreadScope, so prepare_runtime comes
// first. A throw inside the initialiser leaves the static unset, and the next call repeats the
// load.
MonoImage* halyard_image() {
    prepare_runtime();
    static MonoImage* image = [] {
        ThreadScope scope;
        Assembly halyard = Assembly::Load(String::FromAnsi("Halyard"));
        if (!halyard) throw std::runtime_error("Halyard not loaded");
        return halyard.Image();
    }();
    return image;
}

// The string is static so that the returned pointer stays valid in test tables that keep it.
const char* target_asm() {
    static const std::string path = testpaths::fixture("BridgeTarget.dll");
    return path.c_str();
}

namespace {

MonoClass* agent_class() {
    static MonoClass* k = mono_class_from_name(halyard_image(), "Halyard", "DomainAgent");
    return k;
}

MonoClass* error_class() {
    static MonoClass* k = mono_class_from_name(halyard_image(), "Halyard", "TrelError");
    return k;
}

// A null error object means success and gives the default Outcome. Otherwise two getters are
// called on the error; their lookups are static and so are first done at the first failure. It
// relies on the ThreadScope that Agent::invoke has open.
Outcome read_error(Handle error) {
    Outcome o;
    if (!error) return o;
    static MonoMethod* code = find_method(error_class(), "GetErrorCode", 0);
    static MonoMethod* text = find_method(error_class(), "GetErrorString", 0);
    o.ok = false;
    // The code comes back as a boxed Int32. Unboxing yields the address of the number inside the
    // box, and it is copied at once.
    o.code = *static_cast<int32_t*>(mono_object_unbox(invoke(code, error.get(), nullptr).get()));
    String s(invoke(text, error.get(), nullptr));
    o.has_text = !s.is_null();
    if (o.has_text) o.text = s.ToUtf8();
    return o;
}

// Addresses travel as IntPtr, which the run time takes by reference like any value.
struct Ptr {
    // Dropping const lets input and output addresses share one form. The Ptr must stay alive until
    // the call returns, because the argument array holds the address of its value member.
    explicit Ptr(const void* p) : value(const_cast<void*>(p)) {}
    void* value;
};

}  // namespace

// agent_class() runs before the ThreadScope because on first use it starts the run time.
// mono_object_new only allocates, so the constructor is run as a separate step. The GcHandle then
// keeps the object alive after this function returns.
Agent Agent::MakeLocal() {
    MonoClass* k = agent_class();
    ThreadScope scope;
    MonoObject* made = mono_object_new(mono_domain_get(), k);
    if (!made) throw std::runtime_error("no agent");
    mono_runtime_object_init(made);  // the agent's constructor catches its own failures
    Agent a;
    a.self_ = GcHandle(Handle(made));
    return a;
}

Agent Agent::MakeIn(AppDomain domain) {
    // Called for its side effect: it makes sure the run time is started and the class is resolved
    // before the scope opens.
    agent_class();
    ThreadScope scope;
    std::string path = testpaths::build() + "/lib/halyard.dll";
    Object made = domain.CreateInstanceFrom(String::FromAnsi(path.c_str()),
                                            String::FromAnsi("Halyard.DomainAgent"))
                      .Unwrap();
    Agent a;
    a.self_ = GcHandle(made);
    a.remote_ = true;
    return a;
}

// params must equal the number of entries in args, since it selects the managed method and args is
// read by that method's signature. self_ may hold a proxy made by MakeIn, and the call is
// dispatched through invoke_virtual in both cases.
Outcome Agent::invoke(const char* op, int params, void** args) const {
    ThreadScope scope;
    MonoMethod* m = find_method(agent_class(), op, params);
    return read_error(invoke_virtual(m, self_.target(), args));
}

Outcome Agent::Init(int32_t domainId) const {
    void* args[] = {&domainId};
    return invoke("Init", 1, args);
}

Outcome Agent::CreateInstanceRaw(const char* asmName, const char* className, int32_t numParams,
                                 const HalyardValue* params, HalyardValue* out, int32_t* pInstance) const {
    Ptr a(asmName), c(className), p(params), o(out), i(pInstance);
    // The order must follow the managed method's parameters. Integers give their own address,
    // while pointers give the address of a Ptr member, so all these locals must live until invoke
    // returns.
    void* args[] = {&a.value, &c.value, &numParams, &p.value, &o.value, &i.value};
    return invoke("CreateInstance", 6, args);
}

// An empty vector is sent as a count of 0 with a null pointer. params is a by-value copy, so its
// data stays valid for the whole call.
Outcome Agent::CreateInstance(const char* asmName, const char* className, std::vector<HalyardValue> params,
                              HalyardValue* out, int32_t* pInstance) const {
    return CreateInstanceRaw(asmName, className, static_cast<int32_t>(params.size()),
                             params.empty() ? nullptr : params.data(), out, pInstance);
}

Outcome Agent::InvokeProperty(int32_t invokeType, const char* asmName, const char* className, int32_t object,
                              const char* prop, HalyardValue* param, const char* propType, int32_t get) const {
    Ptr a(asmName), c(className), n(prop), p(param), t(propType);
    void* args[] = {&invokeType, &a.value, &c.value, &object, &n.value, &p.value, &t.value, &get};
    return invoke("InvokeProperty", 8, args);
}

Outcome Agent::GetSetField(int32_t invokeType, const char* asmName, const char* className, int32_t object,
                           const char* field, HalyardValue* param, int32_t get) const {
    Ptr a(asmName), c(className), n(field), p(param);
    void* args[] = {&invokeType, &a.value, &c.value, &object, &n.value, &p.value, &get};
    return invoke("GetSetField", 7, args);
}

// invokeType is 1 for a static member of a named class and 0 for an instance member of a handle. A
// non-null out needs numParams + 1 slots: the result in slot 0 and parameter i in slot i + 1.
Outcome Agent::InvokeMethodRaw(int32_t invokeType, const char* asmName, const char* className, int32_t object,
                               const char* name, int32_t numParams, const char* const* types,
                               const HalyardValue* params, HalyardValue* out) const {
    Ptr a(asmName), c(className), n(name), t(types), p(params), o(out);
    void* args[] = {&invokeType, &a.value, &c.value, &object, &n.value, &numParams, &t.value, &p.value, &o.value};
    return invoke("InvokeMethod", 9, args);
}

Outcome Agent::ConvertToTrelType(const void* velkData, const int16_t* td, const char* typeName,
                                 int32_t* pTrelData) const {
    Ptr v(velkData), t(td), n(typeName), d(pTrelData);
    void* args[] = {&v.value, &t.value, &n.value, &d.value};
    return invoke("ConvertToTrelType", 4, args);
}

Outcome Agent::ConvertToVelkType(int32_t* pTrelDataObject, void* velkData, const int16_t* td, int32_t freeData,
                                 int32_t cleanUp) const {
    Ptr o(pTrelDataObject), v(velkData), t(td);
    void* args[] = {&o.value, &v.value, &t.value, &freeData, &cleanUp};
    return invoke("ConvertToVelkType", 5, args);
}

Outcome Agent::IsDownCastOK(int32_t object, const char* asmName, const char* typeName, int32_t* isOK) const {
    Ptr a(asmName), n(typeName), r(isOK);
    void* args[] = {&object, &a.value, &n.value, &r.value};
    return invoke("IsDownCastOK", 4, args);
}

Outcome Agent::GetMarshaledInstance(int32_t appDomainId, int32_t instance, int32_t* pMarshaled) const {
    Ptr m(pMarshaled);
    void* args[] = {&appDomainId, &instance, &m.value};
    return invoke("GetMarshaledInstance", 3, args);
}

Outcome Agent::FreeInstance(int32_t instance) const {
    void* args[] = {&instance};
    return invoke("FreeInstance", 1, args);
}

Outcome Agent::FreeArray(const void* array) const {
    Ptr a(array);
    void* args[] = {&a.value};
    return invoke("FreeArray", 1, args);
}

// The managed method returns a boxed number and no error object, so it cannot go through
// Agent::invoke, which would treat the result as an error.
int32_t Agent::LiveArrays() const {
    ThreadScope scope;
    static MonoMethod* m = find_method(agent_class(), "LiveArrays", 0);
    return *static_cast<int32_t*>(mono_object_unbox(invoke_virtual(m, self_.target(), nullptr).get()));
}

int32_t Agent::LiveHandles() const {
    ThreadScope scope;
    static MonoMethod* m = find_method(agent_class(), "LiveHandles", 0);
    return *static_cast<int32_t*>(mono_object_unbox(invoke_virtual(m, self_.target(), nullptr).get()));
}

int64_t Agent::CompiledCalls() const {
    ThreadScope scope;
    static MonoMethod* m = find_method(agent_class(), "CompiledCalls", 0);
    // The box holds a 64-bit number here, unlike the two counters above, and the cast has to match
    // that width.
    return *static_cast<int64_t*>(mono_object_unbox(invoke_virtual(m, self_.target(), nullptr).get()));
}

Outcome Agent::Static(const char* className, const char* name, std::vector<const char*> types,
                      std::vector<HalyardValue> params, std::vector<HalyardValue>* out) const {
    // Two parameters give three slots. assign also overwrites what an earlier call left in the
    // vector without freeing it, so take any text out before reusing it.
    if (out) out->assign(params.size() + 1, Empty());
    return InvokeMethodRaw(1, target_asm(), className, 0, name, static_cast<int32_t>(params.size()),
                           types.empty() ? nullptr : types.data(), params.empty() ? nullptr : params.data(),
                           out ? out->data() : nullptr);
}

Outcome Agent::Call(int32_t object, const char* name, std::vector<const char*> types,
                    std::vector<HalyardValue> params, std::vector<HalyardValue>* out) const {
    if (out) out->assign(params.size() + 1, Empty());
    // With null assembly and class names the agent looks the method up on the object's own class.
    return InvokeMethodRaw(0, nullptr, nullptr, object, name, static_cast<int32_t>(params.size()),
                           types.empty() ? nullptr : types.data(), params.empty() ? nullptr : params.data(),
                           out ? out->data() : nullptr);
}

int32_t Agent::New(const char* className, std::vector<HalyardValue> params) const {
    int32_t handle = 0;
    Outcome o = CreateInstance(target_asm(), className, std::move(params), nullptr, &handle);
    return o.ok ? handle : 0;
}

HalyardValue Agent::Field(int32_t object, const char* name) const {
    HalyardValue v = Empty();
    // No Kind has the value -1, and the Outcome of the get is dropped, so this start value
    // separates a get that wrote nothing from a null field, which reads as kEmpty.
    v.kind = -1;
    GetSetField(0, nullptr, nullptr, object, name, &v, 1);
    return v;
}

Outcome Agent::SetField(int32_t object, const char* name, HalyardValue v) const {
    return GetSetField(0, nullptr, nullptr, object, name, &v, 0);
}

std::string Agent::Text(int32_t object) const {
    const int16_t td[] = {kString};
    char* text = nullptr;
    // The agent stores a text pointer in `text`, and this method must free it after copying. On
    // failure the code is returned in angle brackets, for example 8 for an invalid handle.
    Outcome o = ConvertToVelkType(&object, &text, td, 0);
    if (!o.ok) return "<" + std::to_string(o.code) + ">";
    std::string s = text ? text : "<null>";
    std::free(text);
    return s;
}

std::string Agent::Show(int32_t object) const {
    std::vector<HalyardValue> out;
    Outcome o = Call(object, "ToString", {}, {}, &out);
    if (!o.ok) return "<" + std::to_string(o.code) + ">";
    return Take(out[0]);
}

int32_t Agent::Int(int32_t object) const {
    const int16_t td[] = {kInt32};
    // The Outcome is dropped, so a conversion that writes nothing shows up in a test as -99999.
    int32_t value = -99999;
    ConvertToVelkType(&object, &value, td, 0);
    return value;
}

double Agent::Double(int32_t object) const {
    const int16_t td[] = {kDouble};
    double value = -99999;
    ConvertToVelkType(&object, &value, td, 0);
    return value;
}

const Agent& LocalAgent() {
    // Held by pointer, so no destructor runs for it at process exit, when the run time may already
    // be gone.
    static const Agent* agent = new Agent(Agent::MakeLocal());
    return *agent;
}

// The pointer is cleared after the free, so a second Take on the same value returns the null
// marker and does not free twice. A value of another kind is left alone and described by its
// number, which makes a failed comparison readable.
std::string Agent::Take(HalyardValue& v) {
    if (v.kind != kString) return "<kind " + std::to_string(v.kind) + ">";
    std::string s = v.u.text ? v.u.text : "<null>";
    std::free(const_cast<char*>(v.u.text));
    v.u.text = nullptr;
    return s;
}

}  // namespace agenttest
