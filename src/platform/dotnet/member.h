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

#ifndef CAPSTAN_ON_MONO
private:
    // The four flags, read together on first use.
    int32_t flags() const;
    mutable int32_t flags_ = -1;
#endif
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
};

class FieldInfo : public MemberInfo {
public:
    using MemberInfo::MemberInfo;
    bool IsPublic() const;
    bool IsInitOnly() const;
    bool IsStatic() const;
    Type FieldType() const;
    Object Attributes() const;  // boxed FieldAttributes
};

}  // namespace capstan::dotnet
