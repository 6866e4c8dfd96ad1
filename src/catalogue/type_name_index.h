// The types of loaded assemblies by simple name, for the lookup that does not find a
// class by its full name.
//
// That lookup takes the first of GetTypesAndForwarded() whose simple name compares
// equal to the class name under the current culture: a walk of every type for each name
// that is no full name (a host that names a nested type "Namespace.Name" finds none, and walks
// them all at each call). A loaded assembly's types do not change, so they are keyed
// once per assembly and per culture by the culture's sort key, whose equality is the
// comparison's (in the invariant culture by the names' units, which there amounts to
// the same), and a lookup compares only the types whose key is the name's, and those
// whose names the key may not stand for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dotnet/assembly.h"
#include "platform/dotnet/string.h"
#include "platform/dotnet/type.h"

namespace capstan::catalogue {

class TypeNameIndex {
public:
    // Assemblies times cultures kept; the least recently used goes first.
    static constexpr size_t kCapacity = 8;

    // The index every catalogue call shares; it lives as long as the process.
    static TypeNameIndex& Shared();

    // The type the walk of GetTypesAndForwarded() would give for `name` under the calling thread's
    // current culture, into `found` (null when there is none), and true; false when
    // the index cannot answer for this name, assembly or culture, and the caller walks.
    // Run-time failures are not answers: false, and the caller's walk meets them.
    bool Find(dotnet::Assembly assembly, dotnet::String name, dotnet::Type& found) noexcept;

    // Run-time handles the index holds now (one per entry), and at most.
    int64_t HeldHandles() const;
    static constexpr int64_t kMaxHandles = kCapacity;

    // Drops every entry (tests).
    void Clear();

    struct Entry;

private:
    std::shared_ptr<const Entry> Get(const void* image, dotnet::String culture);
    void Put(std::shared_ptr<const Entry> entry);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<const Entry>> entries_;  // most recently used last
};

// Whether the sort key's equality is known to be the comparison's for `text`: every
// unit a printable ASCII character other than the two whose weight the comparison
// treats apart ('-' and the apostrophe). Exposed for the tests.
bool IsPlainName(const char16_t* text, int32_t length);

}  // namespace capstan::catalogue
