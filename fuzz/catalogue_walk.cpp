/*
 * Calls each catalogue export with its output preset to a sentinel address or an impossible value,
 * so the code can tell a written output from an untouched one. Walker::run starts with the strong
 * name and the namespace listing, whose class names then drive the class, member and property
 * calls. Each step announces itself, snapshots the live counters, makes the call, checks and
 * digests the records, releases them, and compares the counters again. Steps share only the
 * options and the result, where findings accumulate without stopping the walk.
 */
#include "catalogue_walk.h"

#include <cstdio>
#include <cstring>

#include "capstan.h"
#include "catalogue/type_name_index.h"
#include "common/utf16.h"
#include "platform/dotnet/gc_handle.h"
#include "platform/dotnet/marshal.h"
#include "platform/heap.h"

namespace capstan::walk {
namespace {

// Values a call must overwrite, or must leave alone: no call of the library makes them.
uint16_t g_sentinel_storage[4];
// Every T gets the same address, two units into the array, so the four bytes before it, where a
// BSTR keeps its length prefix, also belong to the array. It is static storage and must never
// reach a release call.
template <class T>
T* sentinel() {
    return reinterpret_cast<T*>(&g_sentinel_storage[2]);
}

size_t bstr_length(BSTR b) { return capstan_common::BstrUnits(b); }

// Encoded as read, lone surrogates too: the walk hands these names back to the exports.
std::string text(BSTR b) { return capstan_common::Utf16ToUtf8(b, bstr_length(b)); }

// Live native blocks, BSTRs and GC handles: equal before a call and after its release.
// The handles that the type-name index keeps (a bounded few) are not left behind.
struct Live {
    int64_t blocks, bstrs, handles;
    bool operator==(const Live& o) const {
        return blocks == o.blocks && bstrs == o.bstrs && handles == o.handles;
    }
};
// Subtracting what the index holds keeps its caching out of the balance: 10 handles with 3 held
// gives 7, and after a call that caches one more, 11 with 4 held still gives 7.
Live live() {
    return {heap::live_blocks(), dotnet::Marshal::LiveBSTRs(),
            dotnet::GcHandle::live() - catalogue::TypeNameIndex::Shared().HeldHandles()};
}

// FNV-1a over everything a record says, so that two answers compare by one number.
struct Digest {
    uint64_t h = 1469598103934665603ull;
    void bytes(const void* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            h ^= static_cast<const unsigned char*>(p)[i];
            h *= 1099511628211ull;
        }
    }
    // Hashes all eight bytes in memory order, so digests compare only between machines of the same
    // byte order.
    void number(int64_t v) { bytes(&v, sizeof v); }
    void str(BSTR b) {
        // A null string is hashed as length -1, which no real string has, so null and empty give
        // different input to the digest.
        if (!b) return number(-1);
        size_t n = bstr_length(b);
        // The length goes in before the text so that neighbouring strings cannot run together:
        // "ab", "c" and "a", "bc" feed different bytes.
        number(static_cast<int64_t>(n));
        bytes(b, n * 2);
    }
    std::string hex() const {
        // Sixteen hex digits for 64 bits, plus the terminator.
        char out[17];
        std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
        return out;
    }
};

class Walker {
public:
    // Only a reference to the options is kept, so they must outlive the walker.
    explicit Walker(const Options& o) : o_(o) {}

    Result run() {
        strong_name();
        std::vector<std::string> classes = namespaces();
        // Names from the options come after the listed ones and are not held to max_classes. A
        // name that is also in the listing is walked twice.
        for (const std::string& c : o_.classes) classes.push_back(c);
        for (const std::string& c : classes) {
            class_info(c);
            methods(c, false);
            methods(c, true);
            properties(c);
        }
        // A member is not moved implicitly on return. The move leaves result_ drained, so a walker
        // is good for one run.
        return std::move(result_);
    }

private:
    VelkAssemblyInfo info() const { return VelkAssemblyInfo{o_.name, o_.path, 0, nullptr}; }

    void observe(Event e, int64_t v) {
        // Only the upper end is clamped; negative statuses such as -1 reach the callback
        // unchanged. The callback runs between the two live snapshots, so library blocks or
        // handles it takes and keeps would be reported as left alive.
        if (o_.observe) o_.observe(e, static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v));
    }
    void problem(const std::string& where, const std::string& what) {
        result_.problems.push_back(where + ": " + what);
    }
    void line(const std::string& text) { result_.lines.push_back(text); }
    void announce(const std::string& call) {
        if (o_.before) o_.before(call);
    }
    // Records an unexpected status but does not stop the caller, which goes on to judge the
    // outputs by the same status.
    void expect_status(const std::string& where, int32_t status, std::initializer_list<int32_t> allowed) {
        for (int32_t a : allowed)
            if (status == a) return;
        problem(where, "status " + std::to_string(status) + " is not one this export gives");
    }
    // Call this after the release, or the records still held count as left behind. The differences
    // are signed: -1 blocks means one more was freed than the call had allocated.
    void expect_balanced(const std::string& where, const Live& before) {
        Live after = live();
        if (after == before) return;
        problem(where, "left alive: " + std::to_string(after.blocks - before.blocks) + " blocks, " +
                           std::to_string(after.bstrs - before.bstrs) + " BSTRs, " +
                           std::to_string(after.handles - before.handles) + " GC handles");
    }

    void strong_name() {
        announce("strong-name");
        // Taken after the announcement, so that whatever the callback allocates is already part of
        // the starting counts.
        Live before = live();
        BSTR out = sentinel<uint16_t>();
        int32_t status = TrelGetStrongAssemblyName(info(), &out);
        observe(Event::StrongNameStatus, status);
        expect_status("strong-name", status, {0, 3, -1});
        std::string shown;
        if (status == 0) {
            if (!out || out == sentinel<uint16_t>())
                problem("strong-name", "status 0 without a name");
            else
                shown = " " + text(out);
        } else if (out != sentinel<uint16_t>()) {
            problem("strong-name", "a failed call wrote *pBstr");
            // A pointer written by a failed call has no known owner, so it is put back to the
            // sentinel and the release below skips it.
            out = sentinel<uint16_t>();
        }
        // The name was copied into shown above, so the BSTR can go before the counters are
        // compared.
        if (out != sentinel<uint16_t>()) dotnet::Marshal::FreeBSTR(out);
        expect_balanced("strong-name", before);
        line("strong-name " + std::to_string(status) + shown);
    }

    std::vector<std::string> namespaces() {
        std::vector<std::string> classes;
        announce("namespaces");
        Live before = live();
        VelkAssemblyInfo record = info();
        // No listing can have a negative count, so -7 still standing after a failure shows that
        // the field was left alone.
        record.numNameSpaces = -7;
        record.ppNameSpaceArray = sentinel<VelkNamespaceInfo*>();
        int32_t status = TrelListClassesInAssembly(&record, nullptr);
        observe(Event::NamespacesStatus, status);
        expect_status("namespaces", status, {0, 2, 3, 4});
        Digest d;
        int64_t types = 0;
        if (status != 0) {
            // A failed listing must leave both fields exactly as they were preset, and nothing is
            // released on this path.
            if (record.numNameSpaces != -7 || record.ppNameSpaceArray != sentinel<VelkNamespaceInfo*>())
                problem("namespaces", "a failed listing wrote the record");
        } else if (record.numNameSpaces < 0 || !record.ppNameSpaceArray ||
                   record.ppNameSpaceArray == sentinel<VelkNamespaceInfo*>()) {
            problem("namespaces", "status 0 without a listing");
        } else {
            observe(Event::Namespaces, record.numNameSpaces);
            for (int32_t i = 0; i < record.numNameSpaces; ++i) {
                const VelkNamespaceInfo* ns = record.ppNameSpaceArray[i];
                if (!ns || !ns->pNameSpaceName || ns->numClasses < 1 || !ns->pClassNames ||
                    !ns->pClassFlags) {
                    problem("namespaces", "entry " + std::to_string(i) + " is incomplete");
                    // An incomplete entry adds nothing to the digest, the type count or the
                    // classes to walk.
                    continue;
                }
                observe(Event::Classes, ns->numClasses);
                d.str(ns->pNameSpaceName);
                std::string prefix = text(ns->pNameSpaceName);
                // A namespace spelled "NULL" adds no prefix: class C stays "C", while namespace
                // A.B makes it "A.B.C", the form later passed to the class exports.
                prefix = prefix == "NULL" ? "" : prefix + ".";
                for (int32_t k = 0; k < ns->numClasses; ++k) {
                    // Hashed before the check below, which works because Digest::str accepts null.
                    // The digest and the type count cover every class here, even malformed ones
                    // and those beyond max_classes, which limits only what is walked later.
                    d.str(ns->pClassNames[k]);
                    d.number(ns->pClassFlags[k]);
                    if (!ns->pClassNames[k] || (ns->pClassFlags[k] != 0 && ns->pClassFlags[k] != 1))
                        problem("namespaces", "class " + std::to_string(k) + " of " + text(ns->pNameSpaceName) +
                                                  " is malformed");
                    else if (classes.size() < o_.max_classes)
                        classes.push_back(prefix + text(ns->pClassNames[k]));
                    ++types;
                }
            }
            // The class names are already copies, so they survive this release. The count is used
            // again below, but it lives in the local record, not in the freed array.
            int32_t freed = TrelFreeNamespaceArray(record.ppNameSpaceArray, record.numNameSpaces);
            if (freed != 0) problem("namespaces", "release gave " + std::to_string(freed));
        }
        expect_balanced("namespaces", before);
        std::string shape = status == 0 ? " ns=" + std::to_string(record.numNameSpaces) +
                                              " types=" + std::to_string(types) + " h=" + d.hex()
                                        : "";
        line("namespaces " + std::to_string(status) + shape);
        return classes;
    }

    void class_info(const std::string& name) {
        const std::string where = "class " + name;
        announce(where);
        Live before = live();
        // Both fields start with values the call has to replace; a flags field left untouched
        // would show in the output line as flags=85.
        VelkClassInfo record{0x55, sentinel<VelkBaseClassList>()};
        int32_t status = TrelGetClassInfo(info(), name.c_str(), &record);
        observe(Event::ClassInfoStatus, status);
        expect_status(where, status, {0, 2, 3, -1});
        if (record.flags != 0 && record.flags != VELK_CLASS_INTERFACE)
            problem(where, "flags " + std::to_string(record.flags));
        Digest d;
        int32_t bases = 0;
        // Unlike the namespace listing, this export must write the list pointer whatever its
        // status, and a failure must leave it null.
        if (record.pBaseClassList == sentinel<VelkBaseClassList>()) {
            problem(where, "the record was not emptied");
        } else if (status != 0 && record.pBaseClassList) {
            problem(where, "a failed call left a list");
        } else if (const VelkBaseClassList* list = record.pBaseClassList) {
            bases = list->numBaseClasses;
            observe(Event::BaseClasses, bases);
            // A null list passes as "no bases", but a list that exists must have at least one
            // entry.
            if (bases < 1 || !list->ppBaseClassArray) {
                problem(where, "an empty base list");
            } else {
                for (int32_t i = 0; i < bases; ++i) {
                    const VelkBaseClassInfo* b = list->ppBaseClassArray[i];
                    if (!b || !b->pName || !b->pAsmName) {
                        problem(where, "base " + std::to_string(i) + " is incomplete");
                        continue;
                    }
                    d.str(b->pName);
                    // pFullName is not among the required fields above; when null, it enters the
                    // digest as the null marker.
                    d.str(b->pFullName);
                    d.str(b->pAsmName);
                }
            }
        }
        // Release is called after failures and for a null list too, and must give 0 each time.
        // Only the sentinel is held back, since it was never allocated.
        if (record.pBaseClassList != sentinel<VelkBaseClassList>()) {
            int32_t freed = TrelFreeVelkClassInfo(&record);
            if (freed != 0) problem(where, "release gave " + std::to_string(freed));
        }
        expect_balanced(where, before);
        line("class " + name + " " + std::to_string(status) + " flags=" + std::to_string(record.flags) +
             " bases=" + std::to_string(bases) + " h=" + d.hex());
    }

    void type(const std::string& where, const VelkTypeInfo& t, Digest& d) {
        d.str(t.pFullName);
        d.str(t.pAsmName);
        d.str(t.pQualifiedName);
        d.str(t.pElemFullName);
        d.str(t.pElemAsmName);
        d.number(t.flags);
        d.number(t.arrayRank);
        observe(Event::TypeShape, t.flags | (t.arrayRank ? 16 : 0));
        const int32_t f = t.flags;
        // The comparison is by equality, so two of these flags set together are reported as well.
        if (f != 0 && f != VELK_TYPE_ENUM && f != VELK_TYPE_ENUM_ARRAY && f != VELK_TYPE_INTERFACE &&
            f != VELK_TYPE_INTERFACE_ARRAY)
            problem(where, "descriptor flags " + std::to_string(f));
        // Rank 0 means the type is not an array, so it may carry no element names and neither
        // array flag. A rank of 1 or more is accepted without an array flag, as for an array of a
        // plain type.
        if (t.arrayRank < 0 || (t.arrayRank == 0 && (t.pElemFullName || t.pElemAsmName)) ||
            ((f & (VELK_TYPE_ENUM_ARRAY | VELK_TYPE_INTERFACE_ARRAY)) && t.arrayRank == 0))
            problem(where, "descriptor rank " + std::to_string(t.arrayRank) + " does not fit it");
        const bool enumeration = f & (VELK_TYPE_ENUM | VELK_TYPE_ENUM_ARRAY);
        // Checked both ways: an enumeration, or an array of one, must have the record, and any
        // other type must not.
        if (enumeration != (t.pEnumInfo != nullptr)) problem(where, "enumeration record does not fit the flags");
        if (const VelkEnumInfo* e = t.pEnumInfo) {
            observe(Event::EnumMembers, e->numNames);
            // An enumeration with no members is accepted, but both of its arrays must still be
            // non-null.
            if (!e->pUnderlyingType || e->numNames < 0 || !e->pNames || !e->pValues) {
                problem(where, "an incomplete enumeration record");
                return;
            }
            d.str(e->pUnderlyingType);
            for (int32_t i = 0; i < e->numNames; ++i) {
                d.str(e->pNames[i]);
                d.number(e->pValues[i]);
            }
        }
    }

    // The flag picks the export's last argument, 1 for methods and 0 for constructors, along with
    // the event and the label; the checks are the same for both.
    void methods(const std::string& name, bool methods) {
        const std::string kind = methods ? "methods" : "ctors";
        const std::string where = kind + " " + name;
        announce(where);
        Live before = live();
        VelkMethList* list = sentinel<VelkMethList>();
        int32_t status = TrelListMethodsInClass(info(), name.c_str(), &list, methods ? 1 : 0);
        observe(methods ? Event::MethodsStatus : Event::ConstructorsStatus, status);
        expect_status(where, status, {0, 3, 5, -1});
        Digest d;
        int32_t n = 0;
        // The pointer must be written for every status. Dropping the sentinel to null keeps later
        // code from following it.
        if (list == sentinel<VelkMethList>()) {
            problem(where, "*ppMethList was not written");
            list = nullptr;
        } else if (status != 0 && list) {
            problem(where, "a failed listing handed over a list");
            list = nullptr;  // not ours to release: its state is unknown
        } else if (status == 0 && !list) {
            problem(where, "status 0 without a list");
        } else if (list) {
            n = list->numMethods;
            observe(Event::Members, n);
            if (n < 0 || !list->ppMethodArray) {
                problem(where, "a list without entries");
            } else {
                for (int32_t i = 0; i < n; ++i) method(where, list->ppMethodArray[i], d);
            }
            // The list is released even when its contents were found wrong, because a successful
            // call has handed it over. Everything needed from it is in the digest by now.
            int32_t freed = TrelFreeVelkMethList(list);
            if (freed != 0) problem(where, "release gave " + std::to_string(freed));
        }
        expect_balanced(where, before);
        line(kind + " " + name + " " + std::to_string(status) + " n=" + std::to_string(n) + " h=" + d.hex());
    }

    void method(const std::string& where, const VelkMethodInfo* m, Digest& d) {
        // Entry 0 of the parameters is the return value, so even a method without arguments has
        // numParams 1, and one with two arguments has 3.
        if (!m || !m->pName || m->numParams < 1 || !m->ppParamArray) {
            problem(where, "an incomplete method entry");
            return;
        }
        const std::string at = where + " " + text(m->pName);
        observe(Event::Parameters, m->numParams);
        d.str(m->pName);
        d.str(m->pDeclTypeName);
        d.number(m->flags);
        if (m->flags != 0 && m->flags != VELK_MEMBER_STATIC) problem(at, "flags " + std::to_string(m->flags));
        if (m->pReserved) problem(at, "pReserved is set");
        int32_t optional = 0;
        for (int32_t j = 0; j < m->numParams; ++j) {
            const VelkParamInfo* p = m->ppParamArray[j];
            if (!p) {
                problem(at, "parameter " + std::to_string(j) + " is missing");
                continue;
            }
            d.str(p->pName);
            d.number(p->flags);
            // The return-value entry must carry the out flag alone and repeat the method's own
            // name.
            if (j == 0 && (p->flags != VELK_PARAM_OUT || text(p->pName) != text(m->pName)))
                problem(at, "the return-value entry is malformed");
            if (p->flags & ~(VELK_PARAM_IN | VELK_PARAM_OUT | VELK_PARAM_LCID | VELK_PARAM_OPTIONAL))
                problem(at, "parameter flags " + std::to_string(p->flags));
            // Entry 0 is left out of the count because it describes the return value, not an
            // argument.
            if (j > 0 && (p->flags & VELK_PARAM_OPTIONAL)) ++optional;
            type(at, p->typeInfo, d);
        }
        if (optional != m->numOptParams) problem(at, "numOptParams does not count the optional parameters");
    }

    void properties(const std::string& name) {
        const std::string where = "props " + name;
        announce(where);
        Live before = live();
        VelkPropList* list = sentinel<VelkPropList>();
        int32_t status = TrelListPropsInClass(info(), name.c_str(), &list);
        observe(Event::PropertiesStatus, status);
        expect_status(where, status, {0, 3, 6, -1});
        Digest d;
        int32_t n = 0;
        // Status 3 is the one outcome that must leave the caller's pointer alone; the others must
        // write it, and status 6 must write null.
        if (status == 3) {
            if (list != sentinel<VelkPropList>()) problem(where, "status 3 wrote *ppPropList");
            list = nullptr;
        } else if (list == sentinel<VelkPropList>()) {
            problem(where, "*ppPropList was not written");
            list = nullptr;
        } else if (status == 6 && list) {
            problem(where, "status 6 handed over a list");
            list = nullptr;
        } else if (status == 0 && !list) {
            problem(where, "status 0 without a list");
        }
        // A list that comes with status -1 gets this far too, and is walked and released like a
        // complete one.
        if (list) {
            n = list->numProps;
            observe(Event::Members, n);
            // With status 0 the array must exist even when there are no entries; with another
            // status a null array is accepted as long as the count is 0.
            if (n < 0 || (n > 0 && !list->ppPropArray) || (status == 0 && !list->ppPropArray)) {
                problem(where, "a list without entries");
            } else {
                for (int32_t i = 0; i < n; ++i) property(where, list->ppPropArray[i], d);
            }
            int32_t freed = TrelFreeVelkPropList(list);
            if (freed != 0) problem(where, "release gave " + std::to_string(freed));
        }
        expect_balanced(where, before);
        line("props " + name + " " + std::to_string(status) + " n=" + std::to_string(n) + " h=" + d.hex());
    }

    void property(const std::string& where, const VelkPropInfo* p, Digest& d) {
        if (!p || !p->pName) {
            problem(where, "an incomplete property entry");
            return;
        }
        const std::string at = where + " " + text(p->pName);
        d.str(p->pName);
        d.str(p->pDeclTypeName);
        d.number(p->flags);
        // Flags outside the four known ones are reported, and so is an entry marked as a field but
        // not readable.
        if (p->flags & ~(VELK_PROP_READABLE | VELK_PROP_WRITABLE | VELK_PROP_FIELD | VELK_PROP_STATIC) ||
            ((p->flags & VELK_PROP_FIELD) && !(p->flags & VELK_PROP_READABLE)))
            problem(at, "flags " + std::to_string(p->flags));
        type(at, p->typeInfo, d);
    }

    const Options& o_;
    Result result_;
};

}  // namespace

// The temporary walker lives until the full expression ends, so its reference to options stays
// valid throughout the run.
Result walk(const Options& options) { return Walker(options).run(); }

}  // namespace capstan::walk
