/*
 * Reads managed reflection objects by calling their getters through thunks cached in
 * function-local statics. Single-value accessors wrap one getter each, and the ReadListed
 * functions and ParameterInfo::At combine them to gather what a listing needs of one member or
 * parameter into output arguments. The class helpers at the top resolve each reflection class on
 * first use and supply it to those thunks.
 */
#include "platform/dotnet/member.h"

#include "platform/mono/call.h"

namespace capstan::dotnet {
namespace {

MonoClass* reflection_class(const char* name) { return corlib_class("System.Reflection", name); }

MonoClass* member_info() {
    static MonoClass* k = reflection_class("MemberInfo");
    return k;
}
MonoClass* method_base() {
    static MonoClass* k = reflection_class("MethodBase");
    return k;
}
MonoClass* method_info() {
    static MonoClass* k = reflection_class("MethodInfo");
    return k;
}
MonoClass* parameter_info() {
    static MonoClass* k = reflection_class("ParameterInfo");
    return k;
}
MonoClass* property_info() {
    static MonoClass* k = reflection_class("PropertyInfo");
    return k;
}
MonoClass* field_info() {
    static MonoClass* k = reflection_class("FieldInfo");
    return k;
}

using RefGetter = VirtualThunk<MonoObject*()>;
using BoolGetter = VirtualThunk<MonoBoolean()>;
using IntGetter = VirtualThunk<int32_t()>;

}  // namespace

// MemberInfo
String MemberInfo::Name() const {
    // The getter is abstract on MemberInfo, so it has to be dispatched on the class of the actual
    // object, which is passed as the thunk's first argument.
    static const RefGetter get(member_info(), "get_Name");
    return String(get(object_));
}
Type MemberInfo::DeclaringType() const {
    static const RefGetter get(member_info(), "get_DeclaringType");
    return Type(get(object_));
}
// The type through which the member was obtained. It differs from DeclaringType for an inherited
// member, and the ReadListed functions rely on that difference.
Type MemberInfo::ReflectedType() const {
    static const RefGetter get(member_info(), "get_ReflectedType");
    return Type(get(object_));
}

// MethodBase
bool MethodBase::IsPublic() const {
    static const BoolGetter get(method_base(), "get_IsPublic");
    return get(object_) != 0;
}
bool MethodBase::IsConstructor() const {
    static const BoolGetter get(method_base(), "get_IsConstructor");
    return get(object_) != 0;
}
bool MethodBase::IsSpecialName() const {
    static const BoolGetter get(method_base(), "get_IsSpecialName");
    return get(object_) != 0;
}
bool MethodBase::IsAbstract() const {
    static const BoolGetter get(method_base(), "get_IsAbstract");
    return get(object_) != 0;
}
bool MethodBase::IsStatic() const {
    static const BoolGetter get(method_base(), "get_IsStatic");
    return get(object_) != 0;
}
Array<ParameterInfo> MethodBase::GetParameters() const {
    static const RefGetter get(method_base(), "GetParameters");
    return Array<ParameterInfo>(get(object_));
}

// MethodInfo
MethodInfo MethodInfo::Of(MonoMethod* method) {
    // The method's own class is passed as the reflected class, so DeclaringType and ReflectedType
    // agree on the result and ReadListed gives it no declaring name. The object is created for the
    // current domain.
    return MethodInfo(reinterpret_cast<MonoObject*>(
        mono_method_get_object(mono_domain_get(), method, mono_method_get_class(method))));
}
Type MethodInfo::ReturnType() const {
    static const RefGetter get(method_info(), "get_ReturnType");
    return Type(get(object_));
}

// What a listing reads of a method and of a parameter, call by call here
MethodBase MethodBase::At(Array<MethodBase> methods, int32_t i) { return methods[i]; }

// Returns the parameter count. With method false, only the parameters are read and the other three
// outputs keep their default values.
int32_t MethodBase::ReadListed(bool method, String& name, String& declaringName, Type& returnType,
                               Array<ParameterInfo>& parameters) const {
    // Cleared first so that variables reused from an earlier member do not carry its values over.
    name = String();
    declaringName = String();
    returnType = Type();
    if (method) {
        name = Name();
        Type declaring = DeclaringType();
        // Only an inherited method gets a declaring name. If class B inherits ToString from
        // Object, the declaring type is Object and the reflected type is B, so declaringName
        // becomes "Object"; if B overrides it, both are B and the name stays default.
        if (!declaring.Equals(ReflectedType())) declaringName = declaring.Name();
        // A return type exists on MethodInfo but not on MethodBase, so the same object is
        // rewrapped. This is why method must be false for a constructor.
        returnType = MethodInfo(object_).ReturnType();
    }
    parameters = GetParameters();
    return parameters.Length();
}

// Reads the name and type along with the element, and returns the element so that the caller can
// still ask for flags such as IsOptional.
ParameterInfo ParameterInfo::At(Array<ParameterInfo> parameters, int32_t i, String& name, Type& type) {
    ParameterInfo parameter = parameters[i];
    name = parameter.Name();
    type = parameter.ParameterType();
    return parameter;
}

// ParameterInfo
String ParameterInfo::Name() const {
    static const RefGetter get(parameter_info(), "get_Name");
    return String(get(object_));
}
Type ParameterInfo::ParameterType() const {
    static const RefGetter get(parameter_info(), "get_ParameterType");
    return Type(get(object_));
}
bool ParameterInfo::IsIn() const {
    static const BoolGetter get(parameter_info(), "get_IsIn");
    return get(object_) != 0;
}
// Reports the Out metadata flag, which C# sets for an out parameter. A ref parameter also has a
// by-reference type but does not get this flag from the keyword.
bool ParameterInfo::IsOut() const {
    static const BoolGetter get(parameter_info(), "get_IsOut");
    return get(object_) != 0;
}
bool ParameterInfo::IsLcid() const {
    static const BoolGetter get(parameter_info(), "get_IsLcid");
    return get(object_) != 0;
}
bool ParameterInfo::IsOptional() const {
    static const BoolGetter get(parameter_info(), "get_IsOptional");
    return get(object_) != 0;
}

// PropertyInfo
Array<ParameterInfo> PropertyInfo::GetIndexParameters() const {
    // Gives an empty array for an ordinary property; ReadListed uses the length to recognise
    // indexers.
    static const RefGetter get(property_info(), "GetIndexParameters");
    return Array<ParameterInfo>(get(object_));
}
// With no argument passed, this is the form that finds a public getter only, so a property whose
// getter is private yields a null object even though CanRead is true.
MethodInfo PropertyInfo::GetGetMethod() const {
    static const RefGetter get(property_info(), "GetGetMethod");
    return MethodInfo(get(object_));
}
MethodInfo PropertyInfo::GetSetMethod() const {
    static const RefGetter get(property_info(), "GetSetMethod");
    return MethodInfo(get(object_));
}
Array<MethodInfo> PropertyInfo::GetAccessors() const {
    // The form without arguments, which returns public accessors only.
    static const RefGetter get(property_info(), "GetAccessors");
    return Array<MethodInfo>(get(object_));
}
Type PropertyInfo::PropertyType() const {
    static const RefGetter get(property_info(), "get_PropertyType");
    return Type(get(object_));
}
bool PropertyInfo::CanRead() const {
    static const BoolGetter get(property_info(), "get_CanRead");
    return get(object_) != 0;
}
bool PropertyInfo::CanWrite() const {
    static const BoolGetter get(property_info(), "get_CanWrite");
    return get(object_) != 0;
}
Object PropertyInfo::Attributes() const {
    static const IntGetter get(property_info(), "get_Attributes");
    static MonoClass* k = reflection_class("PropertyAttributes");
    // The getter yields a bare integer. Boxing it as the enum type lets ToString give flag names
    // instead of a number: 0 prints as "None".
    return Object::BoxInt32(k, get(object_));
}

// FieldInfo
bool FieldInfo::IsPublic() const {
    static const BoolGetter get(field_info(), "get_IsPublic");
    return get(object_) != 0;
}
bool FieldInfo::IsInitOnly() const {
    static const BoolGetter get(field_info(), "get_IsInitOnly");
    return get(object_) != 0;
}
bool FieldInfo::IsStatic() const {
    static const BoolGetter get(field_info(), "get_IsStatic");
    return get(object_) != 0;
}
Type FieldInfo::FieldType() const {
    static const RefGetter get(field_info(), "get_FieldType");
    return Type(get(object_));
}
Object FieldInfo::Attributes() const {
    static const IntGetter get(field_info(), "get_Attributes");
    static MonoClass* k = reflection_class("FieldAttributes");
    // Boxed as the enum for the same reason as in PropertyInfo::Attributes.
    return Object::BoxInt32(k, get(object_));
}

// What a property listing reads of a member, call by call here
bool PropertyInfo::ReadListed(Array<PropertyInfo> properties, int32_t i, bool withAttributes, ListedMember& parts) {
    PropertyInfo property = properties[i];
    // Indexers are left out of the listing. The return comes before parts is written, so after
    // false it still holds whatever it held before.
    if (property.GetIndexParameters().Length() != 0) return false;
    Array<MethodInfo> accessors = property.GetAccessors();
    parts.isStatic = false;
    // A property has no static flag of its own, so it is taken from the accessors: one static
    // accessor settles it, and an empty array leaves false.
    for (int32_t a = 0, n = accessors.Length(); a < n; ++a)
        if (accessors[a].IsStatic()) {
            parts.isStatic = true;
            break;
        }
    parts.name = property.Name();
    parts.type = property.PropertyType();
    // These two tell whether an accessor exists, whatever its visibility: a property with a public
    // getter and a private setter gives true for both.
    parts.canRead = property.CanRead();
    parts.canWrite = property.CanWrite();
    // Init-only applies to fields, but it is set here so that a reused parts keeps no value from a
    // field.
    parts.isInitOnly = false;
    Type declaring = property.DeclaringType();
    parts.declaringName = String();
    if (!declaring.Equals(property.ReflectedType())) parts.declaringName = declaring.Name();
    // The attribute text costs further managed calls, so it is fetched only on request.
    parts.attributes = withAttributes ? property.Attributes().ToString() : String();
    return true;
}

bool FieldInfo::ReadListed(Array<FieldInfo> fields, int32_t i, bool withAttributes, ListedMember& parts) {
    FieldInfo field = fields[i];
    // Non-public fields are skipped before parts is touched, as indexers are in the property
    // version.
    if (!field.IsPublic()) return false;
    parts.name = field.Name();
    parts.type = field.FieldType();
    parts.canRead = true;
    parts.canWrite = !field.IsInitOnly();
    // The two flags are opposites: a readonly field gives canWrite false and isInitOnly true.
    parts.isInitOnly = !parts.canWrite;
    parts.isStatic = field.IsStatic();
    Type declaring = field.DeclaringType();
    parts.declaringName = String();
    // Same rule as for properties: the name is filled in only when the field was inherited.
    if (!declaring.Equals(field.ReflectedType())) parts.declaringName = declaring.Name();
    parts.attributes = withAttributes ? field.Attributes().ToString() : String();
    return true;
}

}  // namespace capstan::dotnet
