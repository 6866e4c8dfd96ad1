// Every allocation and every string of a listing failed in turn: the listing gives its
// status for exhausted memory, hands over only what it should, and leaks nothing.
#include <gtest/gtest.h>

#include <string>

#include "capstan.h"
#include "member_records.h"
#include "platform/dotnet/gc_handle.h"
#include "platform/fault.h"

namespace {

using capstan::fault::Site;

enum class Kind { Constructors, Methods, Properties };

struct Outcome {
    int32_t status;
    bool handed_over;    // a list came back (and was released here)
    int32_t entries;     // entries in it
    std::string broken;  // invariants it broke
};

Outcome run(Kind kind, const char* className) {
    Outcome out{};
    VelkAssemblyInfo info = members::file_info(members::fixture_dll());
    if (kind == Kind::Properties) {
        VelkPropList* list = nullptr;
        members::StdoutCapture quiet;  // the attribute texts
        out.status = TrelListPropsInClass(info, className, &list);
        quiet.finish();
        if ((out.handed_over = list != nullptr)) {
            out.entries = list->numProps;
            out.broken = members::broken_invariants(list);
            EXPECT_EQ(TrelFreeVelkPropList(list), 0);
        }
    } else {
        VelkMethList* list = nullptr;
        out.status = TrelListMethodsInClass(info, className, &list, kind == Kind::Methods);
        if ((out.handed_over = list != nullptr)) {
            out.entries = list->numMethods;
            out.broken = members::broken_invariants(list);
            EXPECT_EQ(TrelFreeVelkMethList(list), 0);
        }
    }
    return out;
}

TEST(Exhaustion, EveryAllocationAndStringFailsInTurn) {
    struct Case {
        Kind kind;
        const char* className;
    } cases[] = {
        {Kind::Methods, "Methods"},  // enumerations, arrays of them, optional parameters
        {Kind::Methods, "Derived"},  // declaring-type names
        {Kind::Constructors, "Methods"},
        {Kind::Properties, "Props"},  // enumerations, arrays of interfaces, fields
        {Kind::Properties, "PropsDerived"},
    };
    for (const Case& c : cases) {
        const Outcome complete = run(c.kind, c.className);
        ASSERT_EQ(complete.status, 0) << c.className;
        for (Site site : {Site::Heap, Site::Bstr}) {
            const char* site_name = site == Site::Heap ? "allocation" : "string";
            int64_t n = 1;
            for (;; ++n) {
                SCOPED_TRACE(std::string(c.className) + ": " + site_name + " " + std::to_string(n));
                members::Live before = members::live();
                int64_t handles = capstan::dotnet::GcHandle::live();
                int64_t requests = capstan::fault::requests(site);
                capstan::fault::fail_nth(site, n);
                Outcome o = run(c.kind, c.className);
                capstan::fault::fail_nth(site, 0);
                bool injected = capstan::fault::requests(site) - requests >= n;
                EXPECT_EQ(members::live(), before);
                EXPECT_EQ(capstan::dotnet::GcHandle::live(), handles);
                if (!injected) {
                    EXPECT_EQ(o.status, 0);
                    EXPECT_EQ(o.entries, complete.entries);
                    break;
                }
                EXPECT_EQ(o.broken, "");
                bool header = site == Site::Heap && n == 1;
                if (c.kind == Kind::Properties) {
                    // The complete entries before the failure are handed over, unless
                    // the header itself could not be had.
                    EXPECT_EQ(o.status, -1);
                    EXPECT_EQ(o.handed_over, !header);
                    EXPECT_LT(o.entries, complete.entries);
                } else {
                    // Nothing is handed over; a header that cannot be had is a lookup failure.
                    EXPECT_EQ(o.status, header ? 5 : -1);
                    EXPECT_FALSE(o.handed_over);
                }
                if (::testing::Test::HasFailure()) break;  // one broken run says enough
            }
            if (!::testing::Test::HasFailure()) {
                EXPECT_GT(n, 10) << c.className << ": too few " << site_name << "s to have tested much";
            }
        }
    }
}

}  // namespace
