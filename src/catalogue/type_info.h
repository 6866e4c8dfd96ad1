// Type descriptors: the names and kind of one reflected type, with the members of an
// enumeration it is or holds. A descriptor lives inside a parameter or property record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "capstan_records.h"
#include "platform/dotnet/assembly.h"
#include "platform/dotnet/marshal.h"
#include "platform/dotnet/string.h"
#include "platform/dotnet/type.h"

namespace capstan::catalogue {

// What one listing asks the run time for again and again: the names and kind of a type,
// the full name of the assembly that defines it, and the members of an enumeration. A
// listing's parameters and properties are of a few types over and over; every descriptor
// carries the assembly's name (twice for an array, and inside the qualified name), a
// listing's types come from a handful of assemblies, and the run time formats the name
// anew at each request; an enumeration recurs in the parameters of overloads, and in
// every field of its own type. One listing makes one of these on its stack, where the
// collector sees the objects it holds, and drops it at its end: nothing is kept
// between calls, and every descriptor still gets strings and records of its own.
class ListingNames {
public:
    ListingNames() = default;
    ListingNames(const ListingNames&) = delete;
    ListingNames& operator=(const ListingNames&) = delete;
    static void* operator new(std::size_t) = delete;

    // Assembly.FullName of Type.Assembly.
    dotnet::String AssemblyName(dotnet::Type type);
    // Type.AssemblyQualifiedName.
    dotnet::String QualifiedName(dotnet::Type type, dotnet::String fullName, dotnet::String assemblyName);

    // An enumeration's names, underlying type's full name and values as 32-bit
    // integers, as a complete record of it had them.
    // Held as types and assemblies, not plain handles: on .NET those compare by their
    // one local in the frame, with no call into the run time (a walk compares them some
    // 300 times a class).
    // The texts of the names and of the underlying type's name are kept as sources of
    // their BSTRs, so that describing the enumeration again asks the run time nothing
    // (the array of names keeps the strings a source may hold alive).
    struct EnumMembers {
        dotnet::Type type;
        dotnet::Array<dotnet::String> names;
        dotnet::String underlying;
        std::vector<int32_t> values;
        dotnet::BstrSources nameTexts;
        dotnet::BstrSource underlyingText;
    };
    // What a descriptor of `type` is made of: its names and kind, and for an array its
    // element's, asked of the run time once per type in a listing (a listing's
    // parameters and properties are of a few types again and again). The names are kept
    // as sources of their BSTRs: every descriptor of the type gets BSTRs of its own,
    // made without asking the run time again.
    struct Described {
        dotnet::Type type;
        dotnet::String fullName, assemblyName;
        dotnet::BstrSource fullText, assemblyText, qualifiedText;
        bool isEnum = false, isInterface = false, isArray = false;
        dotnet::Type element;  // an array's element type
        dotnet::BstrSource elementFullText, elementAssemblyText;
        bool elementIsEnum = false, elementIsInterface = false;
        int32_t rank = 0;
    };
    const Described& Describe(dotnet::Type type);

    // The members of an enumeration described before in this listing, or null.
    const EnumMembers* Members(dotnet::Type enumType) const;
    // Takes the sources of the names and of the underlying type's name.
    void Remember(dotnet::Type enumType, dotnet::Array<dotnet::String> names, dotnet::String underlying,
                  const int32_t* values, int32_t count, dotnet::BstrSources& nameTexts,
                  dotnet::BstrSource& underlyingText);

private:
    struct Entry {
        dotnet::Assembly assembly;
        dotnet::String name;
    };
    std::array<Entry, 8> entries_{};
    size_t next_ = 0;  // the slot the next new assembly takes
    dotnet::String separator_;
    std::array<EnumMembers, 4> enums_{};
    size_t next_enum_ = 0;
    std::array<Described, 16> described_{};
    size_t next_described_ = 0;
};

// Fills a zero-filled descriptor from `type`; always 0. Failures (an enumeration member
// outside the signed 32-bit range, exhausted memory, any run-time failure) leave as
// exceptions, with the descriptor holding only what was really made, so that
// FreeTypeInfo can release it.
int32_t FillTypeInfo(dotnet::Type type, VelkTypeInfo* pTypeInfo);
// The same, with the names of the listing that the descriptor belongs to.
int32_t FillTypeInfo(dotnet::Type type, VelkTypeInfo* pTypeInfo, ListingNames& names);

// A new enumeration record for `type`, or null when it is no enumeration. On failure
// nothing of the record begun is left behind.
VelkEnumInfo* GetEnumInfo(dotnet::Type type);

// Releases what a descriptor owns, but neither its own storage nor its fields; null is
// allowed. Always 0.
int32_t FreeTypeInfo(VelkTypeInfo* pTypeInfo);

// Releases an enumeration record and all it owns: 1 for null, else 0.
int32_t FreeVelkEnumInfo(VelkEnumInfo* pEnumInfo);

}  // namespace capstan::catalogue
