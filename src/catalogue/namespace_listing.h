// The namespace tree of an assembly: its exported types grouped by namespace, both
// levels sorted by the current culture's comparison, each type with one flag.
#pragma once

#include <cstdint>
#include <vector>

#include "capstan_records.h"
#include "platform/dotnet/assembly.h"
#include "platform/dotnet/gc_handle.h"
#include "platform/dotnet/string.h"

namespace capstan::catalogue {

// One type of the listing. The name is held through a GC handle, since these live in
// native containers the collector does not scan.
class MyClassInfo {
public:
    MyClassInfo(dotnet::String pStr, int32_t flag) : pName(pStr), flags(flag) {}

    dotnet::String Name() const { return pName.get(); }
    int32_t Flags() const { return flags; }

    // By simple name, String.CompareTo.
    int32_t CompareTo(const MyClassInfo& other) const;
    bool Equals(const MyClassInfo& other) const { return CompareTo(other) == 0; }

private:
    dotnet::Persistent<dotnet::String> pName;
    int32_t flags;  // 1: at least one public instance constructor
};

// One namespace with its types, in the order they were met.
class NSpaceInfo {
public:
    NSpaceInfo(dotnet::String pNameSpace, MyClassInfo pClassInfo);

    void Append(MyClassInfo pClassInfo) { pList.push_back(std::move(pClassInfo)); }

    dotnet::String Name() const { return pNameSpace.get(); }
    const std::vector<MyClassInfo>& Classes() const { return pList; }
    std::vector<MyClassInfo>& Classes() { return pList; }

    // By namespace text, String.CompareTo; equal texts share one entry.
    int32_t CompareTo(const NSpaceInfo& other) const;
    bool Equals(const NSpaceInfo& other) const { return CompareTo(other) == 0; }

private:
    dotnet::Persistent<dotnet::String> pNameSpace;
    std::vector<MyClassInfo> pList;
};

// Groups the assembly's exported types and writes the sorted tree into the record's
// numNameSpaces and ppNameSpaceArray. 0 on success; 2 when the native heap or a string
// could not be had (the part-written tree is released); 4 when reading the types, or
// any other step, failed. On any failure the record is left as it was.
int32_t ListNameSpaces(dotnet::Assembly pAsm, VelkAssemblyInfo* pAsmInfo) noexcept;

// Loads the assembly the record names and lists it: 0, 2, 3 (not loaded) or 4.
int32_t TrelListClassesInAssembly(VelkAssemblyInfo* pAsmInfo) noexcept;

// Releases one listing's tree: every string, array and record, then the array of
// pointers itself. Always 0.
int32_t TrelFreeNamespaceArray(VelkNamespaceInfo** ppNameSpaceArray, int32_t numElems) noexcept;

}  // namespace capstan::catalogue
