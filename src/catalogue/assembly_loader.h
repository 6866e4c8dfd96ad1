// Loading the assembly a catalogue call names, and finding a class in it.
#pragma once

#include <cstdint>

#include "capstan_records.h"
#include "platform/dotnet/assembly.h"
#include "platform/dotnet/string.h"
#include "platform/dotnet/type.h"

namespace capstan::catalogue {

// Catalogue status codes.
enum Status : int32_t {
    kOk = 0,
    kHeapExhausted = 2,
    kAssemblyNotLoaded = 3,
    kNamespaceListingFailed = 4,
    kMethodClassNotFound = 5,
    kPropertyClassLookupFailed = 6,
    kFailed = -1,
};

// Loads into the current domain by path, then by name, then by partial name, each only
// when the one before raised. 0 with `assembly` set, or 3. Never throws.
int32_t LoadAnAssembly(const char* assemblyName, const char* assemblyPath,
                       dotnet::Assembly& assembly) noexcept;

// By full name, else the first of GetTypesAndForwarded (on .NET a facade's forwarded
// classes follow its own) whose simple name compares equal under the current culture. Null when none; run-time failures propagate.
dotnet::Type GetTypeFromAssemblyByName(dotnet::Assembly assembly, dotnet::String typeName);

// The assembly's full display name as a BSTR in *pBstr: 0, or 3 (nothing loaded) or -1
// (the name could not be read or made) with *pBstr untouched.
int32_t TrelGetStrongAssemblyName(const VelkAssemblyInfo& asmInfo, BSTR* pBstr);

}  // namespace capstan::catalogue
