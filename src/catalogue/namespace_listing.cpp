#include "catalogue/namespace_listing.h"

#include <algorithm>
#include <new>
#include <utility>

#include "catalogue/assembly_loader.h"
#include "catalogue/failure_reason.h"
#include "platform/dotnet/exception.h"
#include "platform/dotnet/marshal.h"
#include "platform/dotnet/member.h"
#include "platform/dotnet/type.h"
#include "platform/heap.h"

namespace capstan::catalogue {

using namespace capstan::dotnet;

int32_t MyClassInfo::CompareTo(const MyClassInfo& other) const {
    return Name().CompareTo(other.Name());
}

NSpaceInfo::NSpaceInfo(String name, MyClassInfo pClassInfo) : pNameSpace(name) {
    pList.push_back(std::move(pClassInfo));
}

int32_t NSpaceInfo::CompareTo(const NSpaceInfo& other) const {
    return Name().CompareTo(other.Name());
}

namespace {

// The first group whose name compares equal to `text`, or groups.size(). The text is
// compared with each name as a group made of it would compare itself (probe on the left).
size_t IndexOf(const std::vector<NSpaceInfo>& groups, String text) {
    for (size_t i = 0; i < groups.size(); ++i)
        if (text.CompareTo(groups[i].Name()) == 0) return i;
    return groups.size();
}

// Everything read from the run time, before anything is written for the host.
std::vector<NSpaceInfo> Collect(Assembly pAsm) {
    std::vector<NSpaceInfo> groups;
    Array<Type> types = pAsm.GetExportedTypes();
    String global;  // "NULL", made on first need
    for (int32_t i = 0, n = types.Length(); i < n; ++i) {
        Type type = types[i];
        String text = type.Namespace();
        // No namespace reads as null; an empty one (possible in metadata) is the same.
        if (text.is_null() || text.Length() == 0) {
            if (!global) global = String::FromAnsi("NULL");
            text = global;
        }
        size_t group = IndexOf(groups, text);
        int32_t flag = type.GetConstructors().Length() > 0 ? 1 : 0;
        MyClassInfo info(type.Name(), flag);
        if (group == groups.size())
            groups.emplace_back(text, std::move(info));
        else
            groups[group].Append(std::move(info));
    }
    return groups;
}

// Releases one namespace record; copes with a record still being built (arrays not yet
// allocated, or names not yet made), so that a failure half-way leaks nothing.
void FreeEntry(VelkNamespaceInfo* entry) noexcept {
    if (!entry) return;
    Marshal::FreeBSTR(entry->pNameSpaceName);
    if (entry->pClassNames)
        for (int32_t k = 0; k < entry->numClasses; ++k) Marshal::FreeBSTR(entry->pClassNames[k]);
    heap::release(entry->pClassNames);
    heap::release(entry->pClassFlags);
    heap::release(entry);
}

// Owns a record until it is complete and handed on.
class EntryGuard {
public:
    explicit EntryGuard(VelkNamespaceInfo* entry) : entry_(entry) {}
    EntryGuard(const EntryGuard&) = delete;
    EntryGuard& operator=(const EntryGuard&) = delete;
    ~EntryGuard() { FreeEntry(entry_); }
    VelkNamespaceInfo* operator->() const { return entry_; }
    VelkNamespaceInfo* release() { return std::exchange(entry_, nullptr); }

private:
    VelkNamespaceInfo* entry_;
};

template <class T>
void SortByName(std::vector<T>& items) {
    // Stable, so that types whose names compare equal keep the order they were met in.
    std::stable_sort(items.begin(), items.end(),
                     [](const T& a, const T& b) { return a.CompareTo(b) < 0; });
}

// One complete namespace record, or an exception with nothing left allocated.
VelkNamespaceInfo* MakeEntry(NSpaceInfo& group) {
    EntryGuard entry(heap::require_record<VelkNamespaceInfo>());
    entry->pNameSpaceName = Marshal::StringToBSTR(group.Name());
    std::vector<MyClassInfo>& classes = group.Classes();
    const int32_t count = static_cast<int32_t>(classes.size());
    entry->numClasses = count;
    entry->pClassNames = heap::require_array<BSTR>(classes.size());
    entry->pClassFlags = heap::require_array<int32_t>(classes.size());
    SortByName(classes);
    for (int32_t k = 0; k < count; ++k) {
        entry->pClassNames[k] = Marshal::StringToBSTR(classes[k].Name());
        entry->pClassFlags[k] = classes[k].Flags();
    }
    return entry.release();
}

// Exhaustion of the native heap or of the run time's memory (a BSTR that could not be
// made) is the catalogue's status 2; anything else means the listing failed.
int32_t WritingFailure() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return kHeapExhausted;
    } catch (const ManagedException& e) {
        try {
            return e.IsOutOfMemory() ? kHeapExhausted : kNamespaceListingFailed;
        } catch (...) {
            return kNamespaceListingFailed;
        }
    } catch (...) {
        return kNamespaceListingFailed;
    }
}

}  // namespace

int32_t ListNameSpaces(Assembly pAsm, VelkAssemblyInfo* pAsmInfo) noexcept {
    std::vector<NSpaceInfo> groups;
    try {
        groups = Collect(pAsm);
    } catch (...) {
        reason::SetCurrent("the types could not be listed");
        return kNamespaceListingFailed;
    }

    // The tree is built aside and reaches the record only when complete, so that a
    // failure leaves the host's two fields as they were.
    VelkNamespaceInfo** array = nullptr;
    int32_t count = 0;
    try {
        SortByName(groups);
        count = static_cast<int32_t>(groups.size());
        array = heap::require_array<VelkNamespaceInfo*>(groups.size());
        for (int32_t i = 0; i < count; ++i) array[i] = MakeEntry(groups[i]);
    } catch (...) {
        reason::SetCurrent("the listing could not be written");
        int32_t status = WritingFailure();
        if (array) TrelFreeNamespaceArray(array, count);  // unfilled slots are null
        return status;
    }
    pAsmInfo->numNameSpaces = count;
    pAsmInfo->ppNameSpaceArray = array;
    return kOk;
}

int32_t TrelListClassesInAssembly(VelkAssemblyInfo* pAsmInfo) noexcept {
    reason::Clear();
    if (!pAsmInfo) return reason::Settle(kAssemblyNotLoaded, "no assembly named: the record is NULL");
    Assembly assembly;
    int32_t status = LoadAnAssembly(pAsmInfo->pAssemblyName, pAsmInfo->pAssemblyPath, assembly);
    if (status != kOk) return reason::Settle(status, "the assembly could not be loaded");
    return reason::Settle(ListNameSpaces(assembly, pAsmInfo), "the namespace listing failed");
}

int32_t TrelFreeNamespaceArray(VelkNamespaceInfo** ppNameSpaceArray, int32_t numElems) noexcept {
    if (!ppNameSpaceArray) return kOk;
    for (int32_t i = 0; i < numElems; ++i) FreeEntry(ppNameSpaceArray[i]);
    heap::release(ppNameSpaceArray);
    return kOk;
}

}  // namespace capstan::catalogue
