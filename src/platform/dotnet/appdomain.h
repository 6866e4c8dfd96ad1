// Application domains: System.AppDomain, AppDomainSetup, ObjectHandle, and the
// delegate and event plumbing the start-up needs.
#pragma once

#include "platform/dotnet/array.h"
#include "platform/dotnet/assembly.h"
#include "platform/dotnet/member.h"
#include "platform/dotnet/object.h"
#include "platform/dotnet/string.h"
#include "platform/dotnet/type.h"

namespace capstan::dotnet {

// A native answer to a domain's AssemblyResolve event: the assembly for the requested
// display name, or null. It must not throw.
using AssemblyResolver = Assembly (*)(String requested_name) noexcept;

class AppDomainSetup : public Object {
public:
    using Object::Object;
    static AppDomainSetup New();
    void SetApplicationBase(String value);
    void SetPrivateBinPath(String value);
    void SetApplicationName(String value);
    void SetConfigurationFile(String value);
    void SetShadowCopyFiles(String value);
    void SetShadowCopyDirectories(String value);
};

class ObjectHandle : public Object {
public:
    using Object::Object;
    Object Unwrap() const;
};

class Delegate : public Object {
public:
    using Object::Object;
    static Delegate CreateDelegate(Type delegate_type, MethodInfo method);
};

// An AppDomain object: the current domain's own, or a proxy to another domain. Calls
// that may cross go through the run time's remoting.
class AppDomain : public Object {
public:
    using Object::Object;

    static AppDomain CurrentDomain();
    static AppDomain CreateDomain(String friendly_name, Object evidence, AppDomainSetup setup);
    static void Unload(AppDomain domain);

    void add_AssemblyResolve(Delegate handler) const;
    // Subscribes a handler that asks `resolver` (one resolver for the process: a later
    // one replaces it in every handler).
    void add_AssemblyResolve(AssemblyResolver resolver) const;
    ObjectHandle CreateInstanceFrom(String assembly_file, String type_name) const;
    String FriendlyName() const;
    String BaseDirectory() const;
    int32_t Id() const;
    // The domain's named data (AppDomain.SetData, GetData); reflective calls, which
    // serve in any domain and carry the call across to another one.
    void SetData(String name, Object value) const;
    Object GetData(String name) const;
};

}  // namespace capstan::dotnet
