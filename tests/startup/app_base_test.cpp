// The library's domain, when the library starts the run time, has the executable's
// directory as application base and EXE.config beside it as configuration file: a
// host's own assemblies are found by simple name, by the catalogue and by the default
// agent, wherever the host was started from, and the file's binding redirects apply.
// On .NET the default context finds them beside the executable too; it has no
// configuration file (that case is Mono's).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "paths.h"
#include "process.h"
#include "runtime.h"

namespace {

using testsupport::ProcessResult;
using testsupport::run_process;

const char kHost[] = "app_base_host";
const char kOwnRuntimeHost[] = "app_base_own_runtime_host";

// A directory holding a copy of a host executable (as app_base_host) and whatever a
// test puts beside it, removed afterwards.
class HostDirectory {
public:
    explicit HostDirectory(const char* host = kHost) {
        char name[] = "/tmp/capstan-appbase-XXXXXX";
        if (mkdtemp(name)) path_ = name;
        copy(testpaths::test_bin(host), kHost);
        chmod_host();
    }
    ~HostDirectory() {
        if (!path_.empty()) run_process({"/bin/rm", "-rf", path_});
    }
    const std::string& path() const { return path_; }
    std::string host() const { return path_ + "/" + kHost; }

    void copy(const std::string& from, const std::string& name) const {
        std::ifstream in(from, std::ios::binary);
        std::ofstream out(path_ + "/" + name, std::ios::binary);
        out << in.rdbuf();
    }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(path_ + "/" + name) << text;
    }

private:
    void chmod_host() const { run_process({"/bin/chmod", "+x", host()}); }
    std::string path_;
};

// Runs the host from `cwd` (never its own directory) with the build's resource directory.
ProcessResult run_host(const std::string& host, const std::string& cwd, std::vector<std::string> args,
                       std::vector<std::string> env = {}) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", cwd, host,
                                     testpaths::build() + "/lib"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, env);
}

std::string redirect_config(const std::string& token) {
    return "<?xml version=\"1.0\"?>\n"
           "<configuration>\n"
           "  <runtime>\n"
           "    <assemblyBinding xmlns=\"urn:schemas-microsoft-com:asm.v1\">\n"
           "      <dependentAssembly>\n"
           "        <assemblyIdentity name=\"AppBaseVersioned\" publicKeyToken=\"" + token +
           "\" culture=\"neutral\" />\n"
           "        <bindingRedirect oldVersion=\"1.0.0.0\" newVersion=\"2.0.0.0\" />\n"
           "      </dependentAssembly>\n"
           "    </assemblyBinding>\n"
           "  </runtime>\n"
           "</configuration>\n";
}

TEST(ApplicationBase, AnAssemblyBesideTheExecutableIsFoundBySimpleName) {
    HostDirectory beside;
    ASSERT_FALSE(beside.path().empty());
    beside.copy(testpaths::fixture("appbase/AppBaseUser.dll"), "AppBaseUser.dll");
    HostDirectory alone;  // the same host with nothing beside it
    // A host that started Mono itself: the library joins it and leaves its domain as the
    // host made it, without a base (Mono's alone).
    HostDirectory joined(kOwnRuntimeHost);
    joined.copy(testpaths::fixture("appbase/AppBaseUser.dll"), "AppBaseUser.dll");
    struct Case {
        const HostDirectory* dir;
        std::vector<std::string> args;
        int exit_code;
        std::string out;
    } cases[] = {
        {&beside, {"catalogue", "AppBaseUser"}, 0,
         "AppBaseUser, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null\n"},
        {&beside, {"call", "AppBaseUser", "Capstan.Fixtures.AppBaseUser", "Where"}, 0, "beside the executable\n"},
        {&alone, {"catalogue", "AppBaseUser"}, 1, "status 3\n"},
        {&alone, {"call", "AppBaseUser", "Capstan.Fixtures.AppBaseUser", "Where"}, 1, "status 3\n"},
        {&joined, {"catalogue", "AppBaseUser"}, 1, "status 3\n"},
    };
    for (const Case& c : cases) {
        if (c.dir == &joined && testruntime::dotnet()) continue;
        for (const std::string& cwd : {std::string("/"), testpaths::build()}) {
            ProcessResult r = run_host(c.dir->host(), cwd, c.args);
            EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << " from " << cwd << ": " << r.err;
            EXPECT_EQ(r.out, c.out) << c.args[0] << " from " << cwd;
        }
    }
}

TEST(ApplicationBase, TheConfigurationFileBesideTheExecutableRedirectsVersions) {
    // The key is made with the build: its token comes from the strong name.
    HostDirectory dir;
    ASSERT_FALSE(dir.path().empty());
    ProcessResult named =
        run_host(dir.host(), "/", {"catalogue", testpaths::fixture("appbase/v1/AppBaseVersioned.dll")});
    ASSERT_EQ(named.exit_code, 0) << named.out << named.err;
    const std::string marker = "PublicKeyToken=";
    size_t at = named.out.find(marker);
    ASSERT_NE(at, std::string::npos) << named.out;
    const std::string token = named.out.substr(at + marker.size(), 16);

    dir.copy(testpaths::fixture("appbase/AppBaseUser.dll"), "AppBaseUser.dll");
    const std::vector<std::string> cache = {"MONO_GAC_PREFIX=" + testpaths::fixtures() + "/gac"};
    const std::vector<std::string> call = {"call", "AppBaseUser", "Capstan.Fixtures.AppBaseUser", "VersionSeen"};
    struct Case {
        const char* config;  // the file beside the executable, or null for none
        const char* seen;
    } cases[] = {
        {nullptr, "1\n"},      // the version it was compiled against
        {"redirect", "2\n"},   // the redirect's new version
        {"", "1\n"},           // an empty file (not a configuration) changes nothing
    };
    for (const Case& c : cases) {
        std::remove((dir.host() + ".config").c_str());
        if (c.config) dir.write(std::string(kHost) + ".config", *c.config ? redirect_config(token) : "");
        ProcessResult r = run_host(dir.host(), "/", call, cache);
        EXPECT_EQ(r.exit_code, 0) << (c.config ? c.config : "none") << ": " << r.out << r.err;
        EXPECT_EQ(r.out, c.seen) << (c.config ? c.config : "none");
    }
}

}  // namespace
