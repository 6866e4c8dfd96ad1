// Calls into a panel's domain: the library calls the agent inside that domain, which
// must give what the agent in the library's own domain gives; the panel's own
// assemblies are shadow-copied and the agent's is not (else every call through the
// proxy takes the run time's slow path); and a call through the agent's relay (a
// compiled call through the proxy, the way where the direct one cannot serve) into a
// domain that has gone fails as it did through the run time's reflective dispatch.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>

#include "bridge/direct_agent.h"
#include "bridge/domain_manager.h"
#include "capstan_halyard.h"
#include "bridge_support.h"
#include "paths.h"
#include "platform/mono/call.h"
#include "platform/dotnet/exception.h"
#include "platform/dotnet/gc_handle.h"
#include "platform/dotnet/thread_scope.h"

namespace {

using namespace bridgetest;
namespace dotnet = capstan::dotnet;


class AcrossEnvironment : public ::testing::Environment {
    void SetUp() override { ASSERT_EQ(InitCapstan((testpaths::build() + "/lib").c_str()), 1); }
};
const auto* const env = ::testing::AddGlobalTestEnvironment(new AcrossEnvironment);

const std::string kFixture = testpaths::fixture("BridgeTarget.dll");
const unsigned char* text(const char* t) { return reinterpret_cast<const unsigned char*>(t); }
int32_t* values(HalyardValue* v) { return reinterpret_cast<int32_t*>(v); }
constexpr const char* kTarget = "Capstan.Fixtures.BridgeTarget";

// A scratch directory, removed at the end.
class Scratch {
public:
    // mkdtemp replaces the X's in name itself, so name must be a writable array and afterwards
    // holds the real directory. With a leaf, root_ moves one level down while top_ stays on the
    // outer directory, so the destructor removes both.
    explicit Scratch(const std::string& leaf = "") {
        char name[] = "/tmp/capstan-across-XXXXXX";
        root_ = mkdtemp(name) ? name : "";
        if (!leaf.empty()) root_ = mkdir(leaf);
        top_ = name;
    }
    ~Scratch() {
        if (!top_.empty()) std::system(("rm -rf '" + top_ + "'").c_str());
    }
    const std::string& path() const { return root_; }
    std::string mkdir(const std::string& relative) const {
        std::string p = root_ + "/" + relative;
        ::mkdir(p.c_str(), 0755);
        return p;
    }
    void copy(const std::string& from, const std::string& relative) const {
        std::ifstream in(from, std::ios::binary);
        std::ofstream(root_ + "/" + relative, std::ios::binary) << in.rdbuf();
    }

private:
    std::string root_, top_;
};

// Callers subtract two readings, so calls relayed earlier do not matter. The agent's static method
// is looked up once and kept; it returns a boxed Int64, which is copied out while the temporary
// that invoke returned still lives.
int64_t relayed_calls() {
    dotnet::ThreadScope scope;
    static MonoMethod* m = dotnet::find_method(capstan::bridge::agent_class(), "RelayedCalls", 0);
    return *static_cast<int64_t*>(mono_object_unbox(dotnet::invoke(m, nullptr, nullptr).get()));
}

// A transcript of calls through the exports; handles are written by the order in which
// they were made, so that transcripts of different agents compare.
class Transcript {
public:
    explicit Transcript(int32_t domain) : domain_(domain) {}

    int calls = 0;  // calls that reached an agent
    std::string log;

    // `delivers`: the export delivers a failure's text (all but TrelCloseInstance).
    void status(const char* what, int32_t status, testhost::HostString& err, bool delivers = true) {
        // This is the only place that counts, so the total can be matched against the direct-call
        // counter. A call that reaches no agent has to be logged without this method, as the
        // freeing of a null array is.
        ++calls;
        log += std::string(what) + ": " + std::to_string(status);
        // Calls logged with delivers false were not given err, so its text could only stem from an
        // earlier call.
        if (status != 0 && delivers) log += " " + handles(err.text());
        log += "\n";
    }
    // Logs one record and uses up a String: its text is freed here, so a record must not be passed
    // twice. Arrays are only read, because the script gives them back through TrelFreeArray, and
    // object handles stay open.
    void value(const HalyardValue& v) {
        switch (v.kind) {
            case 0: log += "  Empty\n"; break;
            case 1: log += "  Int32 " + std::to_string(v.u.i32) + "\n"; break;
            case 2: log += "  Double " + std::to_string(v.u.f64) + "\n"; break;
            case 3: log += "  Boolean " + std::to_string(v.u.i32) + "\n"; break;
            case 4:
                log += std::string("  String ") + (v.u.text ? v.u.text : "<null>") + "\n";
                std::free(const_cast<char*>(v.u.text));
                break;
            case 5: log += "  Object " + handle(v.u.i32) + "\n"; break;
            case 6: log += "  Int64 " + std::to_string(v.u.i64) + "\n"; break;
            case 7: {
                if (!v.u.array) {
                    log += "  null Array\n";
                    break;
                }
                const HalyardArray& a = *v.u.array;
                log += "  Array of kind " + std::to_string(a.elementKind) + ":";
                for (int32_t i = 0; i < a.count; ++i) {
                    switch (a.elementKind) {
                        case 1: log += " " + std::to_string(a.u.i32[i]); break;
                        case 4: log += std::string(" ") + (a.u.text[i] ? a.u.text[i] : "<null>"); break;
                        // A null element is written as a plain 0 and takes no number, so it cannot
                        // shift the numbers of the handles after it.
                        case 5: log += " " + (a.u.i32[i] ? handle(a.u.i32[i]) : std::string("0")); break;
                        default: log += " ?"; break;
                    }
                }
                log += "\n";
                break;
            }
            default: log += "  kind " + std::to_string(v.kind) + "\n";
        }
    }
    // The first handle seen becomes #0, the next new one #1: 17, 23, 17 gives #0, #1, #0. Closing
    // a handle removes nothing from made_, so a value that is issued again keeps its first number.
    std::string handle(int32_t h) {
        for (size_t i = 0; i < made_.size(); ++i)
            if (made_[i] == h) return "#" + std::to_string(i);
        made_.push_back(h);
        return "#" + std::to_string(made_.size() - 1);
    }
    int32_t domain() const { return domain_; }

private:
    // The handles a text names ("handle 17", "object 17").
    std::string handles(const std::string& s) {
        // Rewrites only the number: if 17 is the first handle met, "object 17" becomes "object
        // #0". The iterator at marks the end of the last match, so the text between matches and
        // the tail after the last one are copied as they stand.
        static const std::regex named("(handle|object) (\\d+)");
        std::string result;
        auto at = s.cbegin();
        for (std::sregex_iterator m(s.begin(), s.end(), named), end; m != end; ++m) {
            result.append(at, (*m)[0].first);
            result += (*m)[1].str() + " " + handle(std::stoi((*m)[2].str()));
            at = (*m)[0].second;
        }
        return result.append(at, s.cend());
    }
    int32_t domain_;
    std::vector<int32_t> made_;
};

// Every export that reaches an agent, with results and failures of each.
void run_script(Transcript& t) {
    // Asserts nothing itself; the outcomes go into the transcript for the test to compare. The
    // caller must have made t.domain() the top-level domain before this, because the creating and
    // invoking exports take no domain, while the closing and freeing ones are given t.domain().
    testhost::HostString err;
    int32_t object = 0;
    // Kind 1 is Int32. The 5 given here and the 3 passed to Scale below lead to the Int32 15 that
    // the test looks for.
    HalyardValue ctor_args[] = {{1, 0, {5}}};
    HalyardValue ctor_out[2] = {};
    t.status("CreateInstance", TrelCreateInstance(text(kFixture.c_str()), text(kTarget), 1, values(ctor_args),
                                                  values(ctor_out), &object, err.out()), err);
    t.log += "  instance " + t.handle(object) + "\n";
    // Goes to the same object variable as the creation above, whose handle the rest of the script
    // still needs after this failure.
    t.status("CreateInstance of nothing", TrelCreateInstance(text(kFixture.c_str()), text("Capstan.Fixtures.Nope"),
                                                             0, nullptr, nullptr, &object, err.out()), err);

    struct Method {
        int32_t invokeType;
        const char* name;
        std::vector<const char*> types;
        std::vector<HalyardValue> args;
    } methods[] = {
        {0, "Scale", {"int"}, {{1, 0, {3}}}},
        {1, "Add", {"int", "int"}, {{1, 0, {2}}, {1, 0, {40}}}},
        {1, "Add", {"double", "double"}, {{2, 0, {0}}, {1, 0, {1}}}},
        {1, "Echo", {"string"}, {{4, 0, {0}}}},
        {1, "Split", {"int", "int&", "int&"}, {{1, 0, {9}}, {}, {}}},
        {1, "MakeLong", {"int"}, {{1, 0, {2}}}},
        {1, "Add", {"int", "int"}, {{4, 0, {0}}, {1, 0, {1}}}},  // a text for an int
        {1, "NoSuchMethod", {}, {}},
        {1, "Fail", {"string"}, {{4, 0, {0}}}},
        {0, "Describe", {}, {}},
    };
    // Braces in the table can set only the first member of the union, so doubles and texts are
    // filled in here by row index. A row inserted above these shifts the indexes: 2 is the double
    // Add, 3 Echo, 6 the Add given a text, 8 Fail.
    methods[2].args[0].u.f64 = 1.25;
    methods[3].args[0].u.text = "héllo";
    methods[6].args[0].u.text = "1";
    methods[8].args[0].u.text = "thrown";
    for (Method& m : methods) {
        // Slot 0 takes the result and the others the arguments as they come back, so Split with
        // three arguments has four. Each starts as Int32 -7: a slot the agent leaves alone shows
        // up in the log, and value() finds no stray text pointer in it to free.
        std::vector<HalyardValue> out(m.args.size() + 1, HalyardValue{1, 0, {-7}});
        int32_t status = TrelInvokeMethod(m.invokeType, m.invokeType ? text(kFixture.c_str()) : nullptr,
                                          m.invokeType ? text(kTarget) : nullptr, object, m.name,
                                          static_cast<int32_t>(m.args.size()), m.types.empty() ? nullptr : m.types.data(),
                                          m.args.empty() ? nullptr : values(m.args.data()), values(out.data()), err.out());
        t.status(m.name, status, err);
        for (HalyardValue& v : out) t.value(v);
        if (status == 0 && out[0].kind == 5)
            t.status("close", TrelCloseInstance(t.domain(), out[0].u.i32), err, false);
    }

    // Arrays and params: each array the agent writes is given back through the domain's
    // agent, once (a second time is refused).
    const char* values_class = "Capstan.Fixtures.ValueTarget";
    int32_t numbers[] = {4, 5};
    HalyardArray ints{1, 2, {numbers}};
    struct ArrayCall {
        const char* name;
        std::vector<HalyardValue> args;
    } array_calls[] = {
        {"Range", {{1, 0, {3}}}},
        {"Names", {{1, 0, {3}}}},
        {"Made", {{1, 0, {3}}}},
        {"Many", {{1, 0, {1}}, {1, 0, {2}}}},
        {"Ints", {{7, 0, {0}}}},
        {"LongOf", {{1, 0, {3}}}},
        {"NoInts", {}},
    };
    array_calls[4].args[0].u.array = &ints;
    for (ArrayCall& c : array_calls) {
        std::vector<HalyardValue> out(c.args.size() + 1, HalyardValue{});
        int32_t status = TrelInvokeMethod(1, text(kFixture.c_str()), text(values_class), 0, c.name,
                                          static_cast<int32_t>(c.args.size()), nullptr,
                                          c.args.empty() ? nullptr : values(c.args.data()), values(out.data()),
                                          err.out());
        t.status(c.name, status, err);
        t.value(out[0]);
        if (out[0].kind == 4) continue;
        if (out[0].kind == 7) {
            t.status("free array", TrelFreeArray(t.domain(), out[0].u.array), err, false);
            t.status("free array again", TrelFreeArray(t.domain(), out[0].u.array), err, false);
        }
    }
    // A null array reaches no agent.
    t.log += "free no array: " + std::to_string(TrelFreeArray(t.domain(), nullptr)) + "\n";

    HalyardValue v{1, 0, {8}};
    t.status("set Number", TrelInvokeProperty(0, nullptr, nullptr, object, "Number", values(&v), nullptr, 0, err.out()), err);
    // Cleared before a read, so that a get which writes nothing is logged as Empty and not as the
    // value just set. In these calls the number before the error argument is 0 to set and 1 to
    // get.
    v = {};
    t.status("get Summary", TrelInvokeProperty(0, nullptr, nullptr, object, "Summary", values(&v), nullptr, 1, err.out()), err);
    t.value(v);
    v = {1, 0, {12}};
    t.status("set Count", TrelGetSetField(0, nullptr, nullptr, object, "Count", values(&v), 0, err.out()), err);
    v = {};
    t.status("get Count", TrelGetSetField(0, nullptr, nullptr, object, "Count", values(&v), 1, err.out()), err);
    t.value(v);
    v = {1, 0, {1}};
    t.status("set Fixed", TrelGetSetField(0, nullptr, nullptr, object, "Fixed", values(&v), 0, err.out()), err);

    // The conversions learn the host's type through a pointer to a 16-bit kind: 1 goes with the
    // int32_t number, 2 with the double back. 1234 sent through System.Int64 and back is logged as
    // 1234.000000, since to_string writes six decimals.
    int16_t int_kind = 1, double_kind = 2;
    int32_t number = 1234, converted = 0;
    t.status("ConvertToTrelType", TrelConvertToTrelType(&number, TDIter{&int_kind}, "System.Int64", &converted,
                                                        err.out()), err);
    double back = 0;
    t.status("ConvertToVelkType", TrelConvertToVelkType(&converted, &back, TDIter{&double_kind}, 1, 0, err.out()),
             err);
    t.log += "  " + std::to_string(back) + "\n";
    int32_t ok = -1;
    t.status("IsDownCastOK", TrelIsDownCastOK(object, kFixture.c_str(), kTarget, &ok, err.out()), err);
    t.status("IsDownCastOK", TrelIsDownCastOK(object, nullptr, "System.String", &ok, err.out()), err);
    t.log += "  " + std::to_string(ok) + "\n";
    t.status("close", TrelCloseInstance(t.domain(), object), err, false);
    t.status("close again", TrelCloseInstance(t.domain(), object), err, false);
}

TEST(Across, ACallIntoAPanelGivesWhatItGivesHere) {
    // Domain 0 is the library's own, and its run gives the reference log. Each run has its own
    // Transcript and so numbers its handles from #0, which makes the logs comparable as text.
    testhost::set_top_level_domain(0);
    Transcript here(0);
    run_script(here);

    Scratch panel;
    int32_t id = make_domain("Across", panel.path().c_str());
    testhost::set_top_level_domain(id);
    Transcript there(id);
    int64_t relayed = relayed_calls();
    // Read last before the script and first after it, so that only the script's calls lie between.
    // The counter is per thread, so the script has to run on this one.
    int64_t direct = capstan::bridge::DirectAgent::calls_on_this_thread();
    run_script(there);
    // Every call reached the panel's agent inside its domain, none through a relay.
    EXPECT_EQ(capstan::bridge::DirectAgent::calls_on_this_thread() - direct, there.calls);
    EXPECT_EQ(relayed_calls() - relayed, 0);
    // Selects domain 0 again before the panel's domain goes, so the top-level setting does not
    // keep the id of a freed domain.
    testhost::set_top_level_domain(0);
    EXPECT_EQ(TrelFreeAppDomain(id, nullptr), 0);

    EXPECT_EQ(there.log, here.log);
    // Equal logs would also come from two runs that fail alike, so two known results are checked
    // as well. In the Made line #0 is missing because the instance has it; the 0 between #1 and #2
    // is a null element.
    EXPECT_NE(here.log.find("Scale: 0\n  Int32 15"), std::string::npos) << here.log;
    EXPECT_NE(here.log.find("Made: 0\n  Array of kind 5: #1 0 #2\nfree array: 0\nfree array again: 2\n"),
              std::string::npos)
        << here.log;
}

// Where the assembly of a class lies, as the agent of the top-level domain sees it.
std::string location(const char* asmName, const char* className, int32_t domain) {
    // Works in the top-level domain, which must be the one passed as domain, because the handles
    // are closed there. A failure to get the type comes back as text in angle brackets instead of
    // a path, which the test's checks then print.
    testhost::HostString err;
    int32_t type = 0, assembly = 0;
    HalyardValue out[2] = {};
    HalyardValue name[] = {{4, 0, {0}}};
    name[0].u.text = className;
    std::string where;
    if (asmName) {
        // An object's own type, of an assembly found by name in the panel's directories.
        int32_t object = 0;
        if (TrelCreateInstance(text(asmName), text(className), 0, nullptr, nullptr, &object, err.out()) != 0)
            return "<" + err.text() + ">";
        TrelInvokeMethod(0, nullptr, nullptr, object, "GetType", 0, nullptr, nullptr, values(out), err.out());
        TrelCloseInstance(domain, object);
    } else {
        // A type of the agent's own assembly (the caller of Type.GetType).
        const char* types[] = {"string"};
        TrelInvokeMethod(1, text("mscorlib"), text("System.Type"), 0, "GetType", 1, types, values(name), values(out),
                         err.out());
    }
    if (out[0].kind != 5) return "<no type: " + err.text() + ">";
    type = out[0].u.i32;
    HalyardValue v{};
    TrelInvokeProperty(0, nullptr, nullptr, type, "Assembly", values(&v), nullptr, 1, err.out());
    assembly = v.kind == 5 ? v.u.i32 : 0;
    v = {};
    TrelInvokeProperty(0, nullptr, nullptr, assembly, "Location", values(&v), nullptr, 1, err.out());
    if (v.kind == 4 && v.u.text) {
        where = v.u.text;
        std::free(const_cast<char*>(v.u.text));
    }
    TrelCloseInstance(domain, type);
    TrelCloseInstance(domain, assembly);
    return where;
}

TEST(Across, APanelsOwnAssembliesAreShadowCopiedTheAgentsIsNot) {
    const std::string agent = testpaths::build() + "/lib/halyard.dll";
    // Two shapes of base directory: a plain one passed with a trailing slash, and one with a colon
    // in its name, the character that separates entries of a path list on Unix.
    for (const char* leaf : {"", "with:colon"}) {
        SCOPED_TRACE(leaf);
        Scratch panel(leaf);
        panel.mkdir("lib");
        panel.copy(kFixture, "BridgeTarget.dll");
        panel.copy(testpaths::fixture("FarTarget.dll"), "lib/FarTarget.dll");
        int32_t id = make_domain("Shadowed", (panel.path() + (*leaf ? "" : "/")).c_str());
        testhost::set_top_level_domain(id);

        std::string base = location("BridgeTarget", kTarget, id);
        std::string bin = location("FarTarget", "Capstan.Fixtures.Far.FarTarget", id);
        std::string own = location(nullptr, "Halyard.DomainAgent", id);
        // Shadow-copied means that the file has the expected name but is not the one in the
        // panel's directory; the name test also keeps an empty answer from passing.
        EXPECT_TRUE(base.find("BridgeTarget.dll") != std::string::npos && base != panel.path() + "/BridgeTarget.dll")
            << base;
        // A directory the run time's list of them cannot name: it copies everything, as
        // before. (Nor can its private bin path name the subdirectory then.)
        if (*leaf) {
            // The first letter is left out so that Halyard.dll and halyard.dll both match.
            EXPECT_TRUE(own.find("alyard.dll") != std::string::npos && own != agent) << own;
        } else {
            EXPECT_TRUE(bin.find("FarTarget.dll") != std::string::npos && bin != panel.path() + "/lib/FarTarget.dll")
                << bin;
            EXPECT_EQ(own, agent);
        }
        testhost::set_top_level_domain(0);
        EXPECT_EQ(TrelFreeAppDomain(id, nullptr), 0);
    }
}

// A call through a proxy into a domain that has gone: through the relay the run time
// raises what its reflective dispatch raises (the exports report code 13 for it).
TEST(Across, ACallIntoADomainThatHasGoneFailsAsBefore) {
    Scratch panel;
    int32_t id = make_domain("Gone", panel.path().c_str());
    dotnet::GcHandle proxy;
    {
        dotnet::ThreadScope scope;
        // Taken while the domain is still there; the handle outlives this block and keeps the
        // proxy reachable after the domain has been freed.
        proxy = dotnet::GcHandle(capstan::bridge::DomainManager::Lookup(id).GetAgent());
    }
    ASSERT_EQ(TrelFreeAppDomain(id, nullptr), 0);

    dotnet::ThreadScope scope;
    capstan::bridge::DomainAgent agent(proxy.target().get());
    const char* types[] = {"int", "int"};
    HalyardValue args[] = {{1, 0, {1}}, {1, 0, {2}}}, out[3] = {};
    // Starting values that differ from the expected exception, so a call that simply returns fails
    // the checks below.
    std::string relayed = "no exception", reflective = "no exception";
    int64_t before = relayed_calls();
    try {
        agent.InvokeMethod(1, kFixture.c_str(), kTarget, 0, "Add", 2, types, args, out);
    } catch (const dotnet::ManagedException& e) {
        relayed = e.what();
    }
    // Exactly one more relayed call shows that the failure came by way of the relay; the count
    // rises although the call fails.
    EXPECT_EQ(relayed_calls() - before, 1);
    try {
        MonoMethod* m = dotnet::find_method(capstan::bridge::agent_class(),
                                            "InvokeMethod(int,intptr,intptr,int,intptr,int,intptr,intptr,intptr)");
        int32_t invokeType = 1, numParams = 2, object = 0;
        // Arguments are passed by address, so each pointer needs a variable of its own whose
        // address stands in argv. The nine entries follow the order of the nine types in the
        // signature above.
        const void *asmName = kFixture.c_str(), *className = kTarget, *method = "Add", *pt = types, *pa = args,
                   *po = out;
        void* argv[] = {&invokeType, &asmName, &className, &object, &method, &numParams, &pt, &pa, &po};
        dotnet::invoke_virtual(m, proxy.target(), argv);
    } catch (const dotnet::ManagedException& e) {
        reflective = e.what();
    }
    EXPECT_EQ(relayed, "System.AppDomainUnloadedException");
    EXPECT_EQ(relayed, reflective);
}

// The agent's code unloads its own domain (a host's script calling AppDomain.Unload
// there): the run time would free the domain under the library's call into it, so
// the unload is refused, and the domain goes on serving until the host frees it.
TEST(Across, AnAgentUnloadingItsOwnDomainIsRefused) {
    Scratch panel;
    int32_t id = make_domain("SelfUnload", panel.path().c_str());
    testhost::set_top_level_domain(id);
    testhost::HostString err;
    HalyardValue domain{};
    ASSERT_EQ(TrelInvokeProperty(1, text("mscorlib"), text("System.AppDomain"), 0, "CurrentDomain", values(&domain),
                                 nullptr, 1, err.out()),
              0)
        << err.text();
    ASSERT_EQ(domain.kind, 5);
    const char* types[] = {"System.AppDomain"};
    HalyardValue out[2] = {};
    // The record filled by CurrentDomain serves unchanged as the one argument: kind 5 with the
    // handle in it.
    EXPECT_EQ(TrelInvokeMethod(1, text("mscorlib"), text("System.AppDomain"), 0, "Unload", 1, types,
                               values(&domain), values(out), err.out()),
              9);
    EXPECT_EQ(err.text(), "the domain cannot be unloaded from inside a call into it from the host");
    // Reading the name through the same handle after the refusal shows that the domain still
    // answers calls.
    HalyardValue name[1] = {};
    EXPECT_EQ(TrelInvokeProperty(0, nullptr, nullptr, domain.u.i32, "FriendlyName", values(name), nullptr, 1,
                                 err.out()),
              0)
        << err.text();
    ASSERT_EQ(name[0].kind, 4);
    EXPECT_STREQ(name[0].u.text, "SelfUnload");
    std::free(const_cast<char*>(name[0].u.text));
    testhost::set_top_level_domain(0);
    EXPECT_EQ(TrelFreeAppDomain(id, err.out()), 0) << err.text();
}

}  // namespace
