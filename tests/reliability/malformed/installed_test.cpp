// Vetting refuses no assembly the system installed. Every assembly file of the global
// assembly cache and the framework directory goes through the verifier's helper: each
// one the plain run time loads must be admitted. Files of the cache are trusted and never
// vetted; each of the others lists through the catalogue exactly as it does unvetted.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "paths.h"
#include "process.h"

namespace {

const char* const kCache = "/usr/lib/mono/gac/";
const char* const kFramework = "/usr/lib/mono/4.5";

std::vector<std::string> installed_assemblies() {
    testsupport::ProcessResult found = testsupport::run_process(
        {"/usr/bin/find", kCache, kFramework, "(", "-name", "*.dll", "-o", "-name", "*.exe", ")", "-type", "f"});
    testsupport::ProcessResult linked = testsupport::run_process(
        {"/usr/bin/find", kFramework, "(", "-name", "*.dll", "-o", "-name", "*.exe", ")", "-type", "l"});
    std::set<std::string> unique;
    std::istringstream in(found.out + linked.out);
    for (std::string line; std::getline(in, line);) {
        char real[PATH_MAX];
        if (realpath(line.c_str(), real)) unique.insert(real);
    }
    return {unique.begin(), unique.end()};
}

struct Outcome {
    std::string file;
    bool loads_unvetted = false;
    bool admitted = false;
    std::string refusal;
    bool compared = false;
    std::string listed_unvetted, listed_vetted;
};

Outcome examine(const std::string& file) {
    Outcome o;
    o.file = file;
    const std::string cli = testpaths::cli();
    testsupport::ProcessResult plain =
        testsupport::run_process({cli, "strong-name", "x", "--path", file}, {"CAPSTAN_VETTING=off"}, 120);
    o.loads_unvetted = plain.exit_code == 0;
    testsupport::ProcessResult vet =
        testsupport::run_process({testpaths::build() + "/lib/capstan-vet", file}, {}, 120);
    o.admitted = vet.exit_code == 0 && vet.out.find("capstan-vet: admitted") != std::string::npos;
    if (!o.admitted) o.refusal = vet.out + vet.err;
    if (file.rfind(kCache, 0) != 0 && o.loads_unvetted) {
        o.compared = true;
        auto listing = [&](const std::vector<std::string>& env) {
            testsupport::ProcessResult r = testsupport::run_process({cli, "namespaces", "x", "--path", file}, env, 120);
            return "exit " + std::to_string(r.exit_code) + "\n" + r.out;
        };
        o.listed_unvetted = listing({"CAPSTAN_VETTING=off"});
        o.listed_vetted = listing({});
    }
    return o;
}

TEST(InstalledAssemblies, VettingRefusesNoneAndListsThemAsBefore) {
    const std::vector<std::string> files = installed_assemblies();
    ASSERT_GT(files.size(), 100u) << "the framework is not installed where expected";

    std::vector<Outcome> outcomes(files.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < files.size();) outcomes[i] = examine(files[i]);
        });
    for (auto& t : workers) t.join();

    size_t loading = 0, compared = 0;
    for (const Outcome& o : outcomes) {
        if (!o.loads_unvetted) continue;
        ++loading;
        EXPECT_TRUE(o.admitted) << o.file << " loads unvetted but the verifier refuses it:\n" << o.refusal;
        if (!o.compared) continue;
        ++compared;
        EXPECT_EQ(o.listed_vetted, o.listed_unvetted) << o.file;
    }
    EXPECT_GT(loading, 100u);
    EXPECT_GT(compared, 10u);
    std::printf("%zu installed assembly files, %zu load unvetted, %zu of those outside the cache listed both ways\n",
                files.size(), loading, compared);
}

// The assemblies that Debian's library packages install outside the cache, each copied
// alone into a directory of its own, as a user points the library at a file without its
// dependencies: a type that cannot be set up for want of them is no damage of the file,
// so each is admitted and lists exactly as it does unvetted (a listing that fails for a
// missing dependency fails alike). libboogie-cil, which the set-up installs, gives
// /usr/lib/boogie: assemblies that lean on each other in every way.
TEST(InstalledAssemblies, EachCopiedAloneListsAsUnvetted) {
    testsupport::ProcessResult found = testsupport::run_process(
        {"/bin/sh", "-c",
         "find /usr/lib/boogie /usr/lib/cli /usr/lib/*/mono \\( -name '*.dll' -o -name '*.exe' \\) -type f "
         "2>/dev/null"});
    std::vector<std::string> files;
    std::istringstream in(found.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) files.push_back(line);
    if (files.empty()) GTEST_SKIP() << "no assemblies under /usr/lib/boogie, /usr/lib/cli or /usr/lib/*/mono";

    char pattern[] = "/tmp/capstan-alone-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const std::string scratch = pattern;
    std::vector<std::string> copies(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string dir = scratch + "/" + std::to_string(i);
        mkdir(dir.c_str(), 0755);
        copies[i] = dir + files[i].substr(files[i].rfind('/'));
        std::ifstream from(files[i], std::ios::binary);
        std::ofstream to(copies[i], std::ios::binary);
        to << from.rdbuf();
    }

    std::vector<Outcome> outcomes(copies.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < copies.size();) outcomes[i] = examine(copies[i]);
        });
    for (auto& t : workers) t.join();
    size_t loading = 0;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const Outcome& o = outcomes[i];
        if (!o.loads_unvetted) continue;
        ++loading;
        EXPECT_TRUE(o.admitted) << files[i] << ", copied alone, is refused:\n" << o.refusal;
        EXPECT_EQ(o.listed_vetted, o.listed_unvetted) << files[i] << ", copied alone";
    }
    std::printf("%zu assemblies copied alone, %zu load unvetted\n", files.size(), loading);
    testsupport::run_process({"/bin/rm", "-rf", scratch});
}

}  // namespace
