/*
 * Answers questions about a managed System.Type, mostly by calling its property getters and
 * parameterless methods through thunks kept in function statics. The thunks are looked up on the
 * base classes and dispatched virtually, since the object at hand is an instance of some derived
 * class. Of() and Class() are the bridge between the embedding API's MonoClass and the reflection
 * object. Loaded() builds on Class(), and the TypeDelegator constructor makes a new managed object
 * around an existing Type.
 */
#include "platform/dotnet/type.h"

#include "platform/dotnet/assembly.h"
#include "platform/mono/call.h"
#include "platform/dotnet/member.h"

namespace capstan::dotnet {
namespace {

MonoClass* type_class() {
    static MonoClass* k = corlib_class("System", "Type");
    return k;
}

// Name is declared by MemberInfo and inherited by Type, so its getter is looked up here.
MonoClass* member_info_class() {
    static MonoClass* k = corlib_class("System.Reflection", "MemberInfo");
    return k;
}

template <class R>
using Getter = VirtualThunk<R()>;

}  // namespace

// The reflection object is made in the thread's current domain, so that domain must be the
// intended one before the call.
Type Type::Of(MonoClass* klass) {
    return Type(reinterpret_cast<MonoObject*>(
        mono_type_get_object(mono_domain_get(), mono_class_get_type(klass))));
}

// Gives null for a null Type and also when the object carries no MonoType, so callers test the
// result.
MonoClass* Type::Class() const {
    if (is_null()) return nullptr;
    MonoType* t = mono_reflection_type_get_type(as<MonoReflectionType>());
    return t ? mono_class_from_mono_type(t) : nullptr;
}

// More than a query: mono_class_init sets the class up if that has not been done yet, and reports
// false when it cannot be.
bool Type::Loaded() const {
    MonoClass* k = Class();
    return k && mono_class_init(k);
}

String Type::Name() const {
    static const Getter<MonoObject*> get(member_info_class(), "get_Name");
    return String(get(object_));
}

String Type::FullName() const {
    static const Getter<MonoObject*> get(type_class(), "get_FullName");
    return String(get(object_));
}

String Type::Namespace() const {
    static const Getter<MonoObject*> get(type_class(), "get_Namespace");
    return String(get(object_));
}

String Type::AssemblyQualifiedName() const {
    static const Getter<MonoObject*> get(type_class(), "get_AssemblyQualifiedName");
    return String(get(object_));
}

Assembly Type::GetAssembly() const {
    static const Getter<MonoObject*> get(type_class(), "get_Assembly");
    return Assembly(get(object_));
}

// The result is a null Type for System.Object and for interfaces, which ends a walk up the
// hierarchy.
Type Type::BaseType() const {
    static const Getter<MonoObject*> get(type_class(), "get_BaseType");
    return Type(get(object_));
}

bool Type::IsEnum() const {
    static const Getter<MonoBoolean> get(type_class(), "get_IsEnum");
    return get(object_) != 0;
}

bool Type::IsInterface() const {
    static const Getter<MonoBoolean> get(type_class(), "get_IsInterface");
    return get(object_) != 0;
}

bool Type::IsArray() const {
    static const Getter<MonoBoolean> get(type_class(), "get_IsArray");
    return get(object_) != 0;
}

// .NET throws for a type that is not an array, so ask IsArray() first. For int[,] the rank is 2.
int32_t Type::GetArrayRank() const {
    static const Getter<int32_t> get(type_class(), "GetArrayRank");
    return get(object_);
}

// Null unless the type is an array, pointer or by-reference type; int[][] gives int[], one level
// at a time.
Type Type::GetElementType() const {
    static const Getter<MonoObject*> get(type_class(), "GetElementType");
    return Type(get(object_));
}

// No BindingFlags are passed, so .NET's default applies: public instance constructors, without the
// type initializer.
Array<ConstructorInfo> Type::GetConstructors() const {
    static const Getter<MonoObject*> get(type_class(), "GetConstructors");
    return Array<ConstructorInfo>(get(object_));
}

// With the default flags this covers public methods, both instance and static, inherited instance
// ones included.
Array<MethodInfo> Type::GetMethods() const {
    static const Getter<MonoObject*> get(type_class(), "GetMethods");
    return Array<MethodInfo>(get(object_));
}

Array<PropertyInfo> Type::GetProperties() const {
    static const Getter<MonoObject*> get(type_class(), "GetProperties");
    return Array<PropertyInfo>(get(object_));
}

Array<FieldInfo> Type::GetFields() const {
    static const Getter<MonoObject*> get(type_class(), "GetFields");
    return Array<FieldInfo>(get(object_));
}

// Type has an Equals(object) overload too, so the method is picked by its full signature rather
// than by name.
bool Type::Equals(Type other) const {
    static const VirtualThunk<MonoBoolean(MonoObject*)> equals(
        find_method(type_class(), "Equals(System.Type)"));
    return equals(object_, other.get()) != 0;
}

TypeDelegator::TypeDelegator(Type delegating_type) {
    static MonoClass* k = corlib_class("System.Reflection", "TypeDelegator");
    static const Thunk<void(MonoObject*, MonoObject*)> ctor(k, ".ctor(System.Type)");
    // mono_object_new only allocates; the constructor has to be run on the object separately, and
    // object_ is set once that has returned.
    MonoObject* self = mono_object_new(mono_domain_get(), k);
    if (!self) raise("System", "OutOfMemoryException", "TypeDelegator");
    ctor(self, delegating_type.get());
    object_ = self;
}

}  // namespace capstan::dotnet
