// The bridge with the real agent, each BSTR and each C++ allocation of a call failed in
// turn: the agent's error code always arrives, its message whole or not at all, and
// nothing is left behind.
#include <gtest/gtest.h>

#include "bridge_support.h"
#include "capstan_callbacks.h"
#include "paths.h"

namespace {

using bridgefaults::message_case;
using faults::Case;
using faults::Outcome;
using faults::Window;

// Puts the agent-facing exports through faults::sweep_all in four groups: refused operations,
// operations without a message, successful calls and the domain exports. refused_operations builds
// the largest group once per test, and message_case gives each case its allowed statuses and its
// check on the message. The environment initialises the library once before the first test, and a
// failure there stops the run. The tests share static argument variables and the host's top-level
// domain, so a test that changes the domain has to put it back.
class HalyardEnvironment : public ::testing::Environment {
    void SetUp() override { ASSERT_EQ(InitCapstan((testpaths::build() + "/lib").c_str()), 1); }
};
const auto* const env = ::testing::AddGlobalTestEnvironment(new HalyardEnvironment);

const std::string kTarget = testpaths::fixture("BridgeTarget.dll");
// The result points into s, so s must outlive the call that uses it; kTarget does, being a
// namespace-scope constant.
const unsigned char* text(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.c_str()); }
const unsigned char* text(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// Serves as object handle, event cookie and domain id alike; the cases hold only while none of
// these has been given out under this number.
constexpr int32_t kNeverIssued = 123457;

// Fills the callback argument of the delegate and event cases, which are refused before anything
// could call it.
int32_t never_called(void*, int32_t, const HalyardValue*, HalyardValue*, char*, int32_t) { return 1; }

// The operations with an errStrOut, each given what makes the agent refuse it.
std::vector<Case> refused_operations(const char* where) {
    // Static because the cases run after this function has returned, when a captured reference to
    // an ordinary local would dangle. All cases share these variables, so none may rely on what an
    // earlier call left in them.
    static int32_t out = 0;
    static int32_t value[4] = {0, 0, 0, 0};
    // A variable rather than the constant because TrelConvertToVelkType takes the handle by
    // address.
    static int32_t handle = kNeverIssued;
    std::vector<Case> cases;
    // The scenario is why followed by where: "a handle never issued" with ", panel domain" becomes
    // "a handle never issued, panel domain", which tells the two tests' reports apart.
    auto add = [&](const char* name, const char* why, std::function<int32_t(VelkStrHandle*)> op) {
        cases.push_back(message_case(name, std::string(why) + where, std::move(op)));
    };
    // The assembly is the one SuccessfulCalls creates an object from, so the class name alone
    // causes the refusal.
    add("TrelCreateInstance", "a class the assembly lacks", [](VelkStrHandle* e) {
        return TrelCreateInstance(text(kTarget), text("Capstan.Fixtures.Missing"), 0, nullptr, nullptr, &out, e);
    });
    add("TrelInvokeProperty", "a handle never issued", [](VelkStrHandle* e) {
        return TrelInvokeProperty(0, nullptr, nullptr, kNeverIssued, "Count", value, nullptr, 1, e);
    });
    add("TrelGetSetField", "a handle never issued", [](VelkStrHandle* e) {
        return TrelGetSetField(0, nullptr, nullptr, kNeverIssued, "Count", value, 1, e);
    });
    add("TrelInvokeMethod", "a handle never issued", [](VelkStrHandle* e) {
        return TrelInvokeMethod(0, nullptr, nullptr, kNeverIssued, "ToString", 0, nullptr, nullptr, value, e);
    });
    add("TrelConvertToTrelType", "no type descriptor", [](VelkStrHandle* e) {
        return TrelConvertToTrelType(value, TDIter{nullptr}, "System.Int64", &out, e);
    });
    // A type descriptor is supplied here, unlike in the case before, so that the handle is what
    // gets refused.
    add("TrelConvertToVelkType", "a handle never issued", [](VelkStrHandle* e) {
        static const int16_t kind[2] = {1, 0};
        return TrelConvertToVelkType(&handle, value, TDIter{kind}, 0, 0, e);
    });
    add("TrelIsDownCastOK", "a handle never issued", [](VelkStrHandle* e) {
        return TrelIsDownCastOK(kNeverIssued, nullptr, "System.Object", &out, e);
    });
    add("TrelCreateDelegate", "a delegate type the core library lacks", [](VelkStrHandle* e) {
        return TrelCreateDelegate(text("mscorlib"), text("System.NoSuchDelegate"), never_called, nullptr, &out, e);
    });
    add("TrelAddEventHandler", "a handle never issued", [](VelkStrHandle* e) {
        return TrelAddEventHandler(0, nullptr, nullptr, kNeverIssued, "Disposed", never_called, nullptr, &out, e);
    });
    add("TrelRemoveEventHandler", "a cookie never issued", [](VelkStrHandle* e) {
        return TrelRemoveEventHandler(0, kNeverIssued, e);
    });
    return cases;
}

// Sets no top-level domain itself, so it depends on the panel test having put that back to 0 if
// the tests run in another order.
TEST(BridgeAllocationFaults, AgentErrorsInTheLibrarysDomain) {
    for (const Case& c : refused_operations("")) faults::sweep_all(c);
}

TEST(BridgeAllocationFaults, AgentErrorsFromAPanelsDomain) {
    int32_t panel = 0;
    testhost::HostString err;
    // A fatal check: without a panel the test ends here, before the top-level domain has been
    // changed.
    ASSERT_EQ(TrelCreateAppDomain(nullptr, nullptr, "Faults", &panel, err.out()), 0) << err.text();
    testhost::set_top_level_domain(panel);
    for (const Case& c : refused_operations(", panel domain")) faults::sweep_all(c);
    // Done before the domain is freed, so that the host never names a freed domain as its top
    // level. A fatal assertion inside sweep_all returns only from sweep_all, so this line is still
    // reached.
    testhost::set_top_level_domain(0);
    EXPECT_EQ(TrelFreeAppDomain(panel, nullptr), 0);
}

// The two operations that deliver no message: the code alone.
TEST(BridgeAllocationFaults, OperationsWithoutAMessage) {
    using faults::kCompleteStatus;
    // Wraps an operation as a case's run function. The inner lambda copies op because it outlives
    // this call's parameter.
    auto quiet = [](std::function<int32_t()> op) {
        return [op](Window& w) {
            Outcome o;
            // Compared with the count afterwards instead of with zero, so entries left by earlier
            // calls do not matter: 2 before and 2 after passes, 2 and 3 does not.
            size_t before = testhost::deliveries().size();
            o.status = w(op);
            if (testhost::deliveries().size() != before) o.broken = "a message was delivered";
            return o;
        };
    };
    static int32_t out = 0;
    // The two empty sets stand for native blocks and BSTRs, which these calls are not expected to
    // request. A C++ failure may leave the usual status or end in -1 or 14. With no message to
    // compare, there is no extra check.
    faults::sweep_all({"TrelGetMarshaledInstance", "a domain that is not the top level's",
                       quiet([] { return TrelGetMarshaledInstance(kNeverIssued, kNeverIssued, &out); }),
                       {}, {}, {kCompleteStatus, -1, bridgefaults::kOutOfMemory}, nullptr});
    faults::sweep_all({"TrelCloseInstance", "a handle never issued",
                       quiet([] { return TrelCloseInstance(0, kNeverIssued); }),
                       {}, {}, {kCompleteStatus, -1, bridgefaults::kOutOfMemory}, nullptr});
}

// Successful calls deliver nothing; only the C++ site can reach them.
TEST(BridgeAllocationFaults, SuccessfulCalls) {
    using faults::kCompleteStatus;
    // kCompleteStatus is absent from the C++ set, so a failed allocation may not pass as success.
    // The object is closed outside w, which keeps the cleanup out of the faulted call; instance
    // starts at 0 so that a run that made nothing closes nothing.
    faults::sweep_all({"TrelCreateInstance", "a fixture object, closed after", [](Window& w) {
                           int32_t instance = 0;
                           Outcome o = bridgefaults::call(w, [&](VelkStrHandle* e) {
                               return TrelCreateInstance(text(kTarget), text("Capstan.Fixtures.BridgeTarget"), 0,
                                                         nullptr, nullptr, &instance, e);
                           });
                           if (instance != 0) TrelCloseInstance(0, instance);
                           return o;
                       }, {}, {}, {-1, bridgefaults::kOutOfMemory}, nullptr});
    faults::sweep_all({"TrelCreateAppDomain", "a panel's domain, freed after", [](Window& w) {
                           int32_t id = 0;
                           Outcome o = bridgefaults::call(w, [&](VelkStrHandle* e) {
                               return TrelCreateAppDomain(nullptr, nullptr, "Faults", &id, e);
                           });
                           if (id != 0) TrelFreeAppDomain(id, nullptr);
                           return o;
                       }, {}, {}, {-1, bridgefaults::kOutOfMemory}, nullptr});
    // The domain is created before w is used, so the faults meet only the release. Each run makes
    // its own because a successful release uses it up.
    faults::sweep_all({"TrelFreeAppDomain", "a panel's domain", [](Window& w) {
                           int32_t id = 0;
                           TrelCreateAppDomain(nullptr, nullptr, "Faults", &id, nullptr);
                           return bridgefaults::call(w, [&](VelkStrHandle* e) { return TrelFreeAppDomain(id, e); });
                       }, {}, {}, {-1, bridgefaults::kOutOfMemory}, nullptr});
}

// The domain exports' own refusals.
TEST(BridgeAllocationFaults, DomainExportsRefusing) {
    // The braced list's cases live until the loop ends, so binding them by reference is sound. The
    // first is refused for its null id pointer, the second for its id.
    for (const Case& c : {
             message_case("TrelCreateAppDomain", "no place for the id",
                          [](VelkStrHandle* e) { return TrelCreateAppDomain(nullptr, nullptr, "Faults", nullptr, e); }),
             message_case("TrelFreeAppDomain", "an id never issued",
                          [](VelkStrHandle* e) { return TrelFreeAppDomain(kNeverIssued, e); }),
         })
        faults::sweep_all(c);
}

}  // namespace
