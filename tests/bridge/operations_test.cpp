// The object operations, served by the default agent and by the agent of a panel's
// domain: which agent receives each call, that every argument arrives unchanged and
// nothing behind the pointers is touched, and how the agent's answer becomes a status
// and a message.
#include <climits>
#include <functional>

#include "bridge_support.h"
#include "platform/dotnet/marshal.h"
#include "platform/fault.h"
#include "runtime.h"

namespace {

using namespace bridgetest;

const auto* const env = ::testing::AddGlobalTestEnvironment(new ProbeEnvironment("probe"));

int64_t value(const void* p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); }

// Addresses inside the page no one may touch, one per argument.
template <class T = int32_t>
T* at(size_t slot) {
    return static_cast<T*>(probe::untouchable(16 * slot));
}

const TDIter kCursor{at<const int16_t>(40)};

struct Operation {
    const char* name;  // the agent's operation
    std::function<int32_t(VelkStrHandle*)> call;
    std::vector<int64_t> args;  // what the agent must receive
};

// The seven operations with an errStrOut, each with distinctive values: extremes, a
// negative, a non-canonical flag, so that any change on the way would show.
std::vector<Operation> seven_operations() {
    auto u = [](size_t slot) { return at<const unsigned char>(slot); };
    auto c = [](size_t slot) { return at<const char>(slot); };
    return {
        {"CreateInstance",
         [=](VelkStrHandle* e) { return TrelCreateInstance(u(1), u(2), 3, at(4), at(5), at(6), e); },
         {value(u(1)), value(u(2)), 3, value(at(4)), value(at(5)), value(at(6))}},
        {"InvokeProperty",
         [=](VelkStrHandle* e) {
             return TrelInvokeProperty(1, u(7), u(8), INT32_MIN, c(9), at(10), c(11), 7, e);
         },
         {1, value(u(7)), value(u(8)), INT32_MIN, value(c(9)), value(at(10)), value(c(11)), 7}},
        {"GetSetField",
         [=](VelkStrHandle* e) { return TrelGetSetField(0, u(12), u(13), INT32_MAX, c(14), at(15), -2, e); },
         {0, value(u(12)), value(u(13)), INT32_MAX, value(c(14)), value(at(15)), -2}},
        {"InvokeMethod",
         [=](VelkStrHandle* e) {
             return TrelInvokeMethod(-1, u(16), u(17), 42, c(18), 5, at<const char*>(19), at(20),
                                     at(21), e);
         },
         {-1, value(u(16)), value(u(17)), 42, value(c(18)), 5, value(at(19)), value(at(20)),
          value(at(21))}},
        // The conversions receive the descriptor address held in the cursor.
        {"ConvertToTrelType",
         [=](VelkStrHandle* e) { return TrelConvertToTrelType(at<void>(22), kCursor, c(23), at(24), e); },
         {value(at(22)), value(kCursor.pTD), value(c(23)), value(at(24))}},
        {"ConvertToVelkType",
         [=](VelkStrHandle* e) { return TrelConvertToVelkType(at(25), at<void>(26), kCursor, 9, -9, e); },
         {value(at(25)), value(at(26)), value(kCursor.pTD), 9, -9}},
        {"IsDownCastOK",
         [=](VelkStrHandle* e) { return TrelIsDownCastOK(-77, c(27), c(28), at(29), e); },
         {-77, value(c(27)), value(c(28)), value(at(29))}},
    };
}

// Where the agent lives: the library's own domain (no domain named, none top-level),
// or a panel's domain that the host reports as its top-level one.
enum class Where { DefaultAgent, PanelAgent };

class Operations : public BridgeTest, public ::testing::WithParamInterface<Where> {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        if (GetParam() == Where::PanelAgent) {
            domain_ = make_domain("Panel");
            testhost::set_top_level_domain(domain_);
        }
        probe::clear_calls();
    }
    void TearDown() override {
        if (domain_) {
            EXPECT_EQ(TrelFreeAppDomain(domain_, nullptr), 0);
        }
        BridgeTest::TearDown();
    }

    // The one call the agent received, from the agent this test expects.
    probe::Call only_call(const std::string& op) {
        auto received = probe::calls(op);
        EXPECT_EQ(received.size(), 1u) << op;
        if (received.empty()) return {};
        const probe::Call& c = received.front();
        if (GetParam() == Where::PanelAgent) {
            EXPECT_EQ(c["domain"], "Panel") << op;
            EXPECT_FALSE(c.in_default_domain()) << op;
        } else {
            EXPECT_TRUE(c.in_default_domain()) << op;
            EXPECT_EQ(c["agent"], "1") << op << ": the default agent is made once";
        }
        return c;
    }

    int32_t domain_ = 0;
};

TEST_P(Operations, EveryArgumentReachesTheAgentUnchangedAndNothingIsTouched) {
    // errStrOut too points where no one may look: success must leave it alone.
    auto* untouchable_err = at<VelkStrHandle>(60);
    for (const Operation& op : seven_operations()) {
        probe::clear_calls();
        EXPECT_EQ(op.call(untouchable_err), 0) << op.name;
        EXPECT_EQ(only_call(op.name).args(), op.args) << op.name;
    }

    probe::clear_calls();
    // Not the top-level domain, so the agent is asked.
    EXPECT_EQ(TrelGetMarshaledInstance(domain_ + 1000, -6, at(61)), 0);
    EXPECT_EQ(only_call("GetMarshaledInstance").args(),
              (std::vector<int64_t>{domain_ + 1000, -6, value(at(61))}));

    EXPECT_EQ(TrelCloseInstance(0, INT32_MIN), 0);
    EXPECT_EQ(only_call("FreeInstance").args(), (std::vector<int64_t>{INT32_MIN}));
    EXPECT_TRUE(testhost::deliveries().empty());
}

struct Answer {
    const char* script;     // the agent's directives
    int32_t status;
    const char* delivered;  // the text delivered, or null for no delivery
};

// The agent's error object decides the status; its text, if any, goes to the host string.
const Answer kAnswers[] = {
    {"ok", 0, nullptr},
    {"fail:7:seven went wrong", 7, "seven went wrong"},
    {"fail:0:a text with code 0", 0, "a text with code 0"},
    {"fail:-3:", -3, ""},  // an empty text is a text
    {"fail:9", 9, nullptr},
    {"fail:-1:the agent's own -1", -1, "the agent's own -1"},
    {"throw:exploded", 990, "caught System.InvalidOperationException: exploded"},
    {"badcode", -1,
     "the domain agent's error could not be read: System.InvalidOperationException: probe: the "
     "code cannot be read"},
    {"badtext", -1,
     "the domain agent's error could not be read: System.InvalidOperationException: probe: the "
     "text cannot be read"},
};

TEST_P(Operations, StatusAndMessageFollowTheErrorObject) {
    for (const Operation& op : seven_operations()) {
        for (const Answer& a : kAnswers) {
            SCOPED_TRACE(std::string(op.name) + " / " + a.script);
            probe::script(op.name, a.script);
            testhost::HostString err;
            err.set("left by an earlier call");
            testhost::clear_deliveries();
            EXPECT_EQ(op.call(err.out()), a.status);
            auto sent = testhost::deliveries();
            if (a.delivered) {
                ASSERT_EQ(sent.size(), 1u);
                EXPECT_EQ(sent[0].text, a.delivered);
                EXPECT_EQ(sent[0].zero, 0);
                EXPECT_EQ(sent[0].forty_eight, 48);
                EXPECT_EQ(sent[0].err_str_out, static_cast<void*>(err.out()));
                EXPECT_EQ(sent[0].zero2, 0);
                EXPECT_EQ(err.text(), a.delivered);
            } else {
                EXPECT_TRUE(sent.empty());
                EXPECT_EQ(err.text(), "left by an earlier call");
            }

            // Without errStrOut: the same status, and nothing delivered.
            testhost::clear_deliveries();
            EXPECT_EQ(op.call(nullptr), a.status);
            EXPECT_TRUE(testhost::deliveries().empty());
        }
        probe::script(op.name, "");
    }
}

TEST_P(Operations, AFailedDeliveryKeepsTheStatusAndLeavesTheStringAlone) {
    probe::script("IsDownCastOK", "fail:7:lost on the way");
    testhost::HostString err;
    err.set("earlier");
    int64_t bstrs = capstan::dotnet::Marshal::LiveBSTRs();
    capstan::fault::fail_nth(capstan::fault::Site::Bstr, 1);
    int32_t ok = 0;
    EXPECT_EQ(TrelIsDownCastOK(1, nullptr, nullptr, &ok, err.out()), 7);
    capstan::fault::fail_nth(capstan::fault::Site::Bstr, 0);
    EXPECT_TRUE(testhost::deliveries().empty());
    EXPECT_EQ(err.text(), "earlier");
    // Delivered texts are freed right after delivery.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(TrelIsDownCastOK(1, nullptr, nullptr, &ok, err.out()), 7);
    EXPECT_EQ(testhost::deliveries().size(), 3u);
    EXPECT_EQ(capstan::dotnet::Marshal::LiveBSTRs(), bstrs);
}

TEST_P(Operations, AnExceptionWithoutAnErrorObject) {
    testhost::HostString err;
    const Operation op = seven_operations().front();
    probe::script(op.name, "throw:first failure");

    // TrelErrorFromException answering null counts as success.
    probe::script("TrelErrorFromException", "null");
    EXPECT_EQ(op.call(err.out()), 0);
    EXPECT_TRUE(testhost::deliveries().empty());

    // One that fails itself leaves the bridge's own status and both failures named.
    probe::script("TrelErrorFromException", "throw:cannot convert");
    EXPECT_EQ(op.call(err.out()), -1);
    EXPECT_EQ(err.text(),
              "the call failed (System.InvalidOperationException: first failure) and the domain "
              "agent made no error object of it: System.InvalidOperationException: cannot convert");

    // The exception handed over is the one the agent threw, in the library's domain; on
    // .NET the agent's entry points convert it where the agent is.
    auto conversions = probe::calls("TrelErrorFromException");
    ASSERT_FALSE(conversions.empty());
    EXPECT_EQ(conversions.back()["exception"], "System.InvalidOperationException: first failure");
    EXPECT_EQ(conversions.back().in_default_domain(), !(testruntime::dotnet() && GetParam() == Where::PanelAgent));
}

TEST_P(Operations, MarshaledInstanceAndCloseNeverDeliverAMessage) {
    probe::script("GetMarshaledInstance", "fail:6:not delivered");
    probe::script("FreeInstance", "fail:8:not delivered either");
    int32_t out = 0;
    EXPECT_EQ(TrelGetMarshaledInstance(domain_ + 1, 3, &out), 6);
    EXPECT_EQ(TrelCloseInstance(0, 3), 8);
    probe::script("FreeInstance", "throw:closing failed");
    EXPECT_EQ(TrelCloseInstance(0, 3), 990);
    EXPECT_TRUE(testhost::deliveries().empty());
}

TEST_P(Operations, OutputsHoldWhatTheAgentLeft) {
    // After an error the library writes nothing over what the agent stored.
    probe::script("CreateInstance", "write:31;fail:2:half done");
    probe::script("GetMarshaledInstance", "write:32;fail:3");
    int32_t instance = -1, marshaled = -1;
    EXPECT_EQ(TrelCreateInstance(nullptr, nullptr, 0, nullptr, nullptr, &instance, nullptr), 2);
    EXPECT_EQ(TrelGetMarshaledInstance(domain_ + 1, 3, &marshaled), 3);
    EXPECT_EQ(instance, 31);
    EXPECT_EQ(marshaled, 32);
}

INSTANTIATE_TEST_SUITE_P(Agents, Operations,
                         ::testing::Values(Where::DefaultAgent, Where::PanelAgent),
                         [](const auto& info) {
                             return info.param == Where::DefaultAgent ? "DefaultAgent" : "PanelAgent";
                         });

class MarshaledInstance : public BridgeTest {};

TEST_F(MarshaledInstance, TheTopLevelDomainsOwnInstanceIsCopied) {
    int32_t panel = make_domain("Panel");
    struct Case {
        int32_t top_level, appDomainId;
    } cases[] = {{0, 0}, {panel, panel}};
    for (const Case& c : cases) {
        testhost::set_top_level_domain(c.top_level);
        int asked = testhost::top_level_domain_calls();
        int32_t out = 0;
        EXPECT_EQ(TrelGetMarshaledInstance(c.appDomainId, 1234, &out), 0);
        EXPECT_EQ(out, 1234);
        EXPECT_EQ(testhost::top_level_domain_calls(), asked + 1);
    }
    EXPECT_TRUE(probe::calls("GetMarshaledInstance").empty());
    EXPECT_EQ(TrelFreeAppDomain(panel, nullptr), 0);
}

TEST_F(MarshaledInstance, WithoutAnOutputTheHostIsStillAskedFirst) {
    probe::script("GetMarshaledInstance", "fail:5:never called");
    int asked = testhost::top_level_domain_calls();
    EXPECT_EQ(TrelGetMarshaledInstance(77, 1, nullptr), 0);
    EXPECT_EQ(testhost::top_level_domain_calls(), asked + 1);
    EXPECT_TRUE(probe::calls("GetMarshaledInstance").empty());
}

TEST_F(MarshaledInstance, AnotherDomainsInstanceIsTheAgentsToMarshal) {
    int32_t panel = make_domain("Panel");
    testhost::set_top_level_domain(panel);
    probe::clear_calls();
    probe::script("GetMarshaledInstance", "write:99");
    int32_t out = 0;
    // From the library's domain (id 0) into the top-level one: the top-level agent answers.
    EXPECT_EQ(TrelGetMarshaledInstance(0, 12, &out), 0);
    EXPECT_EQ(out, 99);
    auto calls = probe::calls("GetMarshaledInstance");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["domain"], "Panel");
    EXPECT_EQ(TrelFreeAppDomain(panel, nullptr), 0);
}

class CloseInstance : public BridgeTest {};

TEST_F(CloseInstance, InstanceZeroStillChoosesTheAgentButClosesNothing) {
    int asked = testhost::top_level_domain_calls();
    EXPECT_EQ(TrelCloseInstance(0, 0), 0);
    EXPECT_EQ(testhost::top_level_domain_calls(), asked + 1);
    int32_t panel = make_domain("Panel");
    EXPECT_EQ(TrelCloseInstance(panel, 0), 0);
    EXPECT_TRUE(probe::calls("FreeInstance").empty());
    EXPECT_EQ(TrelFreeAppDomain(panel, nullptr), 0);
}

TEST_F(CloseInstance, TheNamedDomainsAgentClosesEvenBesideAnotherTopLevelDomain) {
    int32_t named = make_domain("Named");
    int32_t top = make_domain("Top");
    testhost::set_top_level_domain(top);
    EXPECT_EQ(TrelCloseInstance(named, 5), 0);
    EXPECT_EQ(TrelCloseInstance(0, 6), 0);
    auto calls = probe::calls("FreeInstance");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["domain"], "Named");
    EXPECT_EQ(calls[0].args(), (std::vector<int64_t>{5}));
    EXPECT_EQ(calls[1]["domain"], "Top");
    EXPECT_EQ(TrelFreeAppDomain(named, nullptr), 0);
    EXPECT_EQ(TrelFreeAppDomain(top, nullptr), 0);
}

}  // namespace
