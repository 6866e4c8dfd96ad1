// The bridge's own failures under faults: a default agent that cannot be made, and
// error objects that cannot be read or made (a scripted probe agent). Each BSTR and
// C++ allocation on the way to the message is failed in turn.
//
// The probe is scripted through its environment (PROBE_SCRIPT), not through host
// functions of this executable: the test host's own allocations must not run inside
// the managed agent while C++ allocations are being failed.
#include <gtest/gtest.h>

#include <cstdlib>

#include "bridge_support.h"
#include "paths.h"

namespace {

using bridgefaults::message_case;
using faults::Case;
using faults::Outcome;
using faults::Window;

// What the probe answers for a failure it did not make itself (TrelErrorFromException).
constexpr int32_t kProbeCaught = 990;
constexpr int32_t kNeverIssued = 123457;

int32_t down_cast(VelkStrHandle* e) {
    static int32_t ok = 0;
    return TrelIsDownCastOK(kNeverIssued, nullptr, "System.Object", &ok, e);
}

std::function<Outcome(Window&)> without_message(std::function<int32_t()> op) {
    return [op](Window& w) {
        Outcome o;
        size_t before = testhost::deliveries().size();
        o.status = w(op);
        if (testhost::deliveries().size() != before) o.broken = "a message was delivered";
        return o;
    };
}

// One process: the default agent is made on its first successful attempt, so the
// missing agent comes first, then the probe.
TEST(BridgeOwnFailures, UnderFaults) {
    using faults::kCompleteStatus;
    static int32_t out = 0;

    // No halyard.dll in the resource directory: every call is the library's own -1, with a
    // message naming the path where the export has an errStrOut.
    ASSERT_EQ(InitCapstan(testpaths::fixture("probe-missing").c_str()), 1);
    std::vector<Case> missing;
    missing.push_back(message_case("TrelIsDownCastOK", "no agent", down_cast));
    missing.push_back(message_case("TrelCreateInstance", "no agent", [](VelkStrHandle* e) {
        return TrelCreateInstance(nullptr, nullptr, 0, nullptr, nullptr, &out, e);
    }));
    missing.push_back({"TrelGetMarshaledInstance", "no agent",
                       without_message([] { return TrelGetMarshaledInstance(kNeverIssued, 1, &out); }),
                       {}, {}, {kCompleteStatus}, nullptr});
    missing.push_back({"TrelCloseInstance", "no agent", without_message([] { return TrelCloseInstance(0, 1); }),
                       {}, {}, {kCompleteStatus}, nullptr});
    for (const Case& c : missing) {
        faults::sweep_all(c);
        faults::Window clean(faults::Site::Heap, 0);
        EXPECT_EQ(c.run(clean).status, -1) << c.export_name;
    }

    // The probe, scripted case by case.
    ASSERT_EQ(InitCapstan(testpaths::fixture("probe").c_str()), 1);
    struct Scripted {
        const char* script;
        const char* scenario;
        int32_t status;  // without faults
        bool marshaled;  // through TrelGetMarshaledInstance (no message) instead
    } scripted[] = {
        {"IsDownCastOK=fail:7:scripted refusal", "an error with a text", 7, false},
        {"IsDownCastOK=fail:7", "an error without a text", 7, false},
        {"IsDownCastOK=badtext", "an error whose text cannot be read", -1, false},
        {"IsDownCastOK=badcode", "an error whose code cannot be read", -1, false},
        {"IsDownCastOK=throw:first", "a throw made into an error", kProbeCaught, false},
        {"IsDownCastOK=throw:first|TrelErrorFromException=throw:second", "a throw no error is made of", -1, false},
        {"GetMarshaledInstance=throw:first|TrelErrorFromException=throw:second", "a throw no error is made of", -1, true},
        {"GetMarshaledInstance=fail:7:scripted refusal", "an error with a text", 7, true},
    };
    for (const Scripted& s : scripted) {
        ASSERT_EQ(setenv("PROBE_SCRIPT", s.script, 1), 0);
        Case c = s.marshaled
                     ? Case{"TrelGetMarshaledInstance", s.scenario,
                            without_message([] { return TrelGetMarshaledInstance(kNeverIssued, 1, &out); }), {}, {},
                            {kCompleteStatus, -1, kProbeCaught}, nullptr}
                     : message_case("TrelIsDownCastOK", s.scenario, down_cast, kProbeCaught);
        faults::sweep_all(c);
        faults::Window clean(faults::Site::Heap, 0);
        EXPECT_EQ(c.run(clean).status, s.status) << s.script;
    }
    unsetenv("PROBE_SCRIPT");
}

}  // namespace
