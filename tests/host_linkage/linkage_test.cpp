// Host-function linkage as real hosts meet it: each kind of host is a small executable
// run as a child process.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "paths.h"
#include "process.h"

namespace {

std::string bin(const std::string& name) { return std::string(LINKAGE_BIN_DIR) + "/" + name; }
const std::string kEngine = bin("velkrt.dll");
// No agent there: an object call must deliver the library's own message.
const std::string kNoAgent = testpaths::fixture("probe-missing");
const std::string kMessageStart =
    "the default domain agent could not be made from " + kNoAgent + "/halyard.dll: ";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

testsupport::ProcessResult run_host(const std::string& host, bool with_engine) {
    std::vector<std::string> argv = {bin(host), testpaths::library(), kNoAgent};
    if (with_engine) argv.push_back(kEngine);
    return testsupport::run_process(argv);
}

TEST(HostModule, TheMarkedExecutableIsTheHostEvenBesideTheEngine) {
    // "velkrt:" lines would mean the engine was used; "exe:" the executable.
    struct Case {
        const char* host;
        bool with_engine;
        const char* who;
    } cases[] = {
        {"host_rtversion", true, "exe"},
        {"host_rtversion", false, "exe"},
        {"host_vznewhandle", true, "exe"},
        // Without a marker the executable's own functions are not used.
        {"host_plain", true, "velkrt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + (c.with_engine ? " with the engine" : ""));
        auto r = run_host(c.host, c.with_engine);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::string who = c.who;
        auto out = lines(r.out);
        ASSERT_EQ(out.size(), 8u) << r.out;
        EXPECT_EQ(out[0], "init 1");
        EXPECT_EQ(out[1], who + ": TrelGetTopLevelPanelAppDomain");
        EXPECT_EQ(out[2], "marshal 0");
        EXPECT_EQ(out[3], who + ": TrelGetTopLevelPanelAppDomain");
        EXPECT_EQ(out[4], "marshal 0");
        EXPECT_EQ(out[5], who + ": TrelGetTopLevelPanelAppDomain");
        // The message reaches the host with 0, 48, the caller's errStrOut and 0.
        if (who == "exe")
            EXPECT_EQ(out[6].rfind("exe: BSTRToVelkStr 0 48 errStrOut 0 " + kMessageStart, 0), 0u) << out[6];
        else
            EXPECT_EQ(out[6], "velkrt: BSTRToVelkStr 0 48 errStrOut 0");
        EXPECT_EQ(out[7], "create -1");
    }
}

// The fatal message exactly, then one line on how an executable becomes a host.
void expect_fatal(const std::string& err, const std::string& message) {
    auto got = lines(err);
    ASSERT_EQ(got.size(), 2u) << err;
    EXPECT_EQ(got[0], message);
    EXPECT_EQ(got[1].rfind("An executable is a host when it exports the marker gVelkRTVersion", 0), 0u) << got[1];
    for (const char* part : {"TrelGetTopLevelPanelAppDomain", "BSTRToVelkStr", "capstan-host", "Capstan::host",
                             "-rdynamic"})
        EXPECT_NE(got[1].find(part), std::string::npos) << part;
}

TEST(HostModule, NoHostEndsTheProcessAtTheFirstHostCall) {
    auto r = run_host("host_plain", false);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "init 1\n");  // start-up needs no host function
    expect_fatal(r.err, "Fatal Error: VELK.LIB was not called from a Velk process.");
}

TEST(HostFunctions, AMissingFunctionEndsTheProcessWhenFirstCalled) {
    // The engine has the function, but the executable is the host: no fallback.
    for (bool with_engine : {false, true}) {
        auto r = run_host("host_without_bstr", with_engine);
        EXPECT_EQ(r.exit_code, 1) << with_engine;
        EXPECT_EQ(r.out,
                  "init 1\n"
                  "exe: TrelGetTopLevelPanelAppDomain\nmarshal 0\n"
                  "exe: TrelGetTopLevelPanelAppDomain\nmarshal 0\n"
                  "exe: TrelGetTopLevelPanelAppDomain\n")
            << with_engine;
        expect_fatal(r.err, "Fatal Error: VELK.LIB could not locate \"BSTRToVelkStr\".");
    }
}

TEST(HandedFunctions, AHostThatExportsNothingHandsItsFunctionsAndTheLaterPairWins) {
    // With the engine loaded as well: a "velkrt:" line would mean a lookup by name ran.
    for (bool with_engine : {false, true}) {
        SCOPED_TRACE(with_engine ? "with the engine" : "alone");
        std::vector<std::string> argv = {bin("handed_host"), testpaths::library(), kNoAgent};
        if (with_engine) argv.push_back(kEngine);
        auto r = testsupport::run_process(argv);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        auto out = lines(r.out);
        ASSERT_EQ(out.size(), 18u) << r.out;
        EXPECT_EQ(out[0], "set -1 -1");  // half a pair is refused
        EXPECT_EQ(out[1], "set 0");
        EXPECT_EQ(out[2], "init 1");
        EXPECT_EQ(out[3], "A: TrelGetTopLevelPanelAppDomain");
        EXPECT_EQ(out[4], "marshal 0");
        EXPECT_EQ(out[5], "A: TrelGetTopLevelPanelAppDomain");
        EXPECT_EQ(out[6].rfind("A: BSTRToVelkStr 0 48 errStrOut 0 " + kMessageStart, 0), 0u) << out[6];
        EXPECT_EQ(out[7], "create -1");
        EXPECT_EQ(out[8], "set -1 0");
        EXPECT_EQ(out[9], "B: TrelGetTopLevelPanelAppDomain");
        EXPECT_EQ(out[10], "marshal 0");
        EXPECT_EQ(out[11], "B: TrelGetTopLevelPanelAppDomain");
        EXPECT_EQ(out[12], "B: BSTRToVelkStr");
        EXPECT_EQ(out[13], "create -1");
        EXPECT_EQ(out[14], "threads 1");  // every call reached a handed function
        EXPECT_EQ(out[15], "set 0");
        EXPECT_EQ(out[16], "A: TrelGetTopLevelPanelAppDomain");
        EXPECT_EQ(out[17], "marshal 0");
    }
}

TEST(HostFunctions, TheLibraryExportsNoneOfTheHostsNames) {
    void* lib = dlopen(testpaths::library().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name : {"TrelGetTopLevelPanelAppDomain", "BSTRToVelkStr", "gVelkRTVersion"})
        EXPECT_EQ(dlsym(lib, name), nullptr) << name;
    EXPECT_NE(dlsym(lib, "TrelCreateAppDomain"), nullptr);
}

TEST(PrivatelyOpened, ADomainForAPanelListsItsSubdirectories) {
    char name[] = "/tmp/capstan-panel-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    std::string panel = name;
    mkdir((panel + "/A").c_str(), 0755);
    mkdir((panel + "/B").c_str(), 0755);

    auto r = testsupport::run_process({bin("panel_host"), testpaths::library(),
                                       testpaths::fixture("probe"), panel});
    std::system(("rm -rf '" + panel + "'").c_str());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto out = lines(r.out);
    ASSERT_GE(out.size(), 2u) << r.out;
    EXPECT_EQ(out.front(), "create 0");
    EXPECT_EQ(out.back(), "free 0");
    std::string bin_path;
    for (const auto& line : out)
        if (line.find("\top=Init") != std::string::npos) {
            size_t at = line.find("\tbin=");
            ASSERT_NE(at, std::string::npos);
            bin_path = line.substr(at + 5, line.find('\t', at + 1) - at - 5);
        }
    // Both subdirectories, in the listing's order, joined with ";".
    EXPECT_TRUE(bin_path == panel + "/A;" + panel + "/B" || bin_path == panel + "/B;" + panel + "/A")
        << bin_path;
}

}  // namespace
