#include "catalogue/type_name_index.h"

#include <algorithm>
#include <climits>
#include <string>
#include <utility>

#include "platform/dotnet/array.h"
#include "platform/dotnet/gc_handle.h"
#include "platform/dotnet/globalization.h"

namespace capstan::catalogue {

using namespace capstan::dotnet;

// Immutable once published; readers use it without the lock.
struct TypeNameIndex::Entry {
    const void* image = nullptr;  // Assembly::Identity
    std::u16string culture;  // CompareInfo.Name: the run time keeps one collation per name
    bool by_units = false;   // keyed by the names' own units (the invariant culture)
    GcHandle types;          // the Type[] that GetTypesAndForwarded() gave, in its order
    // (hash of the sort key, position in types), sorted: equal keys in their order there.
    std::vector<std::pair<uint64_t, int32_t>> keyed;
    // Positions of names outside the plain set, in order: compared at every lookup.
    std::vector<int32_t> irregular;
};

namespace {

// Units for which the sort key and String.CompareTo were checked to agree, in every
// culture the run time knows: printable ASCII. The hyphen and the apostrophe are left
// out: the comparison weighs them in a pass of their own, apart from the sort key's.
// Everything else (controls and ignorable characters, combining marks, expansions such
// as "ß", kana) may compare equal in ways that the two compute differently.
bool IsPlainUnit(char16_t c) { return c >= 0x21 && c <= 0x7E && c != u'-' && c != u'\''; }

constexpr uint64_t kFnvBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

// FNV-1a over the key of a plain name. Collisions only add candidates, each compared
// anyway. The key is the culture's sort key; in the invariant culture it is the name's
// own units: there no contraction or expansion begins with a plain character and no two
// plain characters weigh the same at every level, so plain names compare equal only
// when they are the same text (read from the run time's invariant tables, and checked
// over all plain texts of up to two characters). A sort key costs some 30,000
// instructions to make, and an assembly has thousands of names.
uint64_t KeyHash(const CompareInfo& compare, bool by_units, String text, const std::u16string& units) {
    uint64_t h = kFnvBasis;
    if (by_units) {
        for (char16_t unit : units) h = (h ^ unit) * kFnvPrime;
        return h;
    }
    ByteArray key = compare.SortKeyData(text);
    const uint8_t* bytes = key.data();
    for (int32_t i = 0, n = key.Length(); i < n; ++i) h = (h ^ bytes[i]) * kFnvPrime;
    return h;
}

bool SameText(const std::u16string& kept, String text) { return kept == text.ToUtf16(); }

std::shared_ptr<TypeNameIndex::Entry> Build(Assembly assembly, const void* image, const CompareInfo& compare,
                                            String culture) {
    auto entry = std::make_shared<TypeNameIndex::Entry>();
    entry->image = image;
    entry->culture = culture.ToUtf16();
    entry->by_units = entry->culture.empty();
    Array<Type> types = assembly.GetTypesAndForwarded();
    entry->types = GcHandle(types);
    if (!entry->types) return nullptr;
    const int32_t n = types.Length();
    entry->keyed.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        String name = types[i].Name();
        if (!name) continue;  // never equal to anything: the walk passes it by
        const std::u16string units = name.ToUtf16();
        if (IsPlainName(units.data(), static_cast<int32_t>(units.size())))
            entry->keyed.emplace_back(KeyHash(compare, entry->by_units, name, units), i);
        else
            entry->irregular.push_back(i);
    }
    std::sort(entry->keyed.begin(), entry->keyed.end());
    return entry;
}

}  // namespace

bool IsPlainName(const char16_t* text, int32_t length) {
    for (int32_t i = 0; i < length; ++i)
        if (!IsPlainUnit(text[i])) return false;
    return true;
}

TypeNameIndex& TypeNameIndex::Shared() {
    static TypeNameIndex* index = new TypeNameIndex;  // never destroyed: no handle freed at exit
    return *index;
}

std::shared_ptr<const TypeNameIndex::Entry> TypeNameIndex::Get(const void* image, String culture) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = entries_.size(); i-- > 0;) {
        const Entry& e = *entries_[i];
        if (e.image != image || !SameText(e.culture, culture)) continue;
        std::rotate(entries_.begin() + static_cast<std::ptrdiff_t>(i),
                    entries_.begin() + static_cast<std::ptrdiff_t>(i) + 1, entries_.end());
        return entries_.back();
    }
    return nullptr;
}

void TypeNameIndex::Put(std::shared_ptr<const Entry> entry) {
    std::shared_ptr<const Entry> evicted;  // released after the lock
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& e : entries_)
        if (e->image == entry->image && e->culture == entry->culture) return;  // another thread's
    if (entries_.size() >= kCapacity) {
        evicted = std::move(entries_.front());
        entries_.erase(entries_.begin());
    }
    entries_.push_back(std::move(entry));
}

bool TypeNameIndex::Find(Assembly assembly, String name, Type& found) noexcept {
    try {
        const std::u16string units = name.ToUtf16();
        if (!name || !IsPlainName(units.data(), static_cast<int32_t>(units.size()))) return false;
        const void* image = assembly.Identity();
        if (!image) return false;
        const CompareInfo compare = CompareInfo::Current();
        if (!compare) return false;
        const String culture = compare.Name();
        if (!culture) return false;
        std::shared_ptr<const Entry> entry = Get(image, culture);
        if (!entry) {
            if (assembly.IsDynamic()) return false;
            std::shared_ptr<Entry> built = Build(assembly, image, compare, culture);
            if (!built) return false;
            entry = built;
            Put(std::move(built));
        }
        const Array<Type> types(entry->types.target().get());
        if (!types) return false;

        // Candidates in the types' order: the name's own key, then the irregular names,
        // merged; the first that compares equal is the walk's answer.
        const uint64_t key = KeyHash(compare, entry->by_units, name, units);
        auto k = std::lower_bound(entry->keyed.begin(), entry->keyed.end(), std::make_pair(key, INT32_MIN));
        const auto k_end = entry->keyed.end();
        auto r = entry->irregular.begin();
        const auto r_end = entry->irregular.end();
        while (true) {
            const bool have_k = k != k_end && k->first == key;
            const bool have_r = r != r_end;
            if (!have_k && !have_r) break;
            int32_t i;
            if (have_k && (!have_r || k->second < *r))
                i = (k++)->second;
            else
                i = *r++;
            Type candidate = types[i];
            String candidate_name = candidate.Name();
            if (candidate_name && candidate_name.CompareTo(name) == 0) {
                found = candidate;
                return true;
            }
        }
        found = Type();
        return true;
    } catch (...) {
        return false;
    }
}

int64_t TypeNameIndex::HeldHandles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t held = 0;
    for (const auto& e : entries_)
        if (e->types) ++held;
    return held;
}

void TypeNameIndex::Clear() {
    std::vector<std::shared_ptr<const Entry>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(entries_);
    }
}

}  // namespace capstan::catalogue
