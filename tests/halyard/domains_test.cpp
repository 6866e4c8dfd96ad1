// Agents in other application domains: made there from the agent's file, given Init,
// and reached from the library's domain through proxies; instances handed between
// agents with GetMarshaledInstance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent.h"
#include "paths.h"
#include "platform/mono/call.h"
#include "platform/dotnet/thread_scope.h"

namespace {

using namespace agenttest;
using namespace capstan::dotnet;

constexpr const char* kRemote = "Capstan.Fixtures.RemoteTarget";
constexpr const char* kCopied = "Capstan.Fixtures.CopiedTarget";

// A child domain with an agent in it, as the library makes one for a panel.
struct Child {
    Persistent<AppDomain> domain;
    Agent agent;
    std::string name;

    explicit Child(const std::string& friendly) : name(friendly) {
        prepare_runtime();
        ThreadScope scope;
        AppDomainSetup setup = AppDomainSetup::New();
        setup.SetApplicationBase(String::FromAnsi((testpaths::build() + "/lib").c_str()));
        AppDomain made = AppDomain::CreateDomain(String::FromAnsi(friendly.c_str()), Object(), setup);
        domain = Persistent<AppDomain>(made);
        agent = Agent::MakeIn(made);
    }

    void Unload() {
        ThreadScope scope;
        AppDomain::Unload(domain.get());
    }
};

std::string local_domain_name() {
    ThreadScope scope;
    return AppDomain::CurrentDomain().FriendlyName().ToUtf8();
}

class AgentDomains : public ::testing::Test {
protected:
    static constexpr int32_t kChildId = 501;

    static void SetUpTestSuite() {
        LocalAgent();  // the local agent first: it answers for domain 0
        child_ = new Child("halyard-child");
        Outcome o = child_->agent.Init(kChildId);
        ASSERT_TRUE(o.ok) << o;
    }

    const Agent& local = LocalAgent();
    const Agent& child = child_->agent;
    int32_t local_before = local.LiveHandles();
    int32_t child_before = child.LiveHandles();

    void TearDown() override {
        EXPECT_EQ(local.LiveHandles(), local_before) << "local handles left behind";
        EXPECT_EQ(child.LiveHandles(), child_before) << "child handles left behind";
    }

    static Child* child_;
};
Child* AgentDomains::child_ = nullptr;

// The method's String result, or its error.
std::string call_text(const Agent& agent, int32_t object, const char* method) {
    std::vector<HalyardValue> out;
    Outcome o = agent.Call(object, method, {}, {}, &out);
    return o.ok ? Agent::Take(out[0]) : "<" + std::to_string(o.code) + ">";
}

int32_t call_int(const Agent& agent, int32_t object, const char* method) {
    std::vector<HalyardValue> out;
    Outcome o = agent.Call(object, method, {}, {}, &out);
    return o.ok && out[0].kind == kInt32 ? out[0].u.i32 : -9999;
}

TEST_F(AgentDomains, AnAgentMadeInAChildDomainWorksThere) {
    int32_t object = child.New(kTarget, {I32(4)});
    ASSERT_NE(object, 0);
    std::vector<HalyardValue> out;
    ASSERT_TRUE(child.Static(kTarget, "DomainName", {}, {}, &out).ok);
    EXPECT_EQ(Agent::Take(out[0]), "halyard-child");
    EXPECT_NE(local_domain_name(), "halyard-child");
    EXPECT_EQ(child.Field(object, "Count").u.i32, 4);
    // Handles are each agent's own: the child's handle means nothing here.
    EXPECT_EQ(local.FreeInstance(object).code, kInvalidHandle);
    EXPECT_TRUE(child.FreeInstance(object).ok);
}

TEST_F(AgentDomains, MarshalByRefObjectsReachTheDefaultAgentAsProxies) {
    int32_t there = child.New(kRemote, {I32(5)});
    ASSERT_NE(there, 0);
    int32_t here = -1;
    Outcome o = local.GetMarshaledInstance(kChildId, there, &here);
    ASSERT_TRUE(o.ok) << o;
    ASSERT_GT(here, 0);

    EXPECT_EQ(call_text(local, here, "DomainName"), "halyard-child");  // runs over there
    EXPECT_EQ(call_int(local, here, "Increment"), 6);
    EXPECT_EQ(call_int(child, there, "Increment"), 7);  // one object
    EXPECT_EQ(local.Field(here, "Value").u.i32, 7);
    ASSERT_TRUE(local.SetField(here, "Value", I32(20)).ok);
    EXPECT_EQ(child.Field(there, "Value").u.i32, 20);
    std::vector<HalyardValue> out;
    ASSERT_TRUE(local.Call(here, "Next", {"int&"}, {Empty()}, &out).ok);
    EXPECT_EQ(out[1].u.i32, 21);

    struct Cast {
        const char* asmName;
        const char* type;
        int32_t expected;
    } casts[] = {{target_asm(), kRemote, 1}, {nullptr, "System.MarshalByRefObject", 1}, {target_asm(), kTarget, 0}};
    for (const Cast& c : casts) {
        int32_t ok = -1;
        ASSERT_TRUE(local.IsDownCastOK(here, c.asmName, c.type, &ok).ok) << c.type;
        EXPECT_EQ(ok, c.expected) << c.type;
    }

    // The handle here and the one there are released on their own.
    EXPECT_TRUE(local.FreeInstance(here).ok);
    EXPECT_EQ(call_int(child, there, "Increment"), 21);
    EXPECT_TRUE(child.FreeInstance(there).ok);
}

// Repeated calls through a proxy keep going through reflection, which carries them
// across; they are never made by a compiled invoker.
TEST_F(AgentDomains, RepeatedProxyCallsAreCarriedAcross) {
    int32_t there = child.New(kRemote, {I32(1)});
    int32_t here = -1;
    ASSERT_TRUE(local.GetMarshaledInstance(kChildId, there, &here).ok);
    int64_t compiled = local.CompiledCalls();
    for (int32_t expected = 2; expected < 6; ++expected) EXPECT_EQ(call_int(local, here, "Increment"), expected);
    EXPECT_EQ(call_int(child, there, "Increment"), 6);
    EXPECT_EQ(local.CompiledCalls(), compiled);
    EXPECT_TRUE(local.FreeInstance(here).ok);
    EXPECT_TRUE(child.FreeInstance(there).ok);
}

TEST_F(AgentDomains, SerializableObjectsArriveAsCopies) {
    int32_t there = child.New(kCopied, {I32(5)});
    int32_t here = -1;
    Outcome o = local.GetMarshaledInstance(kChildId, there, &here);
    ASSERT_TRUE(o.ok) << o;
    EXPECT_EQ(call_text(local, here, "DomainName"), local_domain_name());  // the copy lives here
    EXPECT_EQ(call_int(local, here, "Increment"), 6);
    EXPECT_EQ(call_int(child, there, "Increment"), 6);  // the original is untouched
    EXPECT_TRUE(local.FreeInstance(here).ok);
    EXPECT_TRUE(child.FreeInstance(there).ok);
}

// The receiving domain has never loaded the object's assembly: it is loaded before the
// object arrives, so the proxy is fully typed and the copy can be read.
TEST_F(AgentDomains, ObjectsOfAssembliesOnlyTheOwnerHasLoaded) {
    const std::string far = testpaths::fixture("FarTarget.dll");
    struct Case {
        const char* className;
        bool remote;
    } cases[] = {{"Capstan.Fixtures.Far.FarTarget", true}, {"Capstan.Fixtures.Far.FarCopy", false}};
    for (const Case& c : cases) {
        int32_t there = 0;
        ASSERT_TRUE(child.CreateInstance(far.c_str(), c.className, {}, nullptr, &there).ok);
        int32_t here = -1;
        Outcome o = local.GetMarshaledInstance(kChildId, there, &here);
        ASSERT_TRUE(o.ok) << c.className << ": " << o;
        EXPECT_EQ(call_text(local, here, "DomainName"), c.remote ? "halyard-child" : local_domain_name());
        EXPECT_EQ(local.Field(here, "Value").u.i32, c.remote ? 1 : 2);
        int32_t ok = -1;
        ASSERT_TRUE(local.IsDownCastOK(here, nullptr, c.className, &ok).ok);
        EXPECT_EQ(ok, 1);
        EXPECT_TRUE(local.FreeInstance(here).ok);
        EXPECT_TRUE(child.FreeInstance(there).ok);
    }
}

TEST_F(AgentDomains, MarshallingFailures) {
    int32_t plain = child.New("Capstan.Fixtures.LocalTarget");
    ASSERT_NE(plain, 0);
    struct Case {
        int32_t domain;
        int32_t instance;
        bool with_result;
        int32_t code;
    } cases[] = {
        {kChildId, plain, true, kNotMarshalable},  // neither MarshalByRefObject nor serializable
        {kChildId, 888888, true, kInvalidHandle},
        {kChildId, -1, true, kInvalidHandle},
        {4040, plain, true, kUnknownDomain},
        {kChildId, plain, false, kBadArgument},
    };
    for (const Case& c : cases) {
        int32_t result = -1;
        Outcome o = local.GetMarshaledInstance(c.domain, c.instance, c.with_result ? &result : nullptr);
        EXPECT_EQ(o.code, c.code) << c.domain << "/" << c.instance << ": " << o;
        EXPECT_TRUE(o.has_text);
        EXPECT_EQ(result, -1);
    }
    // No instance is no instance in any domain.
    int32_t result = -1;
    ASSERT_TRUE(local.GetMarshaledInstance(kChildId, 0, &result).ok);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(child.FreeInstance(plain).ok);
}

TEST_F(AgentDomains, AChildAgentReachesTheDefaultAgentAndItself) {
    // A child domain's agent as the top-level one: instances of the default agent
    // (domain 0) come to it.
    int32_t here = local.New(kRemote, {I32(1)});
    int32_t there = -1;
    Outcome o = child.GetMarshaledInstance(0, here, &there);
    ASSERT_TRUE(o.ok) << o;
    EXPECT_EQ(call_text(child, there, "DomainName"), local_domain_name());
    EXPECT_EQ(call_int(child, there, "Increment"), 2);
    EXPECT_EQ(local.Field(here, "Value").u.i32, 2);

    // Its own domain id names itself: a second handle of the same object.
    int32_t again = -1;
    ASSERT_TRUE(child.GetMarshaledInstance(kChildId, there, &again).ok);
    EXPECT_NE(again, there);
    EXPECT_EQ(call_int(child, again, "Increment"), 3);
    // And the default agent, asked for its own domain, does the same.
    int32_t local_again = -1;
    ASSERT_TRUE(local.GetMarshaledInstance(0, here, &local_again).ok);
    EXPECT_EQ(call_int(local, local_again, "Increment"), 4);

    for (int32_t h : {there, again}) EXPECT_TRUE(child.FreeInstance(h).ok);
    for (int32_t h : {here, local_again}) EXPECT_TRUE(local.FreeInstance(h).ok);
}

TEST_F(AgentDomains, BetweenTwoChildDomains) {
    Child second("halyard-second");
    ASSERT_TRUE(second.agent.Init(502).ok);
    int32_t there = second.agent.New(kRemote);
    int32_t here = -1;
    Outcome o = child.GetMarshaledInstance(502, there, &here);
    ASSERT_TRUE(o.ok) << o;
    EXPECT_EQ(call_text(child, here, "DomainName"), "halyard-second");
    EXPECT_TRUE(child.FreeInstance(here).ok);
    EXPECT_TRUE(second.agent.FreeInstance(there).ok);
    second.Unload();
}

TEST_F(AgentDomains, AnUnloadedDomainIsForgotten) {
    Child gone("halyard-gone");
    ASSERT_TRUE(gone.agent.Init(503).ok);
    int32_t there = gone.agent.New(kRemote);
    int32_t here = -1;
    ASSERT_TRUE(local.GetMarshaledInstance(503, there, &here).ok);
    gone.Unload();

    int32_t result = -1;
    Outcome o = local.GetMarshaledInstance(503, there, &result);
    EXPECT_EQ(o.code, kUnknownDomain) << o;
    // A proxy into the domain that went fails cleanly, and its handle still closes.
    std::vector<HalyardValue> out;
    o = local.Call(here, "Increment", {}, {}, &out);
    EXPECT_EQ(o.code, kDomainUnloaded) << o;
    EXPECT_TRUE(local.FreeInstance(here).ok);
}

TEST_F(AgentDomains, InitEntersTheAgentUnderItsLatestId) {
    Child moved("halyard-moved");
    EXPECT_EQ(moved.agent.Init(0).code, kBadArgument);  // 0 is the default domain's
    ASSERT_TRUE(moved.agent.Init(601).ok);
    ASSERT_TRUE(moved.agent.Init(602).ok);
    int32_t there = moved.agent.New(kRemote);
    int32_t here = -1;
    EXPECT_EQ(local.GetMarshaledInstance(601, there, &here).code, kUnknownDomain);
    ASSERT_TRUE(local.GetMarshaledInstance(602, there, &here).ok);
    EXPECT_EQ(call_text(local, here, "DomainName"), "halyard-moved");
    EXPECT_TRUE(local.FreeInstance(here).ok);
    moved.Unload();
}

TEST_F(AgentDomains, AgentsHaveNoLeaseToExpire) {
    ThreadScope scope;
    MonoClass* k = mono_class_from_name(halyard_image(), "Halyard", "DomainAgent");
    MonoMethod* lease = find_method(k, "InitializeLifetimeService", 0);
    EXPECT_TRUE(invoke_virtual(lease, local.object(), nullptr).is_null());
}

}  // namespace
