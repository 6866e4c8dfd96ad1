/*
 * Reduces what the C exports report about an assembly to one order-dependent checksum. The walk
 * first hashes the whole namespace listing, then goes through it again and passes each class's
 * full name to the helpers, which query the exports and add to the same running sum. Nested
 * records are hashed in a Checksum of their own and folded into their parent's. Reordering, adding
 * or dropping a field changes the result, so the C# baseline must change with it.
 */
#include "catalogue_walk.h"

#include <stdexcept>
#include <string>

#include "capstan.h"
#include "checksum.h"
#include "common/utf16.h"

namespace bench {
namespace {

// A BSTR as the 8-bit text (UTF-8 here) that the exports take.
std::string utf8(const BSTR b) { return capstan_common::Utf16ToUtf8(b, capstan_common::BstrUnits(b)); }

// Adds one type's description. A type without enum information adds nothing after its rank; an
// enum adds one fold, 8 bytes whatever its number of members.
void descriptor(Checksum& sum, const VelkTypeInfo& t) {
    sum.text(t.pFullName);
    sum.text(t.pAsmName);
    sum.text(t.pQualifiedName);
    sum.text(t.pElemFullName);
    sum.text(t.pElemAsmName);
    sum.number(t.flags);
    sum.number(t.arrayRank);
    if (const VelkEnumInfo* e = t.pEnumInfo) {
        Checksum members;
        members.text(e->pUnderlyingType);
        members.number(e->numNames);
        for (int32_t i = 0; i < e->numNames; ++i) {
            members.text(e->pNames[i]);
            members.number(e->pValues[i]);
        }
        sum.fold(members);
    }
}

void class_information(Checksum& sum, const VelkAssemblyInfo& info, const char* name) {
    // Zeroed so that the flags and base list read below are defined even if the call fails without
    // filling them in. Its status is hashed rather than thrown, so a failure shows up as a
    // different sum.
    VelkClassInfo ci{};
    sum.number(TrelGetClassInfo(info, name, &ci));
    sum.number(ci.flags);
    if (const VelkBaseClassList* list = ci.pBaseClassList) {
        sum.number(list->numBaseClasses);
        for (int32_t i = 0; i < list->numBaseClasses; ++i) {
            const VelkBaseClassInfo* base = list->ppBaseClassArray[i];
            sum.text(base->pName);
            sum.text(base->pFullName);
            sum.text(base->pAsmName);
        }
    }
    TrelFreeVelkClassInfo(&ci);
}

// The flag picks the listing: false passes 0 for constructors, true passes 1 for methods.
void methods(Checksum& sum, const VelkAssemblyInfo& info, const char* name, bool methods) {
    VelkMethList* list = nullptr;
    sum.number(TrelListMethodsInClass(info, name, &list, methods ? 1 : 0));
    // With no list only the status counts, whereas an empty list still folds the untouched start
    // value of `entries`.
    if (!list) return;
    Checksum entries;
    for (int32_t i = 0; i < list->numMethods; ++i) {
        const VelkMethodInfo& m = *list->ppMethodArray[i];
        Checksum entry, params;
        for (int32_t j = 0; j < m.numParams; ++j) {
            const VelkParamInfo& p = *m.ppParamArray[j];
            params.number(p.flags);
            params.text(p.pName);
            descriptor(params, p.typeInfo);
        }
        entry.number(m.flags);
        entry.number(m.numParams);
        entry.number(m.numOptParams);
        entry.text(m.pReserved);
        entry.text(m.pName);
        entry.text(m.pDeclTypeName);
        // Folded after the method's own fields, though computed before them; the baseline has to
        // keep this order.
        entry.fold(params);
        entries.fold(entry);
    }
    sum.fold(entries);
    TrelFreeVelkMethList(list);
}

void properties(Checksum& sum, const VelkAssemblyInfo& info, const char* name) {
    VelkPropList* list = nullptr;
    sum.number(TrelListPropsInClass(info, name, &list));
    if (!list) return;
    Checksum entries;
    for (int32_t i = 0; i < list->numProps; ++i) {
        const VelkPropInfo& p = *list->ppPropArray[i];
        Checksum entry;
        entry.number(p.flags);
        entry.text(p.pName);
        descriptor(entry, p.typeInfo);
        entry.text(p.pDeclTypeName);
        entries.fold(entry);
    }
    sum.fold(entries);
    TrelFreeVelkPropList(list);
}

}  // namespace

WalkResult catalogue_walk(const char* name, const char* path) {
    VelkAssemblyInfo info{name, path, 0, nullptr};
    int32_t status = TrelListClassesInAssembly(&info, nullptr);
    if (status != 0) throw std::runtime_error("namespace listing failed with status " + std::to_string(status));

    Checksum sum;
    WalkResult result;
    sum.number(info.numNameSpaces);
    for (int32_t i = 0; i < info.numNameSpaces; ++i) {
        const VelkNamespaceInfo& ns = *info.ppNameSpaceArray[i];
        sum.text(ns.pNameSpaceName);
        sum.number(ns.numClasses);
        for (int32_t k = 0; k < ns.numClasses; ++k) {
            sum.text(ns.pClassNames[k]);
            sum.number(ns.pClassFlags[k]);
        }
    }
    for (int32_t i = 0; i < info.numNameSpaces; ++i) {
        const VelkNamespaceInfo& ns = *info.ppNameSpaceArray[i];
        // The listing marks classes outside a namespace with the text "NULL", not a null pointer:
        // "System" and "String" give "System.String", while "NULL" and "Foo" give just "Foo".
        const std::string space = utf8(ns.pNameSpaceName);
        for (int32_t k = 0; k < ns.numClasses; ++k) {
            // How a host names a class it found in the listing.
            const std::string cls = space == "NULL" ? utf8(ns.pClassNames[k]) : space + "." + utf8(ns.pClassNames[k]);
            class_information(sum, info, cls.c_str());
            methods(sum, info, cls.c_str(), false);
            methods(sum, info, cls.c_str(), true);
            properties(sum, info, cls.c_str());
            ++result.types;
        }
    }
    // Freed last, because `ns` in both loops refers into this array.
    TrelFreeNamespaceArray(info.ppNameSpaceArray, info.numNameSpaces);
    result.checksum = sum.value;
    return result;
}

}  // namespace bench
