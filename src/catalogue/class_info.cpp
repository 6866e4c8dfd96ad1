#include "catalogue/class_info.h"

#include <memory>
#include <utility>
#include <vector>

#include "catalogue/assembly_loader.h"
#include "catalogue/failure_reason.h"
#include "platform/dotnet/assembly.h"
#include "platform/dotnet/exception.h"
#include "platform/dotnet/gc_handle.h"
#include "platform/dotnet/marshal.h"
#include "platform/dotnet/type.h"
#include "platform/heap.h"

namespace capstan::catalogue {

using namespace capstan::dotnet;

namespace {

void FreeEntry(VelkBaseClassInfo* entry) noexcept {
    if (!entry) return;
    Marshal::FreeBSTR(entry->pAsmName);
    Marshal::FreeBSTR(entry->pName);
    Marshal::FreeBSTR(entry->pFullName);
    heap::release(entry);
}

// A native block owned until it is stored where the release path will find it.
struct Release {
    void operator()(void* block) const noexcept { heap::release(block); }
};
using OwnedList = std::unique_ptr<VelkBaseClassList, Release>;

struct EntryRelease {
    void operator()(VelkBaseClassInfo* entry) const noexcept { FreeEntry(entry); }
};
using OwnedEntry = std::unique_ptr<VelkBaseClassInfo, EntryRelease>;

// The base type, or null for System.Object and interfaces. The run time answers null as
// well for a class it failed to load (once the first attempt has raised), which would
// pass for a class without bases; that is a failure.
Type BaseOf(Type type) {
    Type base = type.BaseType();
    if (!base && !type.IsInterface() && !type.Loaded())
        raise("System", "TypeLoadException", "a base class could not be loaded");
    return base;
}

int32_t Describe(const VelkAssemblyInfo& asmInfo, const char* className,
                 VelkClassInfo* pClassInfo) {
    Assembly assembly;
    int32_t status = LoadAnAssembly(asmInfo.pAssemblyName, asmInfo.pAssemblyPath, assembly);
    if (status != kOk) return status;

    Type type;
    try {
        type = GetTypeFromAssemblyByName(assembly, String::FromAnsi(className));
    } catch (...) {
        reason::WrapCurrent("the class '", className, "' could not be looked up");
        throw;
    }
    if (!type) return kOk;
    if (type.IsInterface()) pClassInfo->flags |= VELK_CLASS_INTERFACE;
    Type base;
    try {
        base = BaseOf(type);
    } catch (...) {
        reason::WrapCurrent("a base class of '", className, "' could not be loaded");
        throw;
    }
    if (!base) return kOk;

    OwnedList list(heap::require_record<VelkBaseClassList>());
    // Held through GC handles: the chain lives in native memory while strings are made.
    std::vector<Persistent<Type>> chain;
    try {
        for (Type t = base; t; t = BaseOf(t)) chain.emplace_back(t);
    } catch (...) {
        reason::WrapCurrent("a base class of '", className, "' could not be loaded");
        throw;
    }

    VelkBaseClassList* stored = list.release();
    pClassInfo->pBaseClassList = stored;
    stored->numBaseClasses = static_cast<int32_t>(chain.size());
    stored->ppBaseClassArray = heap::require_array<VelkBaseClassInfo*>(chain.size());

    // Each entry enters the zero-filled array only when complete, so a failure's release
    // meets only complete entries and null slots; the entry being built frees itself.
    for (size_t i = 0; i < chain.size(); ++i) {
        Type t = chain[i].get();
        String name = t.Name();
        String fullName = t.FullName();  // null for a generic instance over open parameters
        String asmName = t.GetAssembly().ToString();
        OwnedEntry entry(heap::require_record<VelkBaseClassInfo>());
        entry->pName = Marshal::StringToBSTR(name);
        entry->pFullName = Marshal::StringToBSTR(fullName);
        entry->pAsmName = Marshal::StringToBSTR(asmName);
        stored->ppBaseClassArray[i] = entry.release();
    }
    return kOk;
}

}  // namespace

int32_t TrelGetClassInfo(const VelkAssemblyInfo& asmInfo, const char* className,
                         VelkClassInfo* pClassInfo) noexcept {
    reason::Clear();
    if (!pClassInfo) return kOk;
    pClassInfo->flags = 0;
    pClassInfo->pBaseClassList = nullptr;
    int32_t status;
    try {
        status = Describe(asmInfo, className, pClassInfo);
    } catch (const heap::Exhausted&) {
        status = kHeapExhausted;
        reason::Set("the native heap was exhausted");
    } catch (...) {
        status = kFailed;
        if (!reason::Has()) reason::SetCurrent("the class information could not be made");
    }
    if (status != kOk) {
        TrelFreeVelkClassInfo(pClassInfo);
        pClassInfo->pBaseClassList = nullptr;
    }
    return reason::Settle(status, "the class information could not be made");
}

int32_t TrelFreeVelkClassInfo(VelkClassInfo* pClassInfo) noexcept {
    if (!pClassInfo) return kOk;
    VelkBaseClassList* list = pClassInfo->pBaseClassList;
    if (!list) return kOk;
    try {
        if (VelkBaseClassInfo** array = list->ppBaseClassArray)
            for (int32_t i = 0; i < list->numBaseClasses; ++i) FreeEntry(array[i]);
        heap::release(list->ppBaseClassArray);
        heap::release(list);
    } catch (...) {
        return kFailed;
    }
    return kOk;
}

}  // namespace capstan::catalogue
