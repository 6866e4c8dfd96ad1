/*
 * Drives managed application domains from native code: it configures and creates them, makes
 * instances in them, exchanges data with them and unloads them. Constructors, static members and
 * the setters of a setup object go through thunks bound on first use. Instance members of a domain
 * go through invoke_virtual instead, because the receiver may be a proxy to another domain. A
 * native assembly resolver sits in one process-wide slot, so a later subscription replaces the
 * function for handlers added earlier too, and the internal call Capstan::Resolve reads that slot
 * back.
 */
#include "platform/dotnet/appdomain.h"

#include <atomic>
#include <mutex>

#include "platform/mono/call.h"
#include "platform/mono/runtime.h"

namespace capstan::dotnet {
namespace {

MonoClass* app_domain_class() {
    // The static is filled by the first call that succeeds. If corlib_class raises, C++ leaves it
    // unset, so the next call looks the class up again.
    static MonoClass* k = corlib_class("System", "AppDomain");
    return k;
}
MonoClass* setup_class() {
    static MonoClass* k = corlib_class("System", "AppDomainSetup");
    return k;
}

using Setter = Thunk<void(MonoObject*, MonoObject*)>;

void set(const Setter& setter, MonoObject* self, String value) { setter(self, value.get()); }

}  // namespace

AppDomainSetup AppDomainSetup::New() {
    static const Thunk<void(MonoObject*)> ctor(setup_class(), ".ctor()");
    // mono_object_new only allocates and runs no constructor, so the managed .ctor has to be
    // called before the object is handed out.
    MonoObject* self = mono_object_new(mono_domain_get(), setup_class());
    if (!self) raise("System", "OutOfMemoryException", "AppDomainSetup");
    ctor(self);
    return AppDomainSetup(self);
}

void AppDomainSetup::SetApplicationBase(String value) {
    static const Setter s(setup_class(), "set_ApplicationBase(string)");
    set(s, object_, value);
}
void AppDomainSetup::SetPrivateBinPath(String value) {
    static const Setter s(setup_class(), "set_PrivateBinPath(string)");
    set(s, object_, value);
}
void AppDomainSetup::SetApplicationName(String value) {
    static const Setter s(setup_class(), "set_ApplicationName(string)");
    set(s, object_, value);
}
void AppDomainSetup::SetConfigurationFile(String value) {
    static const Setter s(setup_class(), "set_ConfigurationFile(string)");
    set(s, object_, value);
}
void AppDomainSetup::SetShadowCopyFiles(String value) {
    static const Setter s(setup_class(), "set_ShadowCopyFiles(string)");
    set(s, object_, value);
}
void AppDomainSetup::SetShadowCopyDirectories(String value) {
    static const Setter s(setup_class(), "set_ShadowCopyDirectories(string)");
    set(s, object_, value);
}

Object ObjectHandle::Unwrap() const {
    static MonoClass* k = corlib_class("System.Runtime.Remoting", "ObjectHandle");
    // An ObjectHandle that came from another domain is a proxy, so Unwrap has to be dispatched on
    // the receiver instead of running through a fixed thunk.
    static MonoMethod* unwrap = find_method(k, "Unwrap", 0);
    return Object(invoke_virtual(unwrap, *this, nullptr));
}

Delegate Delegate::CreateDelegate(Type delegate_type, MethodInfo method) {
    static MonoClass* k = corlib_class("System", "Delegate");
    static const Thunk<MonoObject*(MonoObject*, MonoObject*)> create(
        k, "CreateDelegate(System.Type,System.Reflection.MethodInfo)");
    return Delegate(create(delegate_type.get(), method.get()));
}

AppDomain AppDomain::CurrentDomain() {
    static const Thunk<MonoObject*()> get(app_domain_class(), "get_CurrentDomain()");
    return AppDomain(get());
}

AppDomain AppDomain::CreateDomain(String friendly_name, Object evidence, AppDomainSetup setup) {
    static const Thunk<MonoObject*(MonoObject*, MonoObject*, MonoObject*)> create(
        app_domain_class(),
        "CreateDomain(string,System.Security.Policy.Evidence,System.AppDomainSetup)");
    return AppDomain(create(friendly_name.get(), evidence.get(), setup.get()));
}

void AppDomain::Unload(AppDomain domain) {
    static const Thunk<void(MonoObject*)> unload(app_domain_class(), "Unload(System.AppDomain)");
    unload(domain.get());
}

void AppDomain::add_AssemblyResolve(Delegate handler) const {
    static MonoMethod* add =
        find_method(app_domain_class(), "add_AssemblyResolve(System.ResolveEventHandler)");
    // For a reference type the argument slot holds the object pointer itself; only value types are
    // passed by the address of their data.
    void* args[] = {handler.get()};
    invoke_virtual(add, *this, args);
}

namespace {
std::atomic<AssemblyResolver> g_resolver{nullptr};

MonoObject* resolve_icall(MonoString* name) {
    AssemblyResolver resolver = g_resolver.load(std::memory_order_acquire);
    // Without a resolver the answer is null, which the AssemblyResolve event takes as "not
    // resolved".
    return resolver ? resolver(String(name)).get() : nullptr;
}

// The delegate for Capstan.MyResolveEventHandler; a new one for each subscription.
Delegate make_resolve_handler() {
    // Mono finds an internal call by its name when managed code needs it, so it has to be
    // registered before the handler can run. The registration is process-wide, hence once is
    // enough.
    static std::once_flag registered;
    std::call_once(registered, [] { add_internal_call("Capstan::Resolve", reinterpret_cast<const void*>(&resolve_icall)); });
    static MonoClass* const own = own_class("", "Capstan");
    static MonoMethod* const handler = find_method(own, "MyResolveEventHandler", 2);
    static MonoClass* const handler_type = corlib_class("System", "ResolveEventHandler");
    return Delegate::CreateDelegate(Type::Of(handler_type), MethodInfo::Of(handler));
}
}  // namespace

void AppDomain::add_AssemblyResolve(AssemblyResolver resolver) const {
    // The store comes before the subscription because the event can fire as soon as the handler is
    // added; in the other order that first request could be answered with null. Release pairs with
    // the acquire load in resolve_icall.
    g_resolver.store(resolver, std::memory_order_release);
    add_AssemblyResolve(make_resolve_handler());
}

ObjectHandle AppDomain::CreateInstanceFrom(String assembly_file, String type_name) const {
    static MonoMethod* create = find_method(app_domain_class(), "CreateInstanceFrom(string,string)");
    void* args[] = {assembly_file.get(), type_name.get()};
    return ObjectHandle(invoke_virtual(create, *this, args));
}

String AppDomain::FriendlyName() const {
    static MonoMethod* get = find_method(app_domain_class(), "get_FriendlyName", 0);
    return String(invoke_virtual(get, *this, nullptr));
}

String AppDomain::BaseDirectory() const {
    static MonoMethod* get = find_method(app_domain_class(), "get_BaseDirectory", 0);
    return String(invoke_virtual(get, *this, nullptr));
}

int32_t AppDomain::Id() const {
    static MonoMethod* get = find_method(app_domain_class(), "get_Id", 0);
    Handle id = invoke_virtual(get, *this, nullptr);
    // mono_object_unbox only gives the address behind the object header and checks no type, so a
    // result of another class would be read as a wrong number. A boxed Int32 of 3 passes and gives
    // 3; null or another class raises.
    if (id.is_null() || id.klass() != mono_get_int32_class())
        raise("System", "InvalidCastException", "AppDomain.Id answered no Int32");
    return *static_cast<int32_t*>(mono_object_unbox(id.get()));
}

void AppDomain::SetData(String name, Object value) const {
    static MonoMethod* set = find_method(app_domain_class(), "SetData(string,object)");
    void* args[] = {name.get(), value.get()};
    invoke_virtual(set, *this, args);
}

Object AppDomain::GetData(String name) const {
    static MonoMethod* get = find_method(app_domain_class(), "GetData(string)");
    void* args[] = {name.get()};
    return Object(invoke_virtual(get, *this, args));
}

}  // namespace capstan::dotnet
