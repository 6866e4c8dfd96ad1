// Making and freeing application domains for panels: the set-up seen from inside the
// new domain, the id written before Init, unloading, and ids that name no domain.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <utility>
#include <sstream>
#include <vector>

#include "bridge/domain_manager.h"
#include "bridge_support.h"
#ifdef CAPSTAN_ON_CORECLR
#include "platform/coreclr/hosting.h"
#endif
#include "runtime.h"
#include "platform/dotnet/gc_handle.h"
#include "platform/dotnet/string.h"
#include "platform/dotnet/thread_scope.h"
#include "startup/object_registry.h"

namespace {

using namespace bridgetest;

// A scratch directory for panels, removed at the end.
class Scratch {
public:
    Scratch() {
        char name[] = "/tmp/capstan-panels-XXXXXX";
        root_ = mkdtemp(name) ? name : "";
    }
    ~Scratch() {
        if (!root_.empty()) std::system(("rm -rf '" + root_ + "'").c_str());
    }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
    std::string mkdir(const std::string& relative) const {
        std::string p = path(relative);
        ::mkdir(p.c_str(), 0755);
        return p;
    }
    std::string file(const std::string& relative) const {
        std::string p = path(relative);
        std::ofstream(p) << "<configuration/>\n";
        return p;
    }

private:
    std::string root_;
};

// The immediate subdirectories in the order the directory listing gives them.
std::string listing(const std::string& dir) {
    std::string joined;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            struct stat st{};
            if (stat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                joined += (joined.empty() ? "" : ";") + dir + "/" + name;
        }
        closedir(d);
    }
    return joined;
}

// The same, sorted by name: the order a panel's load context resolves in.
std::string sorted(const std::string& joined) {
    std::vector<std::string> parts;
    std::stringstream in(joined);
    for (std::string part; std::getline(in, part, ';');) parts.push_back(part);
    std::sort(parts.begin(), parts.end());
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : ";") + p;
    return out;
}

// Whether a domain with this friendly name is loaded in the process: on .NET, a load
// context of that name.
bool domain_loaded(const std::string& friendly_name) {
#ifdef CAPSTAN_ON_CORECLR
    using AliveFn = int32_t (*)(const char16_t*, int32_t);
    const auto alive = capstan::coreclr::entry_as<AliveFn>("ContextAlive");
    if (!alive) ADD_FAILURE() << "the library's managed side has no ContextAlive";
    const std::u16string name(friendly_name.begin(), friendly_name.end());
    return alive && alive(name.data(), static_cast<int32_t>(name.size())) == 1;
#else
    capstan::dotnet::ThreadScope scope;
    struct Search {
        std::string name;
        bool found = false;
    } search{friendly_name};
    mono_domain_foreach(
        [](MonoDomain* domain, void* data) {
            auto* s = static_cast<Search*>(data);
            if (const char* name = mono_domain_get_friendly_name(domain))
                if (s->name == name) s->found = true;
        },
        &search);
    return search.found;
#endif
}

// The test executable's directory and its file name: the library's domain has them as
// application base and configuration file, and a new domain takes from it what the
// library leaves unset (the run time's rule).
std::string executable() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}
std::string executable_directory() { return executable().substr(0, executable().rfind('/')); }
std::string executable_name() { return executable().substr(executable().rfind('/') + 1); }

class Domains : public BridgeTest {};

TEST_F(Domains, TheSetUpAsSeenFromInsideTheNewDomain) {
    Scratch scratch;
    std::string panel = scratch.mkdir("panel");
    scratch.mkdir("panel/A");
    scratch.mkdir("panel/B");
    scratch.file("panel/not-a-directory");
    std::string bare = scratch.mkdir("bare");
    std::string missing = scratch.path("missing");
    // A panel's configuration file is looked for under the current directory.
    std::string work = scratch.mkdir("work");
    scratch.file("work/Configured.config");
    char previous[PATH_MAX];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(work.c_str()), 0);

    const std::string absent = "<null>";
    // On .NET the domain is a load context resolving from the panel's directory and the
    // directories in it, sorted (the probe reports them as base and bin); a context has
    // no configuration file, shadow copies or application name.
    const bool net = testruntime::dotnet();
    const std::string inside = net ? sorted(listing(panel)) : listing(panel);
    auto config = [&](const std::string& mono) { return net ? absent : mono; };
    const std::string app_of_null = absent;
    struct Case {
        const char* what;
        const char* appName;
        std::string panelPath;
        const char* panelName;
        std::string base, bin, config, app, friendly;
    } cases[] = {
        {"subdirectories A and B", "App", panel, "Panel",
         panel, inside, config(panel + "/App.config"), "Panel", "Panel"},
        // Without a configuration file of its own, the file of the library's domain's
        // name in the panel's directory.
        {"a directory without subdirectories", nullptr, bare, "Bare",
         bare, "", config(bare + "/" + executable_name() + ".config"), "Bare", "Bare"},
        {"a path that is no directory", nullptr, missing, "Missing",
         missing, net ? "" : absent, config(missing + "/" + executable_name() + ".config"), "Missing", "Missing"},
        {"the panel's configuration file exists", "App", panel, "Configured",
         panel, inside, config(panel + "/Configured.config"), "Configured", "Configured"},
        {"no panel name", "App", panel, nullptr,
         panel, inside, config(panel + "/App.config"), app_of_null, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        probe::clear_calls();
        int32_t id = make_domain(c.panelName, c.panelPath.c_str(), c.appName);
        auto inits = probe::calls("Init");
        ASSERT_EQ(inits.size(), 1u);
        const probe::Call& init = inits[0];
        EXPECT_EQ(init.args(), (std::vector<int64_t>{id}));
        EXPECT_EQ(init["base"], c.base);
        EXPECT_EQ(init["bin"], c.bin);
        EXPECT_EQ(init["config"], c.config);
        EXPECT_EQ(init["shadow"], testruntime::on("true", "<null>"));
        EXPECT_EQ(init["app"], net ? absent : c.app);
        EXPECT_EQ(init["domain"], c.friendly);
        EXPECT_EQ(init["default"], "0");
        EXPECT_EQ(TrelFreeAppDomain(id, nullptr), 0);
    }
    EXPECT_NE(listing(panel).find(';'), std::string::npos);  // A and B, both listed
    ASSERT_EQ(chdir(previous), 0);
}

TEST_F(Domains, AConfigurationFileWithoutAPanelPathIsMeantInTheCurrentDirectory) {
    // With neither, the domain has the library's domain's base, the executable's
    // directory.
    // On .NET, a load context without a panel's directory resolves from the current one.
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    probe::clear_calls();
    int32_t plain = make_domain("NoBase");
    auto inits = probe::calls("Init");
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0]["base"], testruntime::on(executable_directory(), std::string(cwd)));
    EXPECT_EQ(TrelFreeAppDomain(plain, nullptr), 0);

    // The application name's configuration file is relative; the run time would refuse to
    // make the domain without a base, so the current directory, where the panel's file
    // is looked for, becomes it.
    probe::clear_calls();
    int32_t configured = make_domain("NoBaseConfigured", nullptr, "App");
    inits = probe::calls("Init");
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0]["base"], cwd);
    EXPECT_EQ(inits[0]["config"], testruntime::on(std::string(cwd) + "/App.config", std::string("<null>")));
    EXPECT_EQ(TrelFreeAppDomain(configured, nullptr), 0);
}

TEST_F(Domains, TheIdIsWrittenBeforeInitAndSurvivesItsError) {
    probe::script("Init", "fail:4:not ready");
    int32_t id = 0;
    testhost::HostString err;
    EXPECT_EQ(TrelCreateAppDomain(nullptr, nullptr, "Early", &id, err.out()), 4);
    EXPECT_EQ(err.text(), "not ready");
    ASSERT_NE(id, 0);
    auto inits = probe::calls("Init");
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0].args(), (std::vector<int64_t>{id}));
    // The host can still free it.
    EXPECT_EQ(TrelFreeAppDomain(id, err.out()), 0);
    EXPECT_FALSE(domain_loaded("Early"));
}

TEST_F(Domains, AFailureBeforeRegistrationLeavesTheIdZero) {
    // The library's domain has the agent's classes (to report the error with); the new
    // domain is told to find the agent's assembly where it is not.
    ASSERT_EQ(TrelCloseInstance(0, 1), 0);
    ASSERT_EQ(InitCapstan(probe::directory("probe-missing").c_str()), 1);
    int32_t id = 77;
    testhost::HostString err;
    int32_t status = TrelCreateAppDomain(nullptr, nullptr, "Orphan", &id, err.out());
    ASSERT_EQ(InitCapstan(probe::directory("probe").c_str()), 1);
    if (testruntime::dotnet()) {
        // A load context gets its agent from the file of the library's one, loaded already:
        // the resource directory no longer matters.
        EXPECT_EQ(status, 0) << err.text();
        EXPECT_NE(id, 0);
        EXPECT_EQ(TrelFreeAppDomain(id, nullptr), 0);
        EXPECT_FALSE(domain_loaded("Orphan"));
        return;
    }
    EXPECT_EQ(status, 990);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(err.text().rfind("caught System.IO.FileNotFoundException", 0), 0u) << err.text();
    // No id reached the host, so nothing could ever free the domain: it is not left loaded.
    EXPECT_FALSE(domain_loaded("Orphan"));
}

TEST_F(Domains, WithoutAPlaceForTheIdNothingIsMade) {
    testhost::HostString err;
    EXPECT_EQ(TrelCreateAppDomain(nullptr, nullptr, "Nowhere", nullptr, err.out()), -1);
    EXPECT_EQ(err.text(), "no place was given for the new domain's id");
    EXPECT_TRUE(probe::calls().empty());
    EXPECT_FALSE(domain_loaded("Nowhere"));
}

TEST_F(Domains, FreeingUnloadsTheDomainAndTheIdDies) {
    int32_t id = make_domain("Doomed");
    ASSERT_TRUE(domain_loaded("Doomed"));
    testhost::HostString err;
    err.set("untouched");
    EXPECT_EQ(TrelFreeAppDomain(id, err.out()), 0);
    EXPECT_EQ(err.text(), "untouched");
    EXPECT_FALSE(domain_loaded("Doomed"));

    // Calls naming it, or reported under it, go to the default agent.
    testhost::set_top_level_domain(id);
    EXPECT_EQ(TrelCloseInstance(id, 1), 0);
    EXPECT_EQ(TrelCloseInstance(0, 1), 0);
    for (const auto& c : probe::calls("FreeInstance")) EXPECT_TRUE(c.in_default_domain());

    // Freeing it again is an error, not a crash.
    EXPECT_EQ(TrelFreeAppDomain(id, err.out()), 990);
    EXPECT_EQ(err.text(), "caught System.NullReferenceException: no domain has this id");
}

#ifdef CAPSTAN_ON_MONO
// A manager of the library's own domain is a Mono domain manager object.
TEST_F(Domains, TheIdIsDisposedEvenWhenUnloadingFails) {
    // A manager of the library's own domain, which cannot be unloaded.
    int32_t id = 0;
    {
        capstan::dotnet::ThreadScope scope;
        auto manager = capstan::bridge::DomainManager::New(capstan::dotnet::AppDomain::CurrentDomain(),
                                                           capstan::bridge::DomainAgent());
        id = capstan::startup::NetObjectToInt32(manager);
    }
    ASSERT_NE(id, 0);
    testhost::HostString err;
    EXPECT_EQ(TrelFreeAppDomain(id, err.out()), 990);
    EXPECT_TRUE(starts_with(err.text(), "caught System.CannotUnloadAppDomainException")) << err.text();
    capstan::dotnet::ThreadScope scope;
    EXPECT_TRUE(capstan::startup::Int32ToNetObject(id).is_null());
}
#endif

// The host frees the domain from inside a call into it (a callback it got from there):
// refused with a message, and the domain can be freed once the call is over.
int32_t g_freeing = 0;
int32_t g_free_status = 0;
std::string g_free_text;

TEST_F(Domains, FreeingADomainFromInsideACallIntoItIsRefused) {
    int32_t domain = make_domain("Panel");
    testhost::set_top_level_domain(domain);
    g_freeing = domain;
    probe::on_script([](const char* op) {
        if (std::string(op) != "IsDownCastOK" || !g_freeing) return;
        testhost::HostString err;
        g_free_status = TrelFreeAppDomain(std::exchange(g_freeing, 0), err.out());
        g_free_text = err.text();
    });
    int32_t ok = 0;
    EXPECT_EQ(TrelIsDownCastOK(1, nullptr, nullptr, &ok, nullptr), 0);
    probe::on_script(nullptr);
    EXPECT_EQ(g_free_status, 990);
    EXPECT_EQ(g_free_text,
              "caught System.CannotUnloadAppDomainException: the calling thread is inside a call into this "
              "domain; the domain was not unloaded and its id stays valid");
    // Still there, and still called there.
    probe::clear_calls();
    EXPECT_EQ(TrelIsDownCastOK(1, nullptr, nullptr, &ok, nullptr), 0);
    ASSERT_EQ(probe::calls("IsDownCastOK").size(), 1u);
    EXPECT_EQ(probe::calls("IsDownCastOK")[0]["domain"], "Panel");
    EXPECT_EQ(TrelFreeAppDomain(domain, nullptr), 0);
}

TEST_F(Domains, MakingAndFreeingLeavesNoHandleBehind) {
    // First uses fill caches that hold handles of their own.
    EXPECT_EQ(TrelFreeAppDomain(make_domain("Warm-up"), nullptr), 0);
    int64_t before = capstan::dotnet::GcHandle::live();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(TrelFreeAppDomain(make_domain("Cycled"), nullptr), 0);
    EXPECT_EQ(capstan::dotnet::GcHandle::live(), before);
}

TEST_F(Domains, FreeingIdsOfNoDomain) {
    int32_t string_id = 0;
    {
        capstan::dotnet::ThreadScope scope;
        string_id = capstan::startup::NetObjectToInt32(capstan::dotnet::String::FromAnsi("not a domain"));
    }
    struct Case {
        int32_t id;
        int32_t status;
        const char* text;  // null: nothing delivered
    } cases[] = {
        {0, 0, nullptr},
        {0x7ffffff0, 990, "caught System.NullReferenceException: no domain has this id"},
        {INT32_MIN, 990, "caught System.NullReferenceException: no domain has this id"},
        {string_id, 990, "caught System.InvalidCastException: this id names no domain"},
    };
    for (const Case& c : cases) {
        testhost::HostString err;
        err.set("earlier");
        testhost::clear_deliveries();
        EXPECT_EQ(TrelFreeAppDomain(c.id, err.out()), c.status) << c.id;
        EXPECT_EQ(err.text(), c.text ? c.text : "earlier") << c.id;
        EXPECT_EQ(testhost::deliveries().size(), c.text ? 1u : 0u) << c.id;
        EXPECT_EQ(TrelFreeAppDomain(c.id, nullptr), c.status) << c.id;
    }
    // The object behind an id that names no domain is left as it was.
    {
        capstan::dotnet::ThreadScope scope;
        EXPECT_FALSE(capstan::startup::Int32ToNetObject(string_id).is_null());
    }
    capstan::startup::DisposeNetObject(string_id);
}

TEST_F(Domains, NothingReachesStandardOutput) {
    Scratch scratch;
    std::string panel = scratch.mkdir("panel");
    scratch.mkdir("panel/A");
    ::testing::internal::CaptureStdout();
    int32_t id = make_domain("Quiet", panel.c_str(), "App");
    testhost::set_top_level_domain(id);
    int32_t instance = 0;
    probe::script("CreateInstance", "throw:loud?");
    TrelCreateInstance(nullptr, nullptr, 0, nullptr, nullptr, &instance, nullptr);
    TrelFreeAppDomain(id, nullptr);
    TrelFreeAppDomain(id, nullptr);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
