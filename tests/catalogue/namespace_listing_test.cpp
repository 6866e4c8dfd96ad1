// The namespace tree: grouping, order, flags, the failures, and what each leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "capstan.h"
#include "listing_support.h"
#include "platform/fault.h"

namespace {

using namespace listingtest;
using capstan::fault::Site;

// Sentinels for the record's two namespace fields: a failure must leave them as they are.
constexpr int32_t kUntouchedCount = -7;
VelkNamespaceInfo** const kUntouchedArray = reinterpret_cast<VelkNamespaceInfo**>(0x5a5a5a50);

struct Listing {
    int32_t status;
    VelkAssemblyInfo info;
};

Listing list(const char* name, const std::string& path) {
    Listing l{-99, {name, path.empty() ? nullptr : path.c_str(), kUntouchedCount, kUntouchedArray}};
    l.status = TrelListClassesInAssembly(&l.info, nullptr);
    return l;
}

bool untouched(const VelkAssemblyInfo& info) {
    return info.numNameSpaces == kUntouchedCount && info.ppNameSpaceArray == kUntouchedArray;
}

// Types whose names compare equal are in no particular order between them; order each
// such run by flag so the comparison does not depend on it.
Tree canonical(Tree tree) {
    for (auto& [ns, types] : tree) {
        for (size_t a = 0; a < types.size();) {
            size_t b = a;
            while (b < types.size() && types[b].first == types[a].first) ++b;
            std::sort(types.begin() + a, types.begin() + b);
            a = b;
        }
    }
    return tree;
}

TEST(NamespaceListing, GroupsSortsAndFlagsTheExportedTypes) {
    // Namespaces and names in the culture's order (alpha before Zeta, apple before Box`1,
    // Zebra last); the global types and the real namespace NULL share one entry; nested
    // public types sit under their enclosing type's namespace by simple name, one of them
    // beside a type of the same name; non-public and protected nested types are absent.
    // Flag 1: a public instance constructor (delegates, an abstract class that declares
    // a public one, a struct that declares one); 0: interfaces, enumerations, a class
    // whose constructors are all non-public, a static class, a plain struct.
    const Tree expected = {
        {"alpha", {{"First", 1}}},
        {"Listing.Chains",
         {{"Direct", 1}, {"Document", 1}, {"Failure", 1}, {"IDerivedThing", 0}, {"IThing", 0},
          {"Kind", 0}, {"Leaf", 1}, {"Value", 0}, {"Wrapper`1", 1}}},
        {"Listing.Shapes",
         {{"AbstractShape", 1}, {"apple", 1}, {"Box`1", 1}, {"Callback", 1}, {"Colour", 0},
          {"Guarded", 0}, {"Helpers", 0}, {"Inner", 1}, {"IShape", 0}, {"Outer", 1}, {"Point", 0},
          {"ProtectedShape", 0}, {"Sized", 1}, {"Zebra", 0}, {"Zebra", 1}}},
        {"NULL", {{"GlobalThing", 1}, {"IGlobal", 0}, {"Nested", 1}, {"RealNull", 1}}},
        {"Zeta", {{"Omega", 1}}},
    };
    Live before = Live::now();
    Listing l = list("ListingTree", fixture("ListingTree"));
    ASSERT_EQ(l.status, 0);
    EXPECT_EQ(canonical(read_tree(l.info)), expected);
    for (int32_t i = 0; i < l.info.numNameSpaces; ++i)
        EXPECT_EQ(l.info.ppNameSpaceArray[i]->numClasses,
                  static_cast<int32_t>(expected[i].second.size()));
    EXPECT_EQ(TrelFreeNamespaceArray(l.info.ppNameSpaceArray, l.info.numNameSpaces), 0);
    EXPECT_EQ(Live::now(), before) << describe(Live::now());
}

TEST(NamespaceListing, CoreLibrarySample) {
    Listing l = list("mscorlib", "");
    ASSERT_EQ(l.status, 0);
    Tree tree = read_tree(l.info);
    TrelFreeNamespaceArray(l.info.ppNameSpaceArray, l.info.numNameSpaces);

    auto flag_of = [&](const std::string& ns, const std::string& type) {
        for (const auto& [name, types] : tree)
            if (name == ns)
                for (const auto& [t, flag] : types)
                    if (t == type) return flag;
        return -1;
    };
    const struct {
        const char* ns;
        const char* type;
        int32_t flag;
    } cases[] = {
        {"System", "Object", 1},      {"System", "String", 1},  {"System", "Exception", 1},
        {"System", "Action", 1},      {"System", "Math", 0},    {"System", "IDisposable", 0},
        {"System", "DayOfWeek", 0},   {"System", "Int32", 0},   {"System", "Type", 0},
        {"System.Collections", "ArrayList", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(flag_of(c.ns, c.type), c.flag) << c.ns << "." << c.type;
    for (const auto& [name, types] : tree) EXPECT_FALSE(types.empty()) << name;
}

TEST(NamespaceListing, NoExportedTypesGivesAnAllocatedEmptyArray) {
    Live before = Live::now();
    Listing l = list("ListingEmpty", fixture("ListingEmpty"));
    ASSERT_EQ(l.status, 0);
    EXPECT_EQ(l.info.numNameSpaces, 0);
    ASSERT_NE(l.info.ppNameSpaceArray, nullptr);
    EXPECT_EQ(Live::now().blocks, before.blocks + 1);  // the array, and nothing else
    EXPECT_EQ(TrelFreeNamespaceArray(l.info.ppNameSpaceArray, 0), 0);
    EXPECT_EQ(Live::now(), before) << describe(Live::now());
}

TEST(NamespaceListing, FailuresLeaveTheRecordAsItWas) {
    const struct {
        const char* what;
        const char* name;
        std::string path;
        int32_t status;
    } cases[] = {
        // GetExportedTypes cannot load a base class from an assembly that is not there.
        {"a base class in a missing assembly", "ListingOrphan", fixture("ListingOrphan"), 4},
        {"an assembly that cannot be loaded", "No.Such.Assembly", "/no/such/file.dll", 3},
        {"no name at all", nullptr, "", 3},
    };
    for (const auto& c : cases) {
        Live before = Live::now();
        Listing l = list(c.name, c.path);
        EXPECT_EQ(l.status, c.status) << c.what;
        EXPECT_TRUE(untouched(l.info)) << c.what;
        EXPECT_EQ(Live::now(), before) << c.what << ": " << describe(Live::now());
    }
    EXPECT_EQ(TrelListClassesInAssembly(nullptr, nullptr), 3);
}

TEST(NamespaceListing, NeverReadsTheVariant) {
    VelkAssemblyInfo info{"ListingEmpty", nullptr, 0, nullptr};
    std::string path = fixture("ListingEmpty");
    info.pAssemblyPath = path.c_str();
    // An address that would fault if it were read or written.
    ASSERT_EQ(TrelListClassesInAssembly(&info, reinterpret_cast<void*>(0x8)), 0);
    TrelFreeNamespaceArray(info.ppNameSpaceArray, info.numNameSpaces);
}

TEST(NamespaceListing, ReleaseOfNothingIsHarmless) {
    EXPECT_EQ(TrelFreeNamespaceArray(nullptr, 0), 0);
    EXPECT_EQ(TrelFreeNamespaceArray(nullptr, 3), 0);
}

// Fails the n-th native block or BSTR of one listing, for n = 1, 2, ... until a listing
// completes without reaching it. Each failure gives 2, leaves the record's fields as they
// were, and leaves nothing allocated.
TEST(NamespaceListing, EveryExhaustionIsStatusTwoWithNothingLeft) {
    for (Site site : {Site::Heap, Site::Bstr}) {
        const char* what = site == Site::Heap ? "block" : "BSTR";
        int64_t n = 1;
        for (;; ++n) {
            Live before = Live::now();
            int64_t requests = capstan::fault::requests(site);
            capstan::fault::fail_nth(site, n);
            Listing l = list("ListingTree", fixture("ListingTree"));
            bool injected = capstan::fault::requests(site) - requests >= n;
            capstan::fault::fail_nth(site, 0);
            if (!injected) {
                ASSERT_EQ(l.status, 0) << what << " " << n;
                TrelFreeNamespaceArray(l.info.ppNameSpaceArray, l.info.numNameSpaces);
                EXPECT_EQ(Live::now(), before) << describe(Live::now());
                break;
            }
            EXPECT_EQ(l.status, 2) << what << " " << n;
            EXPECT_TRUE(untouched(l.info)) << what << " " << n;
            EXPECT_EQ(Live::now(), before) << what << " " << n << ": " << describe(Live::now());
        }
        // The pointer array, and per namespace its record and two arrays; the namespace
        // names and the type names.
        EXPECT_EQ(n - 1, site == Site::Heap ? 1 + 5 * 3 : 5 + 30) << what;
    }
}

}  // namespace
