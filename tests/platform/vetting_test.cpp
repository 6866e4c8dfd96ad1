// The vetting of files before the run time opens them: verdicts kept per file identity,
// one vetting for concurrent first calls, a changed file vetted again, trusted files not
// vetted at all. A helper that counts its runs stands in front of the real one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "paths.h"
#include "platform/mono/runtime.h"
#include "platform/vetting/sha256.h"
#include "platform/vetting/vetting.h"
#include "process.h"

namespace {

namespace vetting = capstan::vetting;

std::string scratch_dir() {
    static const std::string dir = [] {
        std::string pattern = "/tmp/capstan-vetting-XXXXXX";
        std::vector<char> b(pattern.begin(), pattern.end());
        b.push_back('\0');
        return std::string(mkdtemp(b.data()) ? b.data() : "/tmp");
    }();
    return dir;
}

void copy(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
}

// A helper that notes each file it is run on, and each start of a long-lived one, then
// runs the real helper (it must lie beside its checker, so the checker is linked in
// beside it). A long-lived helper's requests are "SEQ PATH" lines.
class CountingHelper {
public:
    CountingHelper() {
        // A path of its own: the library keeps one long-lived helper per path.
        static int made = 0;
        dir_ = scratch_dir() + "/helper" + std::to_string(++made);
        mkdir(dir_.c_str(), 0755);
        log_ = dir_ + "/runs.log";
        const std::string real = testpaths::build() + "/lib/capstan-vet";
        std::ofstream script(dir_ + "/capstan-vet");
        script << "#!/bin/sh\nif [ \"$1\" = --serve ]; then\n  echo \"start $$\" >> " << log_ << "\n  tee -a " << log_
               << " | " << real << " \"$@\"\n  exit $?\nfi\necho \"$1\" >> " << log_ << "\nexec " << real << " \"$@\"\n";
        script.close();
        chmod((dir_ + "/capstan-vet").c_str(), 0755);
        symlink((testpaths::build() + "/lib/capstan-vet.exe").c_str(), (dir_ + "/capstan-vet.exe").c_str());
        previous_ = std::getenv("CAPSTAN_VET_HELPER");
        setenv("CAPSTAN_VET_HELPER", (dir_ + "/capstan-vet").c_str(), 1);
    }
    ~CountingHelper() { setenv("CAPSTAN_VET_HELPER", previous_.c_str(), 1); }
    int runs_on(const std::string& file) const {
        char real[PATH_MAX];
        std::string want = realpath(file.c_str(), real) ? real : file;
        int n = 0;
        for (const std::string& line : lines()) {
            size_t space = line.find(' ');
            n += line == want || (space != std::string::npos && line.compare(space + 1, std::string::npos, want) == 0 &&
                                  line.compare(0, 6, "start ") != 0);
        }
        return n;
    }
    std::vector<std::string> starts() const {
        std::vector<std::string> pids;
        for (const std::string& line : lines())
            if (line.compare(0, 6, "start ") == 0) pids.push_back(line.substr(6));
        return pids;
    }

private:
    std::vector<std::string> lines() const {
        std::ifstream in(log_);
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);) all.push_back(line);
        return all;
    }
    std::string dir_, log_, previous_;
};

class Vetting : public ::testing::Test {
protected:
    void SetUp() override { capstan::dotnet::runtime(); }
};

TEST_F(Vetting, AVerdictIsKeptUntilTheFileChanges) {
    CountingHelper helper;
    const std::string file = scratch_dir() + "/kept.dll";
    copy(testpaths::fixture("ListingEmpty.dll"), file);

    for (int i = 0; i < 5; ++i) EXPECT_TRUE(vetting::MayOpen(file.c_str(), nullptr));
    EXPECT_EQ(helper.runs_on(file), 1);

    // A new modification time is a new file: vetted again, and refused once damaged.
    std::ifstream damaged_in(testpaths::source() + "/tests/fixtures/runtime-faults/fault-00e023fa1153c978.dll",
                             std::ios::binary);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged_in.rdbuf();
    struct timeval later[2] = {{time(nullptr) + 10, 0}, {time(nullptr) + 10, 0}};
    utimes(file.c_str(), later);
    std::string why;
    EXPECT_FALSE(vetting::MayOpen(file.c_str(), &why));
    EXPECT_EQ(helper.runs_on(file), 2);
    EXPECT_NE(why.find("kept.dll: "), std::string::npos) << why;
    EXPECT_NE(why.find("Invalid SizeOfRawData"), std::string::npos) << why;
    why.clear();
    EXPECT_FALSE(vetting::MayOpen(file.c_str(), &why));
    EXPECT_EQ(helper.runs_on(file), 2);
    EXPECT_NE(why.find("Invalid SizeOfRawData"), std::string::npos) << "a kept refusal keeps its reason: " << why;
}

TEST_F(Vetting, ConcurrentFirstCallsVetOnce) {
    CountingHelper helper;
    const std::string file = scratch_dir() + "/concurrent.dll";
    copy(testpaths::fixture("ListingTree.dll"), file);
    std::atomic<int> admitted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { admitted += vetting::MayOpen(file.c_str(), nullptr); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(admitted.load(), 8);
    EXPECT_EQ(helper.runs_on(file), 1);
}

TEST_F(Vetting, TrustedAndNonFilesAreNotVetted) {
    CountingHelper helper;
    const std::string gac_file = "/usr/lib/mono/4.5/System.Xml.dll";  // a link into the cache
    ASSERT_EQ(access(gac_file.c_str(), R_OK), 0);
    EXPECT_TRUE(vetting::MayOpen(gac_file.c_str(), nullptr));
    EXPECT_EQ(helper.runs_on(gac_file), 0);
    // The run time's framework directory, where its core library lies, and its Facades;
    // not another framework's reference assemblies beside it.
    MonoImage* corlib = mono_get_corlib();
    ASSERT_TRUE(corlib);
    char real[PATH_MAX];
    ASSERT_TRUE(realpath(mono_image_get_filename(corlib), real));
    const std::string framework = std::string(real).substr(0, std::string(real).rfind('/'));
    for (const std::string& file : {std::string(real), framework + "/Facades/System.Runtime.dll"}) {
        ASSERT_EQ(access(file.c_str(), R_OK), 0) << file;
        EXPECT_TRUE(vetting::MayOpen(file.c_str(), nullptr)) << file;
        EXPECT_EQ(helper.runs_on(file), 0) << file;
    }
    const std::string reference = framework + "-api/Accessibility.dll";
    if (access(reference.c_str(), R_OK) == 0) {
        vetting::MayOpen(reference.c_str(), nullptr);
        EXPECT_EQ(helper.runs_on(reference), 1);
    }
    // No file, a directory: the run time fails on them by itself.
    EXPECT_TRUE(vetting::MayOpen("/no/such/file.dll", nullptr));
    EXPECT_TRUE(vetting::MayOpen(scratch_dir().c_str(), nullptr));
    EXPECT_TRUE(vetting::MayOpen("System.Xml", nullptr));
}

// One long-lived helper serves every file of the process; one that dies is replaced at
// the next need, and its death refuses no file.
TEST_F(Vetting, OneHelperServesTheProcessAndIsRestartedWhenItDies) {
    CountingHelper helper;
    std::vector<std::string> files;
    for (const char* name : {"ListingEmpty", "ListingBase", "ListingTree"}) {
        files.push_back(scratch_dir() + "/served-" + name + ".dll");
        copy(testpaths::fixture(std::string(name) + ".dll"), files.back());
    }
    EXPECT_TRUE(vetting::MayOpen(files[0].c_str(), nullptr));
    EXPECT_TRUE(vetting::MayOpen(files[1].c_str(), nullptr));
    ASSERT_EQ(helper.starts().size(), 1u);
    for (const std::string& f : {files[0], files[1]}) EXPECT_EQ(helper.runs_on(f), 1) << f;

    // Its whole group (the script, tee and the helper) ends, as a crash would end it.
    kill(-std::stoi(helper.starts()[0]), SIGKILL);
    usleep(100 * 1000);
    std::string why;
    EXPECT_TRUE(vetting::MayOpen(files[2].c_str(), &why)) << why;
    EXPECT_EQ(helper.starts().size(), 2u);
    EXPECT_EQ(helper.runs_on(files[2]), 1);
}

}  // namespace

namespace {

// The store's key: the digest of known texts, and of a file both ways (the system's
// libcrypto when it is there, the library's own otherwise).
TEST(VerdictStoreKey, Sha256OfTextsAndFiles) {
    const struct {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        capstan::vetting::Sha256 whole;
        whole.update(c.text.data(), c.text.size());
        EXPECT_EQ(whole.hex(), c.digest) << c.text.size() << " bytes at once";
        capstan::vetting::Sha256 parts;  // in pieces that straddle the 64-byte blocks
        for (size_t at = 0; at < c.text.size(); at += 37) parts.update(c.text.data() + at, std::min<size_t>(37, c.text.size() - at));
        EXPECT_EQ(parts.hex(), c.digest) << c.text.size() << " bytes in pieces";

        const std::string file = scratch_dir() + "/digest.bin";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
        for (bool own : {false, true}) {
            if (own) setenv("CAPSTAN_SHA256_OWN", "1", 1);
            int fd = open(file.c_str(), O_RDONLY);
            EXPECT_EQ(capstan::vetting::Sha256OfFile(fd), c.digest) << c.text.size() << (own ? " own" : " system");
            close(fd);
            unsetenv("CAPSTAN_SHA256_OWN");
        }
    }
}

}  // namespace
