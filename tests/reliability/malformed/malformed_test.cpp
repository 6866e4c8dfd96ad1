// Bad files, odd paths and unusual names through every catalogue export. Each case runs
// in a probe process of its own (malformed_probe), which walks the strong name, the
// namespace listing and, for each listed class and the class named here, the class
// information, constructors, methods and properties, releasing every list. A case
// passes when the probe ends normally, every status is the one the library documents
// for the situation, and no call left a native block, BSTR or GC handle behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "paths.h"
#include "pe_layout.h"
#include "process.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

void write_text(const std::string& path, const std::string& text) {
    write_file(path, Bytes(text.begin(), text.end()));
}

Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(gen());
    return b;
}

// A directory of its own for the files a test makes, removed afterwards.
class Scratch {
public:
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/capstan-malformed-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data())) dir_ = buffer.data();
    }
    ~Scratch() {
        if (!dir_.empty()) testsupport::run_process({"/bin/rm", "-rf", dir_});
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string mkdir(const std::string& name) const {
        std::string p = path(name);
        ::mkdir(p.c_str(), 0755);
        return p;
    }
    bool ok() const { return !dir_.empty(); }

private:
    std::string dir_;
};

const std::string kFixture = testpaths::fixture("MembersFixture.dll");
const std::string kNames = testpaths::fixture("Grüße.dll");
const char* const kNoSuchName = "Capstan.No.Such.Assembly";
const char* const kSomeClass = "Capstan.Members.Methods";

struct ProbeRun {
    int exit_code = -1;
    int signal = 0;
    std::string err;
    std::vector<std::string> lines;
    std::vector<std::string> problems;

    // The status of the last line that begins with `prefix` followed by a space.
    std::optional<int> status(const std::string& prefix) const {
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (it->compare(0, prefix.size() + 1, prefix + " ") != 0) continue;
            return std::atoi(it->c_str() + prefix.size() + 1);
        }
        return std::nullopt;
    }
    bool has_line_starting(const std::string& start) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    }
    std::string lines_text() const {
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        return out;
    }
};

bool on_dotnet() {
    const char* r = std::getenv("CAPSTAN_RUNTIME");
    return r && std::string(r) == "dotnet";
}

// A test about what only Mono does (its vetting, its own loader's faults) says so on .NET,
// where vetting is off.
#define MONO_ALONE(why)  \
    if (on_dotnet()) GTEST_SKIP() << "Mono's alone: " << why

ProbeRun probe(const std::string& name, const std::optional<std::string>& path, const std::string& cls,
               int max_classes = 64, int deadline = 60, const std::vector<std::string>& env = {}) {
    // On .NET the probe built on the library's CoreCLR copy.
    std::vector<std::string> argv{testpaths::test_bin(on_dotnet() ? "malformed_probe_dotnet" : "malformed_probe"), name};
    if (path) argv.insert(argv.end(), {"--path", *path});
    argv.insert(argv.end(), {"--class", cls, "--max-classes", std::to_string(max_classes)});
    // Room for the run time, not for an allocation of gigabytes that a bad file asks for;
    // a 32-bit process has no more room than that anyway.
    if (sizeof(void*) == 8) argv.insert(argv.end(), {"--memory-mb", "3072"});
    // A walk still running at the deadline is stopped where it is and says where.
    argv.insert(argv.end(), {"--deadline", std::to_string(deadline)});
    testsupport::ProcessResult p = testsupport::run_process(argv, env, deadline + 10);
    ProbeRun r;
    r.exit_code = p.exit_code;
    r.signal = p.signal;
    r.err = p.err;
    std::istringstream in(p.out);
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("line: ", 0) == 0) r.lines.push_back(l.substr(6));
        if (l.rfind("problem: ", 0) == 0) r.problems.push_back(l.substr(9));
    }
    return r;
}

// The statuses of the six exports for one case.
struct Statuses {
    int strong, namespaces, class_info, ctors, methods, props;
};
constexpr Statuses kNotLoaded{3, 3, 3, 3, 3, 3};
// The assembly loads but holds no class of that name.
constexpr Statuses kNoSuchClass{0, 0, 0, 5, 5, -1};

void expect_clean(const ProbeRun& r, const std::string& what) {
    EXPECT_EQ(r.signal, 0) << what << ": the probe died\n" << r.err;
    EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.err;
    for (const std::string& p : r.problems) ADD_FAILURE() << what << ": " << p;
}

void expect_statuses(const ProbeRun& r, const Statuses& s, const std::string& cls, const std::string& what) {
    expect_clean(r, what);
    EXPECT_EQ(r.status("strong-name"), s.strong) << what;
    EXPECT_EQ(r.status("namespaces"), s.namespaces) << what;
    EXPECT_EQ(r.status("class " + cls), s.class_info) << what;
    EXPECT_EQ(r.status("ctors " + cls), s.ctors) << what;
    EXPECT_EQ(r.status("methods " + cls), s.methods) << what;
    EXPECT_EQ(r.status("props " + cls), s.props) << what;
}

// A copy of the fixture with its bytes changed by `edit`.
Bytes edited(const std::function<void(Bytes&, const capstan::pe::Layout&)>& edit) {
    Bytes b = read_file(kFixture);
    capstan::pe::Layout l = capstan::pe::parse(b.data(), b.size());
    edit(b, l);
    return b;
}

void put32(Bytes& b, size_t at, uint32_t v) {
    if (at + 4 <= b.size()) std::memcpy(b.data() + at, &v, 4);
}

TEST(MalformedFiles, NoneLoadsAndEveryExportSaysSo) {
    Scratch s;
    ASSERT_TRUE(s.ok());
    const Bytes whole = read_file(kFixture);
    ASSERT_TRUE(capstan::pe::parse(whole.data(), whole.size()).managed());

    Bytes mz_random = random_bytes(4096, 7);
    mz_random[0] = 'M', mz_random[1] = 'Z';
    Bytes pe_random = mz_random;
    put32(pe_random, 0x3c, 0x80);
    std::memcpy(pe_random.data() + 0x80, "PE\0\0", 4);

    struct File {
        const char* what;
        std::function<std::string()> make;  // the path
    } files[] = {
        {"an empty file", [&] { write_file(s.path("empty.dll"), {}); return s.path("empty.dll"); }},
        {"16 random bytes", [&] { write_file(s.path("r16.dll"), random_bytes(16, 1)); return s.path("r16.dll"); }},
        {"4 KB of random bytes", [&] { write_file(s.path("r4k.dll"), random_bytes(4096, 2)); return s.path("r4k.dll"); }},
        {"64 KB of random bytes", [&] { write_file(s.path("r64k.dll"), random_bytes(65536, 3)); return s.path("r64k.dll"); }},
        {"random bytes behind MZ", [&] { write_file(s.path("mz.dll"), mz_random); return s.path("mz.dll"); }},
        {"random bytes behind MZ and a PE signature", [&] { write_file(s.path("pe.dll"), pe_random); return s.path("pe.dll"); }},
        {"a text file", [&] { write_text(s.path("text.dll"), "not an assembly\n"); return s.path("text.dll"); }},
        {"C# source", [&] { write_text(s.path("source.dll"), "namespace N { public class C { } }\n"); return s.path("source.dll"); }},
        {"a native shared object", [] { return testpaths::library(); }},
        {"a native executable", [] { return testpaths::test_bin("malformed_probe"); }},
        {"a PE file without a CLI header", [&] {
             write_file(s.path("nocli.dll"), edited([](Bytes& b, const capstan::pe::Layout& l) {
                            put32(b, l.cli_directory, 0);
                            put32(b, l.cli_directory + 4, 0);
                        }));
             return s.path("nocli.dll");
         }},
        {"a CLI header outside every section", [&] {
             write_file(s.path("farcli.dll"), edited([](Bytes& b, const capstan::pe::Layout& l) {
                            put32(b, l.cli_directory, 0x7ffff000);
                        }));
             return s.path("farcli.dll");
         }},
        {"metadata without its signature", [&] {
             write_file(s.path("nobsjb.dll"), edited([](Bytes& b, const capstan::pe::Layout& l) {
                            put32(b, l.metadata, 0x21212121);
                        }));
             return s.path("nobsjb.dll");
         }},
        {"metadata that claims more than the file holds", [&] {
             write_file(s.path("bigmeta.dll"), edited([](Bytes& b, const capstan::pe::Layout& l) {
                            put32(b, l.cli_header + 12, 0x7fffffff);
                        }));
             return s.path("bigmeta.dll");
         }},
        {"a directory", [&] { return s.mkdir("dir"); }},
        {"a directory named like an assembly", [&] { return s.mkdir("dir.dll"); }},
        {"a missing file", [&] { return s.path("missing/none.dll"); }},
        {"a FIFO", [&] {
             mkfifo(s.path("fifo.dll").c_str(), 0644);
             return s.path("fifo.dll");
         }},
    };
    for (const File& f : files) {
        std::string path = f.make();
        expect_statuses(probe(kNoSuchName, path, kSomeClass), kNotLoaded, kSomeClass,
                        std::string(f.what) + " as the path");
        // The name is taken as a file name when no path is given.
        expect_statuses(probe(path, std::nullopt, kSomeClass), kNotLoaded, kSomeClass,
                        std::string(f.what) + " as the name");
    }
}

TEST(MalformedFiles, TruncatedAssemblyIsRefusedAndUnvettedLoadsOnlyWithAllItsMetadata) {
    MONO_ALONE("the verifier's refusals, and how much of a cut file Mono's reader needs; .NET's cases are in RunTimeFaults.OnDotnetUnvettedNoFileEndsTheProcess");
    Scratch s;
    ASSERT_TRUE(s.ok());
    const Bytes whole = read_file(kFixture);
    const capstan::pe::Layout l = capstan::pe::parse(whole.data(), whole.size());
    ASSERT_TRUE(l.managed());
    ASSERT_GE(l.sections.size(), 2u);
    const capstan::pe::Stream* tables = nullptr;
    const capstan::pe::Stream* strings = nullptr;
    const capstan::pe::Stream* blob = nullptr;
    for (const auto& st : l.streams) {
        if (st.name == "#~") tables = &st;
        if (st.name == "#Strings") strings = &st;
        if (st.name == "#Blob") blob = &st;
    }
    ASSERT_TRUE(tables && strings && blob);
    const capstan::pe::Section& text = l.sections[0];
    const uint32_t text_end = text.raw_offset + text.raw_size;
    const uint32_t metadata_end = l.metadata + l.metadata_size;
    ASSERT_LT(metadata_end, text_end - 1);

    struct Cut {
        const char* what;
        size_t at;
    } cuts[] = {
        {"the first byte", 1},
        {"the DOS signature", 2},
        {"the DOS header without its PE offset", 0x3c},
        {"the DOS stub", l.pe_header},
        {"the PE signature", l.pe_header + 4},
        {"the file header", l.optional_header},
        {"half the optional header", l.optional_header + l.optional_size / 2},
        {"the CLI data directory cut", l.cli_directory + 4},
        {"the section table cut", l.section_table + 40 + 20},
        {"the headers", text.raw_offset},
        {"the CLI header cut", l.cli_header + 36},
        {"the metadata signature", l.metadata + 4},
        {"the stream headers cut", static_cast<size_t>(tables->offset) - 6},
        {"the table stream cut", tables->offset + 24},
        {"half the tables", tables->offset + tables->size / 2},
        {"half the string heap", strings->offset + strings->size / 2},
        {"the blob heap cut", blob->offset + blob->size - 1},
        {"the code section less its last byte", text_end - 1},
        {"the code section only", text_end},
        {"the file less its last byte", whole.size() - 1},
    };
    const ProbeRun reference = probe(kNoSuchName, kFixture, kSomeClass);
    expect_clean(reference, "the whole file");
    ASSERT_EQ(reference.status("strong-name"), 0);

    // The verifier checks the PE file as a whole: each cut is refused. Unvetted, the run
    // time reads only what it needs, and loads a file cut past its metadata.
    const std::vector<std::string> off{"CAPSTAN_VETTING=off"};
    size_t loaded = 0;
    for (const Cut& c : cuts) {
        ASSERT_LT(c.at, whole.size()) << c.what;
        std::string path = s.path("cut-" + std::to_string(c.at) + ".dll");
        write_file(path, Bytes(whole.begin(), whole.begin() + static_cast<long>(c.at)));
        std::string what = std::string("cut after ") + c.what + " (" + std::to_string(c.at) + " bytes)";
        expect_statuses(probe(kNoSuchName, path, kSomeClass), kNotLoaded, kSomeClass, what + ", vetted");
        ProbeRun r = probe(kNoSuchName, path, kSomeClass, 64, 60, off);
        if (c.at < metadata_end) {
            expect_statuses(r, kNotLoaded, kSomeClass, what);
        } else {
            // What follows the metadata (the section's padding, resources, relocations)
            // is not needed for reflection: the answers are the whole file's.
            expect_clean(r, what);
            EXPECT_EQ(r.lines_text(), reference.lines_text()) << what;
            ++loaded;
        }
    }
    EXPECT_EQ(loaded, 3u);
}

TEST(MalformedPaths, AGoodNameStillLoadsBehindABadPath) {
    Scratch s;
    ASSERT_TRUE(s.ok());
    write_file(s.path("empty.dll"), {});
    mkfifo(s.path("fifo.dll").c_str(), 0644);
    const std::string paths[] = {s.path("missing.dll"), s.path("empty.dll"), s.mkdir("dir"), s.path("fifo.dll"),
                                 testpaths::library()};
    for (const std::string& path : paths) {
        ProbeRun r = probe("mscorlib", path, "System.Object", /*max_classes=*/0);
        expect_statuses(r, {0, 0, 0, 0, 0, 0}, "System.Object", path);
        EXPECT_TRUE(r.has_line_starting("strong-name 0 mscorlib, Version=")) << path << "\n" << r.lines_text();
    }
}

TEST(UnusualNames, BeyondAsciiAndInvalidText) {
    Scratch s;
    ASSERT_TRUE(s.ok());
    std::string dir = s.mkdir("Ünïcødé 名前");
    std::string copy = dir + "/Grüße.dll";
    write_file(copy, read_file(kNames));
    // Bytes that are no UTF-8, the run time's 8-bit text: a Latin-1 "é".
    std::string latin1_path = s.path("caf\xe9.dll");
    write_file(latin1_path, read_file(kNames));

    const std::string strong = "strong-name 0 Grüße, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null";
    const std::string cls = "Ünïcødé.名前.Größe";
    for (const auto& [what, run] :
         {std::pair{"a non-ASCII path", probe(kNoSuchName, copy, "Größe")},
          std::pair{"a non-ASCII path as the name", probe(copy, std::nullopt, "Größe")}}) {
        expect_statuses(run, {0, 0, 0, 0, 0, 0}, "Größe", what);
        EXPECT_TRUE(run.has_line_starting(strong)) << what << "\n" << run.lines_text();
        // The listing's names come back whole: the class is found again by them.
        EXPECT_TRUE(run.has_line_starting("class " + cls + " 0 flags=0 bases=1")) << what << "\n" << run.lines_text();
        EXPECT_TRUE(run.has_line_starting("props " + cls + " 0 n=2")) << what << "\n" << run.lines_text();
        EXPECT_TRUE(run.has_line_starting("ctors " + cls + " 0 n=1")) << what << "\n" << run.lines_text();
    }

    struct Case {
        const char* what;
        std::string name;
        std::optional<std::string> path;
        std::string cls;
        Statuses expected;
    } cases[] = {
        {"a non-ASCII name of no assembly", "Ünïcødé.Nichts", std::nullopt, kSomeClass, kNotLoaded},
        {"a name that is no UTF-8", "caf\xe9", std::nullopt, kSomeClass, kNotLoaded},
        // The run time's 8-bit conversion makes something of these bytes, but not the
        // file's name: the file is never reached, and a good name is tried next.
        {"a path that is no UTF-8", kNoSuchName, latin1_path, kSomeClass, kNotLoaded},
        {"a path that is no UTF-8, with a good name", "mscorlib", latin1_path, "System.Object", {0, 0, 0, 0, 0, 0}},
        {"a non-ASCII class that is not there", kNoSuchName, copy, "Größer", kNoSuchClass},
        // Each class export reports a name it cannot convert as its lookup failure.
        {"a class name that is no UTF-8", kNoSuchName, copy, "Gr\xf6\xdf" "e", {0, 0, -1, 5, 5, 6}},
    };
    for (const Case& c : cases) {
        expect_statuses(probe(c.name, c.path, c.cls), c.expected, c.cls, c.what);
    }
}

TEST(UnusualNames, FourKilobytes) {
    Scratch s;
    ASSERT_TRUE(s.ok());
    const std::string long_name(4096, 'N');
    // A path of more than the system's limit, and one whose last component alone is.
    std::string too_long = s.path("");
    while (too_long.size() < 4200) too_long += "dddddddddddddddddddddddddddddddd/";
    too_long += "x.dll";
    const std::string long_component = s.path(long_name + ".dll");

    // The longest path to the fixture that the system allows: directories of 200
    // characters down to just under 4,096 bytes.
    std::string deep = s.path("");
    deep.pop_back();
    while (deep.size() + 200 + 20 < 4096) {
        deep += "/" + std::string(199, 'd');
        ::mkdir(deep.c_str(), 0755);
    }
    const std::string deep_file = deep + "/MembersFixture.dll";
    write_file(deep_file, read_file(kFixture));
    ASSERT_GT(deep_file.size(), 3800u);

    struct Case {
        const char* what;
        std::string name;
        std::optional<std::string> path;
        std::string cls;
        Statuses expected;
    } cases[] = {
        {"a 4 KB name", long_name, std::nullopt, kSomeClass, kNotLoaded},
        {"a 4 KB display name", long_name + ", Version=1.0.0.0, Culture=neutral", std::nullopt, kSomeClass, kNotLoaded},
        {"a path longer than the system allows", kNoSuchName, too_long, kSomeClass, kNotLoaded},
        {"a path with a 4 KB file name", kNoSuchName, long_component, kSomeClass, kNotLoaded},
        {"a 4 KB class name", kNoSuchName, kFixture, long_name, kNoSuchClass},
        {"the longest path the system allows", kNoSuchName, deep_file, kSomeClass, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) expect_statuses(probe(c.name, c.path, c.cls, 4), c.expected, c.cls, c.what);
}

// Inputs on which the fuzzer found the run time itself failing, one for each place it
// failed at, each kept beside this test with a note of what the run time does on it
// and during which export (runtime-faults/*.txt): it ends the process (an assertion, a
// fault in its metadata reader, an allocation of a size read from the file, a stack
// overflow) or loops for ever. Vetting refuses every one before the run time opens it.
std::vector<std::string> kept_inputs() {
    const std::string dir = testpaths::source() + "/tests/fixtures/runtime-faults";
    std::vector<std::string> inputs;
    std::istringstream listing(testsupport::run_process({"/bin/sh", "-c", "ls " + dir + "/*.dll"}).out);
    for (std::string path; std::getline(listing, path);) inputs.push_back(path);
    return inputs;
}

// What the run time did on a kept input, as its note beside it says.
std::string kept_note(const std::string& input) {
    std::ifstream note(input.substr(0, input.rfind('.')) + ".txt");
    return std::string(std::istreambuf_iterator<char>(note), std::istreambuf_iterator<char>());
}

TEST(RunTimeFaults, KeptInputsAreRefusedAndEndNoProcess) {
    MONO_ALONE("vetting");
    std::vector<std::string> inputs = kept_inputs();
    ASSERT_FALSE(inputs.empty());
    for (const std::string& input : inputs) {
        const std::string name = input.substr(input.rfind('/') + 1);
        expect_statuses(probe("capstan-fuzz-input", input, kSomeClass, 16, 20), kNotLoaded, kSomeClass, name);
    }
}

// With vetting off, what must hold is that each failure lies in the run time, never in
// our code: nothing in the library can catch it.
TEST(RunTimeFaults, UnvettedKeptInputsFailOnlyInsideTheRunTime) {
    MONO_ALONE("the faults of Mono's own loader");
    const std::vector<std::string> off{"CAPSTAN_VETTING=off"};
    std::vector<std::string> inputs = kept_inputs();
    ASSERT_FALSE(inputs.empty());

    size_t failed = 0;
    for (const std::string& input : inputs) {
        const std::string name = input.substr(input.rfind('/') + 1);
        const bool hangs = name.rfind("hang-", 0) == 0;
        // Each takes well under a second unless it loops.
        const int deadline = hangs ? 5 : 20;
        ProbeRun r = probe("capstan-fuzz-input", input, kSomeClass, 16, deadline, off);
        // Where the run time has written over memory at large (a memset of a negative
        // size), or its own abort stalls, the crash handler cannot always speak; such a
        // run is made again.
        for (int again = 0; again < 2 && r.signal != 0 && r.err.find("crash: ") == std::string::npos; ++again)
            r = probe("capstan-fuzz-input", input, kSomeClass, 16, deadline, off);
        if (r.signal == 0 && r.exit_code == 0) {
            // The run time copes with it now: then every promise holds.
            expect_clean(r, name);
            continue;
        }
        ++failed;
        size_t overflow = r.err.find("Stack overflow");
        if (r.signal == 0 && overflow != std::string::npos) {
            // The run time's own report, which ends the process: its frames must all be
            // the run time's managed code (the catalogue runs none of ours).
            std::istringstream frames(r.err.substr(overflow));
            for (std::string f; std::getline(frames, f);) {
                if (f.rfind("  at ", 0) != 0 || f.find("<unknown>") != std::string::npos ||
                    f.find("<...>") != std::string::npos)
                    continue;
                EXPECT_TRUE(f.rfind("  at System.", 0) == 0 || f.rfind("  at (wrapper", 0) == 0) << name << ": " << f;
            }
            continue;
        }
        size_t crash = r.err.find("crash: ");
        // An assertion of the run time's own that it then dies of (its abort can fault
        // again before the crash handler speaks): its report names its own source.
        if (crash == std::string::npos && r.err.find("* Assertion at ") != std::string::npos) continue;
        // A memset of a negative size writes on until it meets an unmapped page: in a
        // 32-bit address space that runs over other threads' stacks and the C library's
        // own state, so any thread may die first and nothing can speak. Its note records
        // where the run time failed when the handler could still say so.
        if (crash == std::string::npos && kept_note(input).find("memset with a negative size") != std::string::npos)
            continue;
        ASSERT_NE(crash, std::string::npos) << name << ": ended (signal " << r.signal << ", exit " << r.exit_code
                                            << ") and said nothing\n" << r.err;
        std::string line = r.err.substr(crash, r.err.find('\n', crash) - crash);
        EXPECT_NE(line.find(" in run-time: "), std::string::npos) << name << ": " << line;
    }
    EXPECT_GT(failed, 0u) << "none of the kept inputs makes the run time fail any more";
}

// On .NET, where the library vets nothing: no kept input and no cut of a good file ends
// the process or breaks a promise. Each is refused (every export's status 3) or loads
// and is walked cleanly.
TEST(RunTimeFaults, OnDotnetUnvettedNoFileEndsTheProcess) {
    if (!on_dotnet()) GTEST_SKIP() << ".NET's: on Mono the kept inputs end the process unvetted";
    Scratch s;
    ASSERT_TRUE(s.ok());
    std::vector<std::pair<std::string, std::string>> files;  // what, path
    for (const std::string& input : kept_inputs()) files.emplace_back(input.substr(input.rfind('/') + 1), input);
    ASSERT_FALSE(files.empty());
    const Bytes whole = read_file(kFixture);
    // Every 97th length of the fixture, from its first byte to all but its last.
    for (size_t at = 1; at < whole.size(); at += 97) {
        const std::string path = s.path("cut-" + std::to_string(at) + ".dll");
        write_file(path, Bytes(whole.begin(), whole.begin() + static_cast<long>(at)));
        files.emplace_back("the fixture cut after " + std::to_string(at) + " bytes", path);
    }
    size_t refused = 0, loaded = 0;
    for (const auto& [what, path] : files) {
        const ProbeRun r = probe("capstan-fuzz-input", path, kSomeClass, 16, 20);
        expect_clean(r, what);
        if (r.status("strong-name") == 3) {
            expect_statuses(r, kNotLoaded, kSomeClass, what);
            ++refused;
        } else {
            EXPECT_EQ(r.status("strong-name"), 0) << what;
            ++loaded;
        }
    }
    std::printf("figures: %zu files unvetted on .NET: %zu refused (status 3), %zu loaded and walked, none ended "
                "the process\n",
                files.size(), refused, loaded);
}

// Vetting: what a host sees when a file is refused, when a dependency is damaged, when
// the helper hangs, crashes or is missing, and when vetting is switched off.
const std::string kDamaged = testpaths::source() + "/tests/fixtures/runtime-faults/fault-00e023fa1153c978.dll";

// A stand-in helper with the checker beside it, as the library looks for it.
std::string fake_helper(const Scratch& s, const std::string& name, const std::string& body) {
    const std::string dir = s.mkdir(name);
    write_text(dir + "/capstan-vet", "#!/bin/sh\n" + body + "\n");
    chmod((dir + "/capstan-vet").c_str(), 0755);
    symlink((testpaths::build() + "/lib/capstan-vet.exe").c_str(), (dir + "/capstan-vet.exe").c_str());
    return "CAPSTAN_VET_HELPER=" + dir + "/capstan-vet";
}

TEST(Vetting, ADamagedDependencyIsAMissingOne) {
    MONO_ALONE("vetting");
    Scratch s;
    ASSERT_TRUE(s.ok());
    const std::string dir = s.mkdir("orphan");
    write_file(dir + "/ListingOrphan.dll", read_file(testpaths::fixture("ListingOrphan.dll")));
    const ProbeRun missing = probe("ListingOrphan", dir + "/ListingOrphan.dll", "Orphan");
    expect_clean(missing, "the dependency missing");
    ASSERT_EQ(missing.status("namespaces"), 4);

    for (const std::string& input : kept_inputs()) {
        const std::string name = input.substr(input.rfind('/') + 1);
        write_file(dir + "/ListingGone.dll", read_file(input));
        const ProbeRun damaged = probe("ListingOrphan", dir + "/ListingOrphan.dll", "Orphan", 64, 20);
        expect_clean(damaged, name);
        EXPECT_EQ(damaged.lines_text(), missing.lines_text()) << name;
    }
}

// A sound file copied without its dependency: its types that build on the missing one
// cannot be set up, which is no damage of the file. Vetted, it answers as it does
// unvetted; damaged as well, it is still refused.
TEST(Vetting, ASoundFileWithoutItsDependencyIsAdmitted) {
    MONO_ALONE("vetting");
    Scratch s;
    ASSERT_TRUE(s.ok());
    const std::string file = s.mkdir("alone") + "/VetOrphans.dll";
    const Bytes whole = read_file(testpaths::fixture("VetOrphans.dll"));
    write_file(file, whole);
    const std::vector<std::string> off{"CAPSTAN_VETTING=off"};
    for (const char* cls : {"VetOrphans.Fine", "VetOrphans.HoldsDerived", "VetOrphans.HoldsMany",
                            "VetOrphans.MoreVirtuals", "VetOrphans.Outer+Nested", "Shaped"}) {
        const ProbeRun vetted = probe("VetOrphans", file, cls);
        const ProbeRun plain = probe("VetOrphans", file, cls, 64, 60, off);
        expect_clean(vetted, cls);
        expect_clean(plain, cls);
        EXPECT_EQ(vetted.status("strong-name"), 0) << cls;
        EXPECT_EQ(vetted.lines_text(), plain.lines_text()) << cls;
    }

    const capstan::pe::Layout l = capstan::pe::parse(whole.data(), whole.size());
    ASSERT_TRUE(l.managed());
    for (const auto& st : l.streams) {
        const size_t at = st.offset + st.size / 2;
        const std::string cut = s.path("cut-" + std::to_string(at) + ".dll");
        write_file(cut, Bytes(whole.begin(), whole.begin() + static_cast<long>(at)));
        expect_statuses(probe("VetOrphans", cut, "VetOrphans.Fine"), kNotLoaded, "VetOrphans.Fine",
                        "cut in the middle of " + st.name);
    }
}

// A verdict outlives the process in the user's store: a later process pays a stat for
// an unchanged file, a hash for a touched or copied one, and the helper only for new
// content. A store that others could write is not used, and the host is told once.
TEST(Vetting, AVerdictOutlivesTheProcessInTheUsersStore) {
    MONO_ALONE("vetting");
    Scratch s;
    ASSERT_TRUE(s.ok());
    const std::string cache = s.mkdir("cache"), log = s.path("runs.log");
    const std::string real = testpaths::build() + "/lib/capstan-vet";
    const std::string helper = fake_helper(
        s, "counting",
        "if [ \"$1\" = --serve ]; then tee -a " + log + " | " + real + " \"$@\"; exit $?; fi\necho \"$1\" >> " +
            log + "\nexec " + real + " \"$@\"");
    auto runs_on = [&](const std::string& file) {
        std::ifstream in(log);
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.size() >= file.size() && line.compare(line.size() - file.size(), file.size(), file) == 0;
        return n;
    };
    std::vector<std::string> env{helper, "XDG_CACHE_HOME=" + cache, "CAPSTAN_VERDICT_STORE=on"};
    auto strong_name = [&](const std::string& file, const std::vector<std::string>& more = {}) {
        std::vector<std::string> e = env;
        e.insert(e.end(), more.begin(), more.end());
        return probe(kNoSuchName, file, kSomeClass, 1, 60, e);
    };
    const std::string a = s.mkdir("a") + "/Fixture.dll", b = s.mkdir("b") + "/Other.dll", bad = s.path("bad.dll");
    write_file(a, read_file(kFixture));

    EXPECT_EQ(strong_name(a).status("strong-name"), 0);
    EXPECT_EQ(runs_on(a), 1);
    EXPECT_EQ(strong_name(a).status("strong-name"), 0);
    EXPECT_EQ(runs_on(a), 1) << "vetted again by a later process";
    struct timeval later[2] = {{time(nullptr) + 10, 0}, {time(nullptr) + 10, 0}};
    utimes(a.c_str(), later);
    EXPECT_EQ(strong_name(a).status("strong-name"), 0);
    EXPECT_EQ(runs_on(a), 1) << "a touched file is the same content";
    write_file(b, read_file(kFixture));
    EXPECT_EQ(strong_name(b).status("strong-name"), 0);
    EXPECT_EQ(runs_on(b), 0) << "a copy is the same content";

    write_file(bad, read_file(testpaths::source() + "/tests/fixtures/runtime-faults/fault-00e023fa1153c978.dll"));
    for (int i = 0; i < 2; ++i) {
        expect_statuses(strong_name(bad), kNotLoaded, kSomeClass, "a damaged file, process " + std::to_string(i));
        EXPECT_EQ(runs_on(bad), 1);
    }

    Bytes changed = read_file(kFixture);
    changed.push_back(0);
    write_file(a, changed);
    EXPECT_EQ(strong_name(a).status("strong-name"), 0);
    EXPECT_EQ(runs_on(a), 2) << "new content is vetted";

    // Writable by others: not used, said once.
    ASSERT_EQ(chmod((cache + "/capstan").c_str(), 0777), 0);
    ProbeRun open_store = strong_name(a);
    EXPECT_EQ(open_store.status("strong-name"), 0);
    EXPECT_EQ(runs_on(a), 3);
    const std::string said = "verdict store " + cache + "/capstan is writable by others, so it is not used";
    const size_t first = open_store.err.find(said);
    EXPECT_NE(first, std::string::npos) << open_store.err;
    EXPECT_EQ(open_store.err.find(said, first + 1), std::string::npos) << open_store.err;
    ASSERT_EQ(chmod((cache + "/capstan").c_str(), 0700), 0);

    // An entry that is not the user's is not used.
    if (geteuid() == 0) {
        testsupport::run_process({"/bin/sh", "-c", "chown 12345 " + cache + "/capstan/v-*"});
        EXPECT_EQ(strong_name(a).status("strong-name"), 0);
        EXPECT_EQ(runs_on(a), 4);
    }
    EXPECT_EQ(strong_name(b, {"CAPSTAN_VERDICT_STORE=off"}).status("strong-name"), 0);
    EXPECT_EQ(runs_on(b), 1) << "with the store off";
}

TEST(Vetting, AHelperThatCannotJudgeRefuses) {
    MONO_ALONE("vetting");
    Scratch s;
    ASSERT_TRUE(s.ok());
    const std::string file = s.path("fixture.dll");
    write_file(file, read_file(kFixture));
    struct Case {
        const char* what;
        std::vector<std::string> env;
        const char* said;  // on standard error, or ""
    } cases[] = {
        {"the helper missing", {"CAPSTAN_VET_HELPER=" + s.path("nowhere/capstan-vet")},
         "the vetting helper capstan-vet was not found"},
        {"a helper that cannot be started", {fake_helper(s, "bad", "") + "x"}, "was not found"},
        {"a helper that hangs", {fake_helper(s, "hang", "exec sleep 60"), "CAPSTAN_VETTING_TIMEOUT=1"}, ""},
        {"a helper that crashes", {fake_helper(s, "crash", "kill -SEGV $$")}, ""},
        {"a helper that says nothing", {fake_helper(s, "mute", "exit 0")}, ""},
    };
    for (const Case& c : cases) {
        const ProbeRun r = probe(kNoSuchName, file, kSomeClass, 4, 20, c.env);
        expect_statuses(r, kNotLoaded, kSomeClass, c.what);
        if (*c.said) {
            EXPECT_NE(r.err.find(c.said), std::string::npos) << c.what << "\n" << r.err;
        }
        // A name the global assembly cache holds is trusted, and loads.
        const ProbeRun cached = probe("System.Xml", std::nullopt, "XmlDocument", 1, 20, c.env);
        expect_clean(cached, c.what);
        EXPECT_EQ(cached.status("strong-name"), 0) << c.what;
    }
    // Switched off, nothing is vetted: the helper is not needed.
    const ProbeRun off = probe(kNoSuchName, file, kSomeClass, 4, 20,
                               {"CAPSTAN_VETTING=off", "CAPSTAN_VET_HELPER=" + s.path("nowhere/capstan-vet")});
    expect_clean(off, "vetting off");
    EXPECT_EQ(off.status("strong-name"), 0);
    EXPECT_EQ(off.status("namespaces"), 0);
}

// The agent's loads are vetted as the catalogue's are, and its refusal says which file
// and why.
TEST(Vetting, TheAgentsRefusalNamesTheFileAndTheComplaint) {
    MONO_ALONE("vetting");
    Scratch s;
    ASSERT_TRUE(s.ok());
    const std::string dir = s.mkdir("app");
    write_file(dir + "/Damaged.dll", read_file(kDamaged));
    struct Case {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"by path", {"call", dir + "/Damaged.dll", "Some.Class", "Method"}},
        {"by name from the application base", {"call", "--domain", dir, "Damaged", "Some.Class", "Method"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{testpaths::cli()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        testsupport::ProcessResult r = testsupport::run_process(argv, {}, 60);
        EXPECT_EQ(r.signal, 0) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find("(status 3)"), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(dir + "/Damaged.dll: Invalid SizeOfRawData"), std::string::npos) << c.what << "\n" << r.err;
    }
}

// The library's domain resolves simple names beside the host's executable: a damaged
// file found there by name is refused too (unvetted, it ends the host).
TEST(Vetting, ANameThatResolvesBesideTheExecutableIsVetted) {
    MONO_ALONE("vetting");
    Scratch s;
    ASSERT_TRUE(s.ok());
    const std::string dir = s.mkdir("host");
    write_file(dir + "/capstan", read_file(testpaths::cli()));
    chmod((dir + "/capstan").c_str(), 0755);
    write_file(dir + "/Damaged.dll", read_file(kDamaged));
    write_file(dir + "/ListingTree.dll", read_file(testpaths::fixture("ListingTree.dll")));
    write_file(dir + "/ListingBase.dll", read_file(testpaths::fixture("ListingBase.dll")));
    auto run = [&](const std::string& name, const std::vector<std::string>& env) {
        return testsupport::run_process({dir + "/capstan", "namespaces", name, "--library", testpaths::library(),
                                         "--resources", testpaths::build() + "/lib"},
                                        env, 60);
    };
    testsupport::ProcessResult damaged = run("Damaged", {});
    EXPECT_EQ(damaged.signal, 0) << damaged.err;
    EXPECT_NE(damaged.err.find("(status 3)"), std::string::npos) << damaged.err;
    testsupport::ProcessResult sound = run("ListingTree", {});
    EXPECT_EQ(sound.exit_code, 0) << sound.err;
    EXPECT_NE(sound.out.find("Listing"), std::string::npos) << sound.out;
    EXPECT_EQ(sound.out, run("ListingTree", {"CAPSTAN_VETTING=off"}).out);
}

}  // namespace
