/*
 * Builds a native list of a class's properties and fields for the host, and releases it again. The
 * filling function runs one index over both kinds, reads each member in one call, may echo its
 * attribute text to standard output, and appends a finished record. A failure part-way does not
 * discard the work: the header goes to the caller with the entries appended so far, to be released
 * through the free function. A lookup that throws sets the caller's pointer to null, while an
 * absent class gives an empty header.
 */
#include "catalogue/property_catalogue.h"

#include <strings.h>

#include <cstdlib>

#include "catalogue/assembly_loader.h"
#include "catalogue/failure_reason.h"
#include "catalogue/type_info.h"
#include "platform/dotnet/io.h"
#include "platform/dotnet/marshal.h"
#include "platform/dotnet/member.h"
#include "platform/heap.h"

namespace capstan::catalogue {

using namespace capstan::dotnet;

namespace {

void ReleaseProp(VelkPropInfo* prop) {
    Marshal::FreeBSTR(prop->pName);
    FreeTypeInfo(&prop->typeInfo);
    if (prop->pDeclTypeName) Marshal::FreeBSTR(prop->pDeclTypeName);
    heap::release(prop);
}

// The listing writes each member's attribute text to standard output. A host whose
// standard output carries data of its own turns that off with the environment variable
// CAPSTAN_ATTRIBUTE_OUTPUT set to "off" (or "0", "no", "false"), read on the first
// listing and kept for the rest of the process.
bool attribute_texts_written() {
    // The lambda runs once, at the first call, even if threads arrive together, so changing the
    // variable later has no effect. Case is ignored: OFF works like off, while a value such as
    // "yes" leaves the output on.
    static const bool written = [] {
        const char* setting = std::getenv("CAPSTAN_ATTRIBUTE_OUTPUT");
        if (!setting) return true;
        for (const char* off : {"off", "0", "no", "false"})
            if (strcasecmp(setting, off) == 0) return false;
        return true;
    }();
    return written;
}

}  // namespace

int32_t GetPropertiesInClass(Type type, VelkPropList* pPropList) noexcept {
    VelkPropInfo* prop = nullptr;  // being built, not yet appended
    String current;                // the member being described, for a failure's reason
    Array<PropertyInfo> properties;
    Array<FieldInfo> fields;
    int32_t numProperties = 0;
    int32_t currentIndex = -1;  // the candidate being read, named by a failure in the read
    try {
        properties = type.GetProperties();
        fields = type.GetFields();
        ListingNames names;
        numProperties = properties.Length();
        const int32_t numCandidates = numProperties + fields.Length();
        pPropList->numProps = 0;
        // Room for every candidate; those not listed leave unused slots at the end, beyond
        // numProps.
        pPropList->ppPropArray =
            heap::require_array<VelkPropInfo*>(static_cast<size_t>(numCandidates));

        const bool withAttributes = attribute_texts_written();
        // One running index: every property first, then every field.
        for (int32_t i = 0; i < numCandidates; ++i) {
            ListedMember parts;
            currentIndex = i;
            // Forgotten before each read, so that a failure in the read is not put down to the
            // member before.
            current = String();
            // With 3 properties and 2 fields, i = 3 reads fields[0] and i = 4 reads fields[1].
            const bool listed = i < numProperties
                                    ? PropertyInfo::ReadListed(properties, i, withAttributes, parts)
                                    : FieldInfo::ReadListed(fields, i - numProperties, withAttributes, parts);
            if (!listed) continue;
            current = parts.name;
            const String& name = parts.name;
            const String& declaringName = parts.declaringName;
            // A property takes its access bits from what the read reported; a field is marked
            // readable in each case, carries VELK_PROP_FIELD, and goes without the writable bit
            // when it is init-only.
            const int32_t flags = i < numProperties ? (parts.canRead ? VELK_PROP_READABLE : 0) |
                                                          (parts.canWrite ? VELK_PROP_WRITABLE : 0) |
                                                          (parts.isStatic ? VELK_PROP_STATIC : 0)
                                                    : VELK_PROP_READABLE | (parts.isInitOnly ? 0 : VELK_PROP_WRITABLE) |
                                                          VELK_PROP_FIELD | (parts.isStatic ? VELK_PROP_STATIC : 0);
            // Written before the record is made, so a member that fails further on has already had
            // its text printed.
            if (withAttributes) Console::Write(parts.attributes);

            prop = heap::require_record<VelkPropInfo>();
            prop->flags = flags;
            prop->pName = Marshal::StringToBSTR(name);
            FillTypeInfo(parts.type, &prop->typeInfo, names);
            prop->pDeclTypeName = declaringName ? Marshal::StringToBSTR(declaringName) : nullptr;

            pPropList->ppPropArray[pPropList->numProps] = prop;
            // The list owns the record now; the catch block would otherwise release an entry the
            // caller still gets.
            prop = nullptr;
            ++pPropList->numProps;
        }
        return kOk;
    } catch (...) {
        // No name yet means the read itself failed, so the name is fetched alone, by the same
        // split of the index. If GetProperties or GetFields failed, the index is still -1 and the
        // text names only the class.
        if (!current && currentIndex >= 0) {
            try {
                current = currentIndex < numProperties ? properties[currentIndex].Name()
                                                       : fields[currentIndex - numProperties].Name();
            } catch (...) {
            }
        }
        try {
            const std::string context =
                "the member " + type.FullName().ToUtf8() + (current ? "." + current.ToUtf8() : "") + " cannot be described";
            reason::WrapCurrent(context.c_str(), nullptr, nullptr);
        } catch (...) {
            reason::WrapCurrent("a member cannot be described", nullptr, nullptr);
        }
        if (prop) ReleaseProp(prop);
        return kFailed;
    }
}

namespace {

int32_t ListProps(const VelkAssemblyInfo& asmInfo, const char* className, VelkPropList** ppPropList) {
    if (!ppPropList) return kFailed;
    Assembly assembly;
    int32_t status = LoadAnAssembly(asmInfo.pAssemblyName, asmInfo.pAssemblyPath, assembly);
    if (status != kOk) return status;
    Type type;
    try {
        type = GetTypeFromAssemblyByName(assembly, String::FromAnsi(className));
    } catch (...) {
        reason::WrapCurrent("the class '", className, "' could not be looked up");
        *ppPropList = nullptr;
        return kPropertyClassLookupFailed;
    }
    *ppPropList = static_cast<VelkPropList*>(heap::allocate_zeroed(sizeof(VelkPropList)));
    // Exhaustion shows here as a null result, not as an exception, so it is tested and given its
    // reason by hand.
    if (!*ppPropList) {
        reason::Set("the native heap was exhausted");
        return kFailed;
    }
    if (!type) {  // the empty header is the caller's to release
        reason::SetJoined("no class named '", className, "' in the assembly");
        return kFailed;
    }
    // After a failure the header keeps the entries appended before it: handed over too.
    return GetPropertiesInClass(type, *ppPropList);
}

}  // namespace

int32_t TrelListPropsInClass(const VelkAssemblyInfo& asmInfo, const char* className,
                             VelkPropList** ppPropList) {
    reason::Clear();
    return reason::Settle(ListProps(asmInfo, className, ppPropList), "the properties could not be listed");
}

int32_t TrelFreeVelkPropList(VelkPropList* pPropList) noexcept {
    // Null counts as a failure here, while the method list's release function takes it as success.
    if (!pPropList) return kFailed;
    if (pPropList->numProps > 0 && !pPropList->ppPropArray) return kFailed;
    for (int32_t i = 0; i < pPropList->numProps; ++i) {
        VelkPropInfo* prop = pPropList->ppPropArray[i];
        if (!prop) return kFailed;
        ReleaseProp(prop);
    }
    heap::release(pPropList->ppPropArray);
    heap::release(pPropList);
    return kOk;
}

}  // namespace capstan::catalogue
