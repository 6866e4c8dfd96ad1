// The facade's operations on CoreCLR: most facade methods are one call of one of two
// entries, Entry.Ref (an object result, as a local) or Entry.Int (an int result), with an
// operation number, the receiver and an argument. The numbers are the order here, and
// managed/Facade.cs lists the same names in the same order (a test compares them).
#pragma once

#include <cstdint>

#define CAPSTAN_CORECLR_REF_OPS(X) \
    X(TypeName) \
    X(TypeFullName) \
    X(TypeNamespace) \
    X(TypeAssemblyQualifiedName) \
    X(TypeAssembly) \
    X(TypeBaseType) \
    X(TypeGetElementType) \
    X(TypeGetConstructors) \
    X(TypeGetMethods) \
    X(TypeGetProperties) \
    X(TypeGetFields) \
    X(TypeDelegatorNew) \
    X(MemberName) \
    X(MemberDeclaringType) \
    X(MemberReflectedType) \
    X(MethodGetParameters) \
    X(MethodReturnType) \
    X(ParameterName) \
    X(ParameterType) \
    X(PropertyGetIndexParameters) \
    X(PropertyGetGetMethod) \
    X(PropertyGetSetMethod) \
    X(PropertyGetAccessors) \
    X(PropertyType) \
    X(PropertyAttributes) \
    X(FieldType) \
    X(FieldAttributes) \
    X(ObjectToString) \
    X(ObjectGetType) \
    X(AssemblyLoadFrom) \
    X(AssemblyLoadName) \
    X(AssemblyLoad) \
    X(AssemblyLoadWithPartialName) \
    X(AssemblyFullName) \
    X(AssemblyGetType) \
    X(AssemblyGetTypes) \
    X(AssemblyGetExportedTypes) \
    X(AssemblyGetTypesAndForwarded) \
    X(AssemblyNameNew) \
    X(EnumGetNames) \
    X(EnumGetValues) \
    X(EnumGetUnderlyingType) \
    X(ArrayGetValue) \
    X(ArrayElement) \
    X(ArrayListNew) \
    X(CompareInfoCurrent) \
    X(CompareInfoName) \
    X(CompareInfoSortKeyData) \
    X(StringConcat) \
    X(StringJoin) \
    X(AppDomainCurrent) \
    X(DirectoryGetDirectories) \
    X(DirectoryGetCurrentDirectory) \
    X(EnumNumberText)

#define CAPSTAN_CORECLR_INT_OPS(X) \
    X(TypeLoaded) \
    X(TypeFlags) \
    X(TypeGetArrayRank) \
    X(TypeEquals) \
    X(MethodFlags) \
    X(ParameterFlags) \
    X(PropertyCanRead) \
    X(PropertyCanWrite) \
    X(FieldIsPublic) \
    X(FieldIsInitOnly) \
    X(FieldIsStatic) \
    X(ObjectEquals) \
    X(Same) \
    X(AssemblyIsDynamic) \
    X(AssemblyNameSetName) \
    X(AssemblyNameSetCodeBase) \
    X(ConvertToInt32) \
    X(ArrayLength) \
    X(ArrayListAdd) \
    X(ArrayListIndexOf) \
    X(StringCompareTo) \
    X(DirectoryExists) \
    X(FileExists)

// Operations that read several things of one member in one call (Entry.Parts): their
// locals and numbers go into the caller's array, an int is the result.
#define CAPSTAN_CORECLR_PARTS_OPS(X) \
    X(MethodAt) \
    X(MethodListed) \
    X(ParameterAt) \
    X(PropertyAt) \
    X(FieldAt)

namespace capstan::coreclr {

#define CAPSTAN_CORECLR_OP(name) name,
enum class RefOp : int32_t { CAPSTAN_CORECLR_REF_OPS(CAPSTAN_CORECLR_OP) Count };
enum class IntOp : int32_t { CAPSTAN_CORECLR_INT_OPS(CAPSTAN_CORECLR_OP) Count };
enum class PartsOp : int32_t { CAPSTAN_CORECLR_PARTS_OPS(CAPSTAN_CORECLR_OP) Count };
#undef CAPSTAN_CORECLR_OP

// The bits of TypeFlags, MethodFlags and ParameterFlags: what a walk reads of one
// member in a row, in one call.
enum TypeFlag : int32_t { kTypeIsEnum = 1, kTypeIsInterface = 2, kTypeIsArray = 4 };
enum MethodFlag : int32_t {
    kMethodIsPublic = 1,
    kMethodIsConstructor = 2,
    kMethodIsSpecialName = 4,
    kMethodIsAbstract = 8,
    kMethodIsStatic = 16,
};
enum ParameterFlag : int32_t { kParameterIsIn = 1, kParameterIsOut = 2, kParameterIsLcid = 4, kParameterIsOptional = 8 };

}  // namespace capstan::coreclr
