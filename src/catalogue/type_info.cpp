#include "catalogue/type_info.h"

#include "platform/dotnet/assembly.h"
#include "platform/dotnet/enum.h"
#include "platform/dotnet/exception.h"
#include "platform/dotnet/marshal.h"
#include "platform/heap.h"

namespace capstan::catalogue {

using namespace capstan::dotnet;

namespace {

// The record for a type already known to be an enumeration.
VelkEnumInfo* BuildEnumInfo(Type type) {
    Array<String> names = Enum::GetNames(type);
    Handle values = Enum::GetValues(type);
    int32_t count = ArrayLength(values);
    // Names and values are paired by position; never read past the names.
    if (names.Length() < count) raise("System", "InvalidOperationException", "enumeration names");

    auto* info = heap::require_record<VelkEnumInfo>();
    try {
        info->pUnderlyingType = Marshal::StringToBSTR(Enum::GetUnderlyingType(type).FullName());
        info->numNames = count;
        // Zero-filled, so a record stopped part-way releases like a complete one.
        info->pNames = heap::require_array<BSTR>(static_cast<size_t>(count));
        info->pValues = heap::require_array<int32_t>(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            info->pNames[i] = Marshal::StringToBSTR(names[i]);
            info->pValues[i] = Convert::ToInt32(ArrayGetValue(values, i));
        }
    } catch (...) {
        // Attached to no descriptor yet, so nobody else could release it.
        FreeVelkEnumInfo(info);
        throw;
    }
    return info;
}

}  // namespace

int32_t FillTypeInfo(Type type, VelkTypeInfo* pTypeInfo) {
    VelkTypeInfo& info = *pTypeInfo;
    info.arrayRank = 0;
    info.flags = 0;
    // Each string goes into the descriptor as soon as it exists: a failure later leaves
    // only strings that were made, and FreeTypeInfo releases them.
    info.pFullName = Marshal::StringToBSTR(type.FullName());
    info.pQualifiedName = Marshal::StringToBSTR(type.AssemblyQualifiedName());
    info.pAsmName = Marshal::StringToBSTR(type.GetAssembly().FullName());
    info.pEnumInfo = nullptr;
    if (type.IsEnum()) {
        info.flags |= VELK_TYPE_ENUM;
        info.pEnumInfo = BuildEnumInfo(type);
    }
    if (type.IsInterface()) info.flags |= VELK_TYPE_INTERFACE;
    info.pElemFullName = nullptr;
    info.pElemAsmName = nullptr;
    if (type.IsArray()) {
        Type element = TypeDelegator(type).GetElementType();
        info.pElemFullName = Marshal::StringToBSTR(element.FullName());
        info.pElemAsmName = Marshal::StringToBSTR(element.GetAssembly().FullName());
        if (element.IsEnum()) {
            info.flags |= VELK_TYPE_ENUM_ARRAY;
            info.pEnumInfo = BuildEnumInfo(element);
        }
        if (element.IsInterface()) info.flags |= VELK_TYPE_INTERFACE_ARRAY;
        info.arrayRank = type.GetArrayRank();
    }
    return 0;
}

VelkEnumInfo* GetEnumInfo(Type type) { return type.IsEnum() ? BuildEnumInfo(type) : nullptr; }

int32_t FreeTypeInfo(VelkTypeInfo* pTypeInfo) {
    if (!pTypeInfo) return 0;
    Marshal::FreeBSTR(pTypeInfo->pAsmName);
    Marshal::FreeBSTR(pTypeInfo->pFullName);
    Marshal::FreeBSTR(pTypeInfo->pQualifiedName);
    if (pTypeInfo->pElemAsmName) Marshal::FreeBSTR(pTypeInfo->pElemAsmName);
    if (pTypeInfo->pElemFullName) Marshal::FreeBSTR(pTypeInfo->pElemFullName);
    if (pTypeInfo->pEnumInfo) FreeVelkEnumInfo(pTypeInfo->pEnumInfo);
    return 0;
}

int32_t FreeVelkEnumInfo(VelkEnumInfo* pEnumInfo) {
    if (!pEnumInfo) return 1;
    // pNames is null only in a record whose building stopped before it was allocated.
    if (pEnumInfo->pNames)
        for (int32_t i = 0; i < pEnumInfo->numNames; ++i) Marshal::FreeBSTR(pEnumInfo->pNames[i]);
    Marshal::FreeBSTR(pEnumInfo->pUnderlyingType);
    heap::release(pEnumInfo->pNames);
    heap::release(pEnumInfo->pValues);
    heap::release(pEnumInfo);
    return 0;
}

}  // namespace capstan::catalogue
