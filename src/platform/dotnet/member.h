// Reflected members: System.Reflection.MemberInfo and its kinds.
#pragma once

#include <cstdint>

#include "platform/dotnet/array.h"
#include "platform/dotnet/object.h"
#include "platform/dotnet/string.h"
#include "platform/dotnet/type.h"

namespace capstan::dotnet {

class ParameterInfo;

class MemberInfo : public Object {
public:
    using Object::Object;
    String Name() const;
    Type DeclaringType() const;
    Type ReflectedType() const;
};

class MethodBase : public MemberInfo {
public:
    using MemberInfo::MemberInfo;
    bool IsPublic() const;
    bool IsConstructor() const;
    bool IsSpecialName() const;
    bool IsAbstract() const;
    bool IsStatic() const;
    Array<ParameterInfo> GetParameters() const;

    // Element i of `methods`; on CoreCLR its flags come with it, in one call.
    static MethodBase At(Array<MethodBase> methods, int32_t i);
    // What a listing reads of a method it lists (`method` true): its name, the name of
    // the type that declares it when that is not the type it was asked of (else null),
    // its return type; then, of a constructor too, its parameters. Returns their number.
    // On CoreCLR one call, reading them in the same order.
    int32_t ReadListed(bool method, String& name, String& declaringName, Type& returnType,
                       Array<ParameterInfo>& parameters) const;

#ifndef CAPSTAN_ON_MONO
private:
    // The five flags, read together on first use.
    int32_t flags() const;
    mutable int32_t flags_ = -1;
#endif
};

class MethodInfo : public MethodBase {
public:
    using MethodBase::MethodBase;
#ifdef CAPSTAN_ON_MONO
    static MethodInfo Of(MonoMethod* method);  // the reflection object of a run-time method
#endif
    Type ReturnType() const;
};

class ConstructorInfo : public MethodBase {
public:
    using MethodBase::MethodBase;
};

class ParameterInfo : public Object {
public:
    using Object::Object;
    String Name() const;
    Type ParameterType() const;
    bool IsIn() const;
    bool IsOut() const;
    bool IsLcid() const;
    bool IsOptional() const;

    // Element i of `parameters` with its name and type; on CoreCLR its flags come with
    // them, in one call.
    static ParameterInfo At(Array<ParameterInfo> parameters, int32_t i, String& name, Type& type);

#ifndef CAPSTAN_ON_MONO
private:
    // The four flags, read together on first use.
    int32_t flags() const;
    mutable int32_t flags_ = -1;
#endif
};

// What a property listing reads of one property or field (ReadListed below): its name
// and type, its kind, the name of the type that declares it when that is not the type it
// was asked of (else null), and its attributes' text when asked for (else null).
struct ListedMember {
    String name;
    Type type;
    String declaringName;
    String attributes;
    bool canRead = false, canWrite = false, isStatic = false, isInitOnly = false;
};

class PropertyInfo : public MemberInfo {
public:
    using MemberInfo::MemberInfo;
    Array<ParameterInfo> GetIndexParameters() const;
    MethodInfo GetGetMethod() const;  // public accessor only; null when none
    MethodInfo GetSetMethod() const;
    Array<MethodInfo> GetAccessors() const;
    Type PropertyType() const;
    bool CanRead() const;
    bool CanWrite() const;
    Object Attributes() const;  // boxed PropertyAttributes

    // Property i of `properties` as a listing reads it: false for an indexed property,
    // with nothing more read; else `parts` filled (isStatic: an accessor is static). On
    // CoreCLR one call, reading them in the same order.
    static bool ReadListed(Array<PropertyInfo> properties, int32_t i, bool withAttributes, ListedMember& parts);
};

class FieldInfo : public MemberInfo {
public:
    using MemberInfo::MemberInfo;
    bool IsPublic() const;
    bool IsInitOnly() const;
    bool IsStatic() const;
    Type FieldType() const;
    Object Attributes() const;  // boxed FieldAttributes

    // Field i of `fields` as a listing reads it: false for a field that is not public,
    // with nothing more read; else `parts` filled (canRead, canWrite always). On CoreCLR
    // one call, reading them in the same order.
    static bool ReadListed(Array<FieldInfo> fields, int32_t i, bool withAttributes, ListedMember& parts);
};

}  // namespace capstan::dotnet
