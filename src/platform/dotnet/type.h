// System.Type and System.Reflection.TypeDelegator.
#pragma once

#include <cstdint>

#include "platform/dotnet/array.h"
#include "platform/dotnet/object.h"
#include "platform/dotnet/string.h"

namespace capstan::dotnet {

class Assembly;
class ConstructorInfo;
class FieldInfo;
class MethodInfo;
class PropertyInfo;

class Type : public Object {
public:
    using Object::Object;

#ifdef CAPSTAN_ON_MONO
    // The reflection object of a run-time class.
    static Type Of(MonoClass* klass);
    MonoClass* Class() const;  // the run-time class this Type reflects
#endif
    // False for a class the run time could not load (its base class lies in a missing
    // assembly). After the first failed load, reflection hands such a type out again,
    // with no base type and with members that raise.
    bool Loaded() const;

    String Name() const;
    String FullName() const;
    String Namespace() const;
    String AssemblyQualifiedName() const;
    Assembly GetAssembly() const;  // Type.Assembly
    Type BaseType() const;

    bool IsEnum() const;
    bool IsInterface() const;
    bool IsArray() const;
    int32_t GetArrayRank() const;
    Type GetElementType() const;

    Array<ConstructorInfo> GetConstructors() const;
    Array<MethodInfo> GetMethods() const;
    Array<PropertyInfo> GetProperties() const;
    Array<FieldInfo> GetFields() const;

    bool Equals(Type other) const;  // Type.Equals(Type)

#ifndef CAPSTAN_ON_MONO
    // A type has one local while it is in the frame: the same type, the same local.
    using Object::same;
    bool same(const Type& other) const { return object_ == other.object_; }

private:
    // IsEnum, IsInterface and IsArray, read together on first use: one call into the
    // run time instead of three.
    int32_t flags() const;
    mutable int32_t flags_ = -1;
#endif
};

class TypeDelegator : public Type {
public:
    using Type::Type;
    explicit TypeDelegator(Type delegating_type);  // new TypeDelegator(type)
};

}  // namespace capstan::dotnet
