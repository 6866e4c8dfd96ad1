// Every catalogue export with each native block, each BSTR and each C++ allocation of
// the call failed in turn: the status the export documents for it, the records as the
// export promises them after a failure, and nothing left behind.
#include <gtest/gtest.h>

#include <string>

#include "bstr_text.h"
#include "capstan.h"
#include "faults.h"
#include "paths.h"
#include "platform/dotnet/marshal.h"
#include "platform/dotnet/thread_scope.h"

namespace {

using faults::Case;
using faults::Outcome;
using faults::Window;
using testsupport::bstr_text;

// Gives each catalogue export a runner that makes the call through the window, turns what came
// back into text, releases it and notes broken promises in the Outcome. listing_cases pairs the
// runners with assemblies or classes and with the statuses allowed when a native block, a BSTR or
// a C++ allocation fails, and faults::sweep_all carries them out. Reading and releasing come after
// the windowed call, so the faults are aimed at the export alone. Two further tests treat the
// release functions and the initialisation the same way.
BSTR const kStaleBstr = reinterpret_cast<BSTR>(0x5a5a5a5a);
// Recognisable non-null values planted in outputs before a call. If one is still there after a
// failure, the export did not write the output; a null start could not tell that from an output
// that was cleared.
VelkNamespaceInfo** const kStaleArray = reinterpret_cast<VelkNamespaceInfo**>(0x5a5a5a50);

std::string fixture(const char* name) { return testpaths::fixture(name); }

struct Assembly {
    std::string name, path;  // an empty path: none
    // The record borrows its text from name and path, so the Assembly must outlive it; the
    // constants below do. An empty path is passed as null, not as an empty string.
    VelkAssemblyInfo info() const {
        return {name.c_str(), path.empty() ? nullptr : path.c_str(), 0, nullptr};
    }
    std::string describe() const { return path.empty() ? name : name + " by path"; }
};
const Assembly kLoader{"LoaderFixture", fixture("LoaderFixture.dll")};
const Assembly kCorlib{"mscorlib", ""};  // the path attempt fails first
const Assembly kTree{"ListingTree", fixture("ListingTree.dll")};
const Assembly kEmpty{"ListingEmpty", fixture("ListingEmpty.dll")};
const Assembly kMembers{"MembersFixture", fixture("MembersFixture.dll")};

// Appends instead of replacing, so one run can report several faults: a property list that comes
// with status 6 and then fails to release gives "a list came with status 6; the release failed".
void set_broken(Outcome& o, bool ok, const std::string& what) {
    if (!ok) o.broken += (o.broken.empty() ? "" : "; ") + what;
}

// ---- One run of each export -------------------------------------------------------

Outcome strong_name(Window& w, const Assembly& a) {
    Outcome o;
    BSTR name = kStaleBstr;
    o.status = w([&] { return TrelGetStrongAssemblyName(a.info(), &name); });
    if (o.status == 0) {
        // The text is copied out first, because the BSTR belongs to the caller and is freed just
        // below. The scope object stays alive across FreeBSTR and ends with this block.
        o.result = bstr_text(name);
        capstan::dotnet::ThreadScope scope;
        capstan::dotnet::Marshal::FreeBSTR(name);
    } else {
        // On failure the output must be untouched, not merely null.
        set_broken(o, name == kStaleBstr, "*pBstr was written after a failure");
    }
    return o;
}

VelkAssemblyInfo stale_record(const Assembly& a) {
    VelkAssemblyInfo info = a.info();
    // No real count is negative, so -7 can only be the planted value. Just the two output fields
    // are overwritten; the name and path the export needs stay valid.
    info.numNameSpaces = -7;
    info.ppNameSpaceArray = kStaleArray;
    return info;
}

std::string describe(const VelkAssemblyInfo& info) {
    // Namespaces A with 3 classes and B with 1 give "2 namespaces: A(3) B(1)". A count of 0 gives
    // "0 namespaces:" without touching the array.
    std::string text = std::to_string(info.numNameSpaces) + " namespaces:";
    for (int32_t i = 0; i < info.numNameSpaces; ++i) {
        const VelkNamespaceInfo* ns = info.ppNameSpaceArray[i];
        text += " " + bstr_text(ns->pNameSpaceName) + "(" + std::to_string(ns->numClasses) + ")";
    }
    return text;
}

Outcome namespaces(Window& w, const Assembly& a) {
    Outcome o;
    VelkAssemblyInfo info = stale_record(a);
    o.status = w([&] { return TrelListClassesInAssembly(&info, nullptr); });
    if (o.status == 0) {
        o.result = describe(info);
        // Needs the count as well as the array, and must follow describe, which still reads the
        // entries.
        TrelFreeNamespaceArray(info.ppNameSpaceArray, info.numNameSpaces);
    } else {
        // Both fields are checked, since a change to either one alone would leave a count that
        // does not match its array.
        set_broken(o, info.numNameSpaces == -7 && info.ppNameSpaceArray == kStaleArray,
                   "the record was written after a failure");
    }
    return o;
}

Outcome class_info(Window& w, const Assembly& a, const char* className) {
    Outcome o;
    // The promise differs from the namespace record's: after a failure the list must be null, so
    // it starts non-null to show that the export cleared it. The flags are not checked then.
    VelkClassInfo record{0x55, reinterpret_cast<VelkBaseClassList*>(0x5a5a5a50)};
    o.status = w([&] { return TrelGetClassInfo(a.info(), className, &record); });
    if (o.status == 0) {
        o.result = "flags " + std::to_string(record.flags);
        // A null list is accepted on success and leaves just the flags in the result.
        if (const VelkBaseClassList* list = record.pBaseClassList)
            for (int32_t i = 0; i < list->numBaseClasses; ++i)
                o.result += " " + bstr_text(list->ppBaseClassArray[i]->pFullName);
        set_broken(o, TrelFreeVelkClassInfo(&record) == 0, "the release failed");
    } else {
        set_broken(o, record.pBaseClassList == nullptr, "a list was left after a failure");
    }
    return o;
}

Outcome methods(Window& w, const Assembly& a, const char* className, bool loadMethods) {
    Outcome o;
    // Starts stale because a failure must set it to null, not just leave it alone.
    VelkMethList* list = reinterpret_cast<VelkMethList*>(0x5a5a5a50);
    o.status = w([&] { return TrelListMethodsInClass(a.info(), className, &list, loadMethods); });
    // The list is released only after status 0. After a failure the pointer may still be the
    // planted value, which must not be freed, so it is only compared.
    if (o.status == 0 && list) {
        o.result = std::to_string(list->numMethods) + " entries";
        // Name and parameter count both go into the text: two entries could read "2 entries Open/1
        // Close/0".
        for (int32_t i = 0; i < list->numMethods; ++i)
            o.result += " " + bstr_text(list->ppMethodArray[i]->pName) + "/" +
                        std::to_string(list->ppMethodArray[i]->numParams);
        set_broken(o, TrelFreeVelkMethList(list) == 0, "the release failed");
    } else {
        // No partial list ever reaches the host.
        set_broken(o, list == nullptr, "*ppMethList is not null after a failure");
    }
    return o;
}

Outcome props(Window& w, const Assembly& a, const char* className) {
    Outcome o;
    // Starts null because here the pointer, not the status, decides whether there is a list to
    // read and release.
    VelkPropList* list = nullptr;
    {
        // The inner block ends right after the call, so standard output is back before anything is
        // reported.
        faults::QuietStdout quiet;  // the attribute texts
        o.status = w([&] { return TrelListPropsInClass(a.info(), className, &list); });
    }
    // Status 0 or -1 hands over the list (null only when its header could not be had).
    if (list) {
        o.result = std::to_string(list->numProps) + " entries";
        for (int32_t i = 0; i < list->numProps; ++i) o.result += " " + bstr_text(list->ppPropArray[i]->pName);
        // Status -1 may come with a partial list; any other failure status must come without one.
        // A list that breaks this is still released below.
        set_broken(o, o.status == 0 || o.status == -1, "a list came with status " + std::to_string(o.status));
        set_broken(o, TrelFreeVelkPropList(list) == 0, "the release failed");
    } else {
        // Having no list is allowed, but only together with a failure status.
        set_broken(o, o.status != 0, "status 0 without a list");
    }
    return o;
}

// The entries of an injected run's list are a leading part of the complete run's.
std::string leading_part(const Outcome& got, const Outcome& complete, faults::Site) {
    // An empty result means that no list was handed over. It must leave here, because names would
    // find no " entries" in it and substr would throw.
    if (got.result.empty()) return "";
    // Drops the count, which rightly differs for a partial list: "2 entries A B" becomes " entries
    // A B".
    auto names = [](const std::string& r) { return r.substr(r.find(" entries")); };
    const std::string part = names(got.result), whole = names(complete.result);
    // The match must end at a whole name. Against " entries A BC", the part " entries A" passes
    // because a space follows, while " entries A B" fails because a C does. When the texts match
    // but the sizes differ, whole is the longer one, so the index is in range.
    bool prefix = whole.compare(0, part.size(), part) == 0 &&
                  (part.size() == whole.size() || whole[part.size()] == ' ' || part == " entries");
    return prefix ? "" : "handed over " + got.result + ", not a leading part of " + complete.result;
}

// ---- The cases ------------------------------------------------------------------------

// Exhaustion of the heap or of strings, and failures of the library's C++ allocations,
// end each call with one of these statuses.
const std::set<int32_t> kNone{};

std::vector<Case> listing_cases() {
    std::vector<Case> cases;
    // The lambdas here and below capture pointers or small structs by value: they run after the
    // loop variables are gone, while the assemblies they point to last for the whole program.
    for (const Assembly* a : {&kLoader, &kCorlib}) {
        // No native block; the BSTR is the name (-1); a C++ failure can stop the loading.
        cases.push_back({"TrelGetStrongAssemblyName", a->describe(),
                         [a](Window& w) { return strong_name(w, *a); }, kNone, {-1}, {-1, 3}, nullptr});
    }
    // A failed block or string both end in 2 here; a failed C++ allocation may also end in 3 or 4.
    for (const Assembly* a : {&kTree, &kEmpty}) {
        cases.push_back({"TrelListClassesInAssembly", a->describe(),
                         [a](Window& w) { return namespaces(w, *a); }, {2}, {2}, {2, 3, 4}, nullptr});
    }
    struct ClassCase {
        const Assembly* a;
        const char* name;
    } class_cases[] = {{&kTree, "Document"}, {&kCorlib, "System.IO.FileNotFoundException"}};
    // Unlike the namespace listing, this lookup tells the two apart: a failed native block gives
    // 2, a failed string -1.
    for (const ClassCase& c : class_cases) {
        cases.push_back({"TrelGetClassInfo", c.a->name + " " + c.name,
                         [c](Window& w) { return class_info(w, *c.a, c.name); }, {2}, {-1}, {-1, 2, 3},
                         nullptr});
    }
    // The class Methods appears twice, so that the same type is listed once for its methods and
    // once for its constructors.
    struct MemberCase {
        const char* name;
        bool loadMethods;
    } method_cases[] = {{"Methods", true}, {"Derived", true}, {"Methods", false}, {"MethodsOverflow", true}};
    for (const MemberCase& c : method_cases) {
        // A header that cannot be had is the lookup's failure (5).
        cases.push_back({"TrelListMethodsInClass",
                         std::string(c.loadMethods ? "methods of " : "constructors of ") + c.name,
                         [c](Window& w) { return methods(w, kMembers, c.name, c.loadMethods); }, {-1, 5},
                         {-1}, {-1, 3, 5}, nullptr});
    }
    // These are the cases that need leading_part, because this export may hand over an incomplete
    // list. Heap and string failures must give -1, the failure status props accepts with a list; 3
    // and 6 have to come without one.
    for (const char* name : {"Props", "PropsDerived", "PropsOverflow"}) {
        cases.push_back({"TrelListPropsInClass", name, [name](Window& w) { return props(w, kMembers, name); },
                         {-1}, {-1}, {-1, 3, 6}, leading_part});
    }
    return cases;
}

TEST(AllocationFaults, EveryListingAndLookup) {
    for (const Case& c : listing_cases()) faults::sweep_all(c);
}

// The release functions allocate nothing: armed at every site, they make no request.
TEST(AllocationFaults, TheReleasesAllocateNothing) {
    // Each case builds its data with a plain call and passes only the release through w. The
    // status sets are empty because no request, and so no injected failure, is expected.
    std::vector<Case> cases;
    cases.push_back({"TrelFreeNamespaceArray", "ListingTree", [](Window& w) {
                         Outcome o;
                         VelkAssemblyInfo info = kTree.info();
                         o.status = TrelListClassesInAssembly(&info, nullptr);
                         // If the listing itself fails, its status becomes the outcome and nothing
                         // is released.
                         if (o.status == 0)
                             o.status = w([&] { return TrelFreeNamespaceArray(info.ppNameSpaceArray, info.numNameSpaces); });
                         return o;
                     }, kNone, kNone, kNone, nullptr});
    cases.push_back({"TrelFreeVelkClassInfo", "ListingTree Document", [](Window& w) {
                         Outcome o;
                         VelkClassInfo record{};
                         o.status = TrelGetClassInfo(kTree.info(), "Document", &record);
                         if (o.status == 0) o.status = w([&] { return TrelFreeVelkClassInfo(&record); });
                         return o;
                     }, kNone, kNone, kNone, nullptr});
    cases.push_back({"TrelFreeVelkMethList", "methods of Methods", [](Window& w) {
                         Outcome o;
                         VelkMethList* list = nullptr;
                         o.status = TrelListMethodsInClass(kMembers.info(), "Methods", &list, 1);
                         if (o.status == 0) o.status = w([&] { return TrelFreeVelkMethList(list); });
                         return o;
                     }, kNone, kNone, kNone, nullptr});
    cases.push_back({"TrelFreeVelkPropList", "Props", [](Window& w) {
                         Outcome o;
                         VelkPropList* list = nullptr;
                         {
                             // Covers the listing alone; the release below runs with standard
                             // output restored.
                             faults::QuietStdout quiet;
                             o.status = TrelListPropsInClass(kMembers.info(), "Props", &list);
                         }
                         if (o.status == 0) o.status = w([&] { return TrelFreeVelkPropList(list); });
                         return o;
                     }, kNone, kNone, kNone, nullptr});
    for (const Case& c : cases) faults::sweep_all(c);
}

// Initialisation uses neither seam; a C++ failure ends it with 0.
TEST(AllocationFaults, Initialisation) {
    faults::sweep_all({"InitCapstan", "a resource directory", [](Window& w) {
                           Outcome o;
                           // Built before w makes the call, so the string's own allocations are
                           // not among those being failed. Static storage keeps the pointer valid
                           // after the run.
                           static const std::string dir = testpaths::build() + "/lib";
                           // The sense is the reverse of the other exports: 1 is success and 0 is
                           // failure, hence the 0 in the C++ set.
                           o.status = w([&] { return InitCapstan(dir.c_str()); });
                           return o;
                       }, kNone, kNone, {0}, nullptr});
}

}  // namespace
