// Class information: the interface flag, the base chain with each base's assembly, the
// lookups that find nothing or fail, and what every failure leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capstan.h"
#include "listing_support.h"
#include "platform/fault.h"

namespace {

using namespace listingtest;
using capstan::fault::Site;
using testsupport::bstr_text;

VelkBaseClassList* const kStale = reinterpret_cast<VelkBaseClassList*>(0x5a5a5a50);

const std::string kCore = "mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089";
const std::string kXml = "System.Xml, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089";
const std::string kBase = "ListingBase, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null";

struct Base {
    std::string name, full_name, assembly;
    bool operator==(const Base& o) const {
        return name == o.name && full_name == o.full_name && assembly == o.assembly;
    }
};
std::ostream& operator<<(std::ostream& out, const Base& b) {
    return out << b.name << " | " << b.full_name << " | " << b.assembly;
}
const Base kObject{"Object", "System.Object", kCore};
const Base kValueType{"ValueType", "System.ValueType", kCore};

struct Answer {
    int32_t status;
    int32_t flags;
    bool has_list;
    std::vector<Base> chain;
};

VelkAssemblyInfo assembly(const std::string& which, std::string& path) {
    if (which.rfind("Listing", 0) == 0) {
        path = fixture(which);
        return {which.c_str(), path.c_str(), 0, nullptr};
    }
    return {which.c_str(), nullptr, 0, nullptr};
}

// Asks with a record that holds stale values, reads the answer and releases it.
Answer ask(const std::string& which, const char* className) {
    std::string path;
    VelkAssemblyInfo info = assembly(which, path);
    VelkClassInfo record{0x55, kStale};
    Answer a{};
    a.status = TrelGetClassInfo(info, className, &record);
    a.flags = record.flags;
    a.has_list = record.pBaseClassList != nullptr;
    if (const VelkBaseClassList* list = record.pBaseClassList) {
        for (int32_t i = 0; i < list->numBaseClasses; ++i) {
            const VelkBaseClassInfo* b = list->ppBaseClassArray[i];
            a.chain.push_back({bstr_text(b->pName), bstr_text(b->pFullName), bstr_text(b->pAsmName)});
        }
    }
    EXPECT_EQ(TrelFreeVelkClassInfo(&record), 0);
    return a;
}

TEST(ClassInfo, InterfaceFlagAndBaseChain) {
    const struct {
        const char* assembly;
        const char* name;
        Answer answer;
    } cases[] = {
        {"ListingTree", "Listing.Chains.Direct", {0, 0, true, {kObject}}},
        {"ListingTree", "Direct", {0, 0, true, {kObject}}},  // by simple name
        // Each base names the assembly that defines it, not the one that was loaded.
        {"ListingTree", "Leaf",
         {0, 0, true,
          {{"Middle", "Listing.Base.Middle", kBase}, {"Root", "Listing.Base.Root", kBase}, kObject}}},
        {"ListingTree", "Document",
         {0, 0, true,
          {{"OverXml", "Listing.Base.OverXml", kBase},
           {"XmlDocument", "System.Xml.XmlDocument", kXml},
           {"XmlNode", "System.Xml.XmlNode", kXml},
           kObject}}},
        {"ListingTree", "Failure",
         {0, 0, true,
          {{"IOException", "System.IO.IOException", kCore},
           {"SystemException", "System.SystemException", kCore},
           {"Exception", "System.Exception", kCore},
           kObject}}},
        {"ListingTree", "Value", {0, 0, true, {kValueType, kObject}}},
        {"ListingTree", "Kind", {0, 0, true, {{"Enum", "System.Enum", kCore}, kValueType, kObject}}},
        {"ListingTree", "Listing.Shapes.Colour",
         {0, 0, true, {{"Enum", "System.Enum", kCore}, kValueType, kObject}}},
        {"ListingTree", "Callback",
         {0, 0, true,
          {{"MulticastDelegate", "System.MulticastDelegate", kCore},
           {"Delegate", "System.Delegate", kCore},
           kObject}}},
        // A generic instance over open parameters has no full name: an absent text.
        {"ListingTree", "Wrapper`1", {0, 0, true, {{"List`1", "<null>", kCore}, kObject}}},
        {"ListingTree", "Listing.Shapes.Outer+Inner", {0, 0, true, {kObject}}},
        {"ListingTree", "IThing", {0, 2, false, {}}},
        {"ListingTree", "IDerivedThing", {0, 2, false, {}}},
        {"mscorlib", "System.Object", {0, 0, false, {}}},
        {"mscorlib", "System.IDisposable", {0, 2, false, {}}},
        {"mscorlib", "System.Int32", {0, 0, true, {kValueType, kObject}}},
        // Not found: the same empty answer as System.Object's.
        {"ListingTree", "NoSuchClass", {0, 0, false, {}}},
        {"ListingTree", "direct", {0, 0, false, {}}},
        {"ListingOrphan", "Orphans.Fine", {0, 0, true, {kObject}}},
        // The lookup fails: an empty name is refused; by full name the base's assembly is
        // missing; by simple name the walk over all types cannot load them. Asked again, the
        // run time hands out the broken class without a base, which is still a failure.
        {"ListingTree", "", {-1, 0, false, {}}},
        {"ListingOrphan", "Orphans.Orphan", {-1, 0, false, {}}},
        {"ListingOrphan", "Orphans.Orphan", {-1, 0, false, {}}},
        {"ListingOrphan", "Orphan", {-1, 0, false, {}}},
        {"No.Such.Assembly", "Anything", {3, 0, false, {}}},
    };
    for (const auto& c : cases) {
        Live before = Live::now();
        Answer a = ask(c.assembly, c.name);
        std::string what = std::string(c.assembly) + " " + c.name;
        EXPECT_EQ(a.status, c.answer.status) << what;
        EXPECT_EQ(a.flags, c.answer.flags) << what;
        EXPECT_EQ(a.has_list, c.answer.has_list) << what;
        EXPECT_EQ(a.chain, c.answer.chain) << what;
        EXPECT_EQ(Live::now(), before) << what << ": " << describe(Live::now());
    }
}

TEST(ClassInfo, BadArguments) {
    // A null record: nothing is read, not even the assembly's name.
    VelkAssemblyInfo unreadable{reinterpret_cast<const char*>(0x8), nullptr, 0, nullptr};
    EXPECT_EQ(TrelGetClassInfo(unreadable, "Anything", nullptr), 0);

    // A null class name is refused as a failed lookup, with the record emptied.
    std::string path = fixture("ListingTree");
    VelkClassInfo record{0x55, kStale};
    EXPECT_EQ(TrelGetClassInfo({"ListingTree", path.c_str(), 0, nullptr}, nullptr, &record), -1);
    EXPECT_EQ(record.flags, 0);
    EXPECT_EQ(record.pBaseClassList, nullptr);

    // A null assembly name cannot be loaded.
    record = {0x55, kStale};
    EXPECT_EQ(TrelGetClassInfo({nullptr, nullptr, 0, nullptr}, "Direct", &record), 3);
    EXPECT_EQ(record.flags, 0);
    EXPECT_EQ(record.pBaseClassList, nullptr);
}

TEST(ClassInfo, ReleaseFreesOnlyWhatHangsBeneath) {
    EXPECT_EQ(TrelFreeVelkClassInfo(nullptr), 0);
    VelkClassInfo empty{2, nullptr};
    EXPECT_EQ(TrelFreeVelkClassInfo(&empty), 0);
    EXPECT_EQ(empty.flags, 2);

    Live before = Live::now();
    std::string path = fixture("ListingTree");
    VelkClassInfo record{};
    ASSERT_EQ(TrelGetClassInfo({"ListingTree", path.c_str(), 0, nullptr}, "Leaf", &record), 0);
    // The list, its array and three entries of three strings each.
    EXPECT_EQ(Live::now().blocks, before.blocks + 5);
    EXPECT_EQ(Live::now().bstrs, before.bstrs + 9);
    VelkClassInfo copy = record;
    EXPECT_EQ(TrelFreeVelkClassInfo(&record), 0);
    // The record itself is the host's: neither freed nor changed.
    EXPECT_EQ(record.flags, copy.flags);
    EXPECT_EQ(record.pBaseClassList, copy.pBaseClassList);
    EXPECT_EQ(Live::now(), before) << describe(Live::now());

    // The same record may be filled again; the call empties it first.
    ASSERT_EQ(TrelGetClassInfo({"ListingTree", path.c_str(), 0, nullptr}, "IThing", &record), 0);
    EXPECT_EQ(record.flags, 2);
    EXPECT_EQ(record.pBaseClassList, nullptr);
}

// Fails the n-th native block, then the n-th BSTR, of one call on a chain that crosses
// three assemblies, until a call completes without reaching it. A block gives 2, a string
// -1; either way the record holds no list and nothing is left allocated.
TEST(ClassInfo, EveryExhaustionIsReportedWithNothingLeft) {
    std::string path = fixture("ListingTree");
    const VelkAssemblyInfo info{"ListingTree", path.c_str(), 0, nullptr};
    for (Site site : {Site::Heap, Site::Bstr}) {
        const char* what = site == Site::Heap ? "block" : "BSTR";
        int64_t n = 1;
        for (;; ++n) {
            Live before = Live::now();
            int64_t requests = capstan::fault::requests(site);
            capstan::fault::fail_nth(site, n);
            VelkClassInfo record{0x55, kStale};
            int32_t status = TrelGetClassInfo(info, "Document", &record);
            bool injected = capstan::fault::requests(site) - requests >= n;
            capstan::fault::fail_nth(site, 0);
            if (!injected) {
                ASSERT_EQ(status, 0) << what << " " << n;
                ASSERT_NE(record.pBaseClassList, nullptr);
                EXPECT_EQ(record.pBaseClassList->numBaseClasses, 4);
                TrelFreeVelkClassInfo(&record);
                EXPECT_EQ(Live::now(), before) << describe(Live::now());
                break;
            }
            EXPECT_EQ(status, site == Site::Heap ? 2 : -1) << what << " " << n;
            EXPECT_EQ(record.flags, 0) << what << " " << n;
            EXPECT_EQ(record.pBaseClassList, nullptr) << what << " " << n;
            EXPECT_EQ(Live::now(), before) << what << " " << n << ": " << describe(Live::now());
        }
        // The list, the array and four entries; three strings for each entry.
        EXPECT_EQ(n - 1, site == Site::Heap ? 6 : 12) << what;
    }
}

}  // namespace
