#include "catalogue/type_info.h"

#include <cstring>
#include <utility>

#include "catalogue/failure_reason.h"
#include "platform/dotnet/assembly.h"
#include "platform/dotnet/enum.h"
#include "platform/dotnet/exception.h"
#include "platform/dotnet/marshal.h"
#include "platform/heap.h"

namespace capstan::catalogue {

using namespace capstan::dotnet;

namespace {

// Says which member of an enumeration has a value that no 32-bit record field holds.
void SayBeyondRange(Type type, Array<String> names, Handle values, int32_t i) noexcept {
    try {
        std::string value;
        const bool numbered = Enum::NumberText(Object(ArrayGetValue(values, i)), value);
        reason::Set("the enumeration " + type.FullName().ToUtf8() + " has the member " + names[i].ToUtf8() +
                    (numbered ? " = " + value : std::string()) + ", beyond the signed 32-bit range of its record");
    } catch (...) {
    }
}

// The record for a type already known to be an enumeration; `names`, when given, is
// the listing's, whose members of the same enumeration are reused. Either way the
// record is made in the same steps, each name a BSTR of its own.
VelkEnumInfo* BuildEnumInfo(Type type, ListingNames* names) {
    const ListingNames::EnumMembers* known = names ? names->Members(type) : nullptr;
    Array<String> memberNames;
    Handle values;
    int32_t count;
    if (known) {
        memberNames = known->names;
        count = static_cast<int32_t>(known->values.size());
    } else {
        memberNames = Enum::GetNames(type);
        values = Enum::GetValues(type);
        count = ArrayLength(values);
        // Names and values are paired by position; never read past the names.
        if (memberNames.Length() < count) raise("System", "InvalidOperationException", "enumeration names");
    }

    auto* info = heap::require_record<VelkEnumInfo>();
    try {
        String underlying;
        BstrSource underlyingText;
        BstrSources nameTexts;
        if (!known) {
            underlying = Enum::GetUnderlyingType(type).FullName();
            underlyingText = BstrSource(underlying);
            nameTexts = BstrSources(memberNames, count);
        }
        const BstrSource& underlyingSource = known ? known->underlyingText : underlyingText;
        const BstrSources& nameSources = known ? known->nameTexts : nameTexts;
        info->pUnderlyingType = underlyingSource.Make();
        info->numNames = count;
        // Zero-filled, so a record stopped part-way releases like a complete one.
        info->pNames = heap::require_array<BSTR>(static_cast<size_t>(count));
        info->pValues = heap::require_array<int32_t>(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            info->pNames[i] = nameSources.Make(i);
            if (known) {
                info->pValues[i] = known->values[static_cast<size_t>(i)];
                continue;
            }
            try {
                info->pValues[i] = Convert::ToInt32(ArrayGetValue(values, i));
            } catch (const ManagedException& e) {
                if (std::strcmp(e.what(), "System.OverflowException") == 0) SayBeyondRange(type, memberNames, values, i);
                throw;
            }
        }
        if (names && !known)
            names->Remember(type, memberNames, underlying, info->pValues, count, nameTexts, underlyingText);
    } catch (...) {
        // Attached to no descriptor yet, so nobody else could release it.
        FreeVelkEnumInfo(info);
        throw;
    }
    return info;
}

}  // namespace

String ListingNames::AssemblyName(Type type) {
    Assembly assembly = type.GetAssembly();
    for (const Entry& e : entries_)
        if (e.assembly && e.assembly.same(assembly)) return e.name;
    String name = assembly.FullName();
    entries_[next_] = Entry{assembly, name};
    next_ = (next_ + 1) % entries_.size();
    return name;
}

String ListingNames::QualifiedName(Type type, String fullName, String assemblyName) {
    // The run time's qualified name is the full name, ", " and the assembly's full name
    // whenever the full name exists (checked over every type that the parameters,
    // results, properties and fields of the installed assemblies use); without a full
    // name (a generic parameter, an open generic type) it is asked for.
    if (!fullName || !assemblyName) return type.AssemblyQualifiedName();
    if (!separator_) separator_ = String::FromAnsi(", ");
    return String::Concat(fullName, separator_, assemblyName);
}

const ListingNames::EnumMembers* ListingNames::Members(Type enumType) const {
    for (const EnumMembers& e : enums_)
        if (e.type && e.type.same(enumType)) return &e;
    return nullptr;
}

void ListingNames::Remember(Type enumType, Array<String> names, String underlying, const int32_t* values,
                            int32_t count, BstrSources& nameTexts, BstrSource& underlyingText) {
    EnumMembers& e = enums_[next_enum_];
    e.type = Type();  // not found while it is being replaced
    e.values.assign(values, values + count);
    e.names = names;
    e.underlying = underlying;
    e.nameTexts = std::move(nameTexts);
    e.underlyingText = std::move(underlyingText);
    e.type = enumType;
    next_enum_ = (next_enum_ + 1) % enums_.size();
}

int32_t FillTypeInfo(Type type, VelkTypeInfo* pTypeInfo) {
    ListingNames names;
    return FillTypeInfo(type, pTypeInfo, names);
}

const ListingNames::Described& ListingNames::Describe(Type type) {
    for (const Described& d : described_)
        if (d.type && d.type.same(type)) return d;
    Described& d = described_[next_described_];
    d = Described{};  // not found while it is being replaced, nor if asking fails
    Described made;
    made.fullName = type.FullName();
    made.assemblyName = AssemblyName(type);
    made.fullText = BstrSource(made.fullName);
    made.qualifiedText = BstrSource(QualifiedName(type, made.fullName, made.assemblyName));
    made.assemblyText = BstrSource(made.assemblyName);
    made.isEnum = type.IsEnum();
    made.isInterface = type.IsInterface();
    made.isArray = type.IsArray();
    if (made.isArray) {
        Type element = TypeDelegator(type).GetElementType();
        made.element = element;
        made.elementFullText = BstrSource(element.FullName());
        made.elementAssemblyText = BstrSource(AssemblyName(element));
        made.elementIsEnum = element.IsEnum();
        made.elementIsInterface = element.IsInterface();
        made.rank = type.GetArrayRank();
    }
    made.type = type;
    d = std::move(made);
    next_described_ = (next_described_ + 1) % described_.size();
    return d;
}

int32_t FillTypeInfo(Type type, VelkTypeInfo* pTypeInfo, ListingNames& names) {
    VelkTypeInfo& info = *pTypeInfo;
    info.arrayRank = 0;
    info.flags = 0;
    const ListingNames::Described& d = names.Describe(type);
    // Each string goes into the descriptor as soon as it exists: a failure later leaves
    // only strings that were made, and FreeTypeInfo releases them.
    info.pFullName = d.fullText.Make();
    info.pQualifiedName = d.qualifiedText.Make();
    info.pAsmName = d.assemblyText.Make();
    info.pEnumInfo = nullptr;
    if (d.isEnum) {
        info.flags |= VELK_TYPE_ENUM;
        info.pEnumInfo = BuildEnumInfo(type, &names);
    }
    if (d.isInterface) info.flags |= VELK_TYPE_INTERFACE;
    info.pElemFullName = nullptr;
    info.pElemAsmName = nullptr;
    if (d.isArray) {
        const Type element(d.element.get());
        info.pElemFullName = d.elementFullText.Make();
        info.pElemAsmName = d.elementAssemblyText.Make();
        if (d.elementIsEnum) {
            info.flags |= VELK_TYPE_ENUM_ARRAY;
            info.pEnumInfo = BuildEnumInfo(element, &names);
        }
        if (d.elementIsInterface) info.flags |= VELK_TYPE_INTERFACE_ARRAY;
        info.arrayRank = d.rank;
    }
    return 0;
}

VelkEnumInfo* GetEnumInfo(Type type) { return type.IsEnum() ? BuildEnumInfo(type, nullptr) : nullptr; }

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
