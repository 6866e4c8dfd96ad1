// 16 host threads that were never attached call the library at once, and every result
// must be what the same call gives on a single thread. The worker runs as a child
// process (supervise.h). CAPSTAN_STRESS=1 (make stress) runs the long version.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "paths.h"
#include "supervise.h"

namespace {

using namespace relsupervise;

// ---- Foreign threads ---------------------------------------------------------------------

// What every result of a case must hold, whatever thread made it: a check that the
// single-threaded reference itself is right, not only equal to the threaded runs.
struct Expectation {
    const char* case_prefix;
    std::vector<const char*> contains;
    // Where .NET answers otherwise (empty: as Mono): System.Xml is a facade there, whose
    // types are forwarded; the core library is System.Private.CoreLib; a created domain
    // is a load context in the process's one domain, whose name tells no context from
    // another.
    std::vector<const char*> on_dotnet = {};
};
const Expectation kExpected[] = {
    {"namespaces ListingTree", {"status 0 namespaces 5 [alpha: First=1]", "free 0"}},
    {"namespaces BridgeTarget", {"status 0 namespaces 1 [Capstan.Fixtures:", "BridgeTarget=1"}},
    {"namespaces System.Xml", {"status 0 namespaces ", "[System.Xml: ", "free 0"}, {"status 0 namespaces 0 free 0"}},
    {"namespaces missing", {"status 3 namespaces 0"}},
    {"class FileNotFoundException", {"status 0 flags 0 bases 4 [IOException|System.IO.IOException|mscorlib"},
     {"status 0 flags 0 bases 4 [IOException|System.IO.IOException|System.Private.CoreLib"}},
    {"class DerivedTarget", {"status 0 flags 0 bases 2 [BridgeTarget|Capstan.Fixtures.BridgeTarget|BridgeTarget,"}},
    {"class IDescribed", {"status 0 flags 2 free 0"}},
    {"class in missing assembly", {"status 3 flags 0"}},
    {"methods BridgeTarget", {"status 0 methods ", " Scale opt 0", "free 0"}},
    {"ctors BridgeTarget", {"status 0 methods 9", "free 0"}},
    {"methods Methods", {"status 0 methods ", "free 0"}},
    {"methods Hashtable", {"status 0 methods ", " ContainsKey ", "free 0"}},
    {"methods of missing class", {"status 5"}},
    {"props BridgeTarget", {"status 0 props ", " Summary ", "free 0"}},
    {"props DateTime", {"status 0 props ", " Ticks ", "free 0"}},
    {"props of missing class", {"status -1 props 0"}},  // an empty list, released
    {"strong name System.Xml", {"status 0 System.Xml, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089"}},
    {"instance@", {"set | string:thread label ", "| empty | int:", "| yes | no | string:BridgeTarget ", "| closed"}},
    {"derived@", {"| status 9: instance failure | closed"}},
    {"statics@", {"| string:h\xc3\xa9llo ", " out2=int:", "| double:"}},
    {"failures@", {"status 9: failure number ", "| status 5: ", "| status 4: ", "| status 7: ", "| status 8: invalid object handle", "| close status 8"}},
    {"conversions@", {"double ", "| status 7: ", "| int ", "| close status 8"}},
    {"domain name@default", {"string:capstan"}, {"string:"}},
    {"domain name@shared", {"string:Shared"}, {"string:"}},
    {"domain name@own", {"string:Own-"}, {"string:"}},
    {"marshalled@shared", {"marshal status 0 | int:", "| string:Shared | closed | copy status 0", "| closed | closed | int:"},
     {"marshal status 0 | int:", "| closed | copy status 0", "| closed | closed | int:"}},
    {"marshalled@own", {"marshal status 0 | int:", "| string:Own-", "| closed | closed | int:"},
     {"marshal status 0 | int:", "| closed | closed | int:"}},
};
// The line of --copy-first, before the threads' lines.
constexpr const char* kCopiedFirst = "copied first: marshal status 0 | int:";

// "T3 17 instance@own: ..." -> "instance@own".
std::string case_of(const std::string& line) {
    size_t first = line.find(' '), second = line.find(' ', first + 1), colon = line.find(": ");
    if (first == std::string::npos || second == std::string::npos || colon == std::string::npos) return "";
    return line.substr(second + 1, colon - second - 1);
}

void check_reference(const std::vector<std::string>& reference, int threads, bool copied_first) {
    const char* runtime = std::getenv("CAPSTAN_RUNTIME");
    const bool dotnet = runtime && std::string(runtime) == "dotnet";
    if (copied_first) {
        std::string copied = "copied first: " + starting(reference, "copied first: ");
        EXPECT_EQ(copied.rfind(kCopiedFirst, 0), 0u) << copied;
    }
    std::map<std::string, int> seen;
    int checked = 0;
    for (const std::string& line : reference) {
        if (line.rfind("T", 0) != 0) continue;
        if (line.find(" create: ") != std::string::npos || line.find(" free: ") != std::string::npos) {
            EXPECT_EQ(line.substr(line.size() - 4), ": ok") << line;
            continue;
        }
        std::string name = case_of(line);
        ++seen[name];
        std::string result = line.substr(line.find(": ") + 2);
        for (const Expectation& e : kExpected) {
            if (name.rfind(e.case_prefix, 0) != 0) continue;
            ++checked;
            for (const char* piece : dotnet && !e.on_dotnet.empty() ? e.on_dotnet : e.contains)
                EXPECT_NE(result.find(piece), std::string::npos) << "\"" << piece << "\" missing from " << line;
        }
    }
    const int cases = std::atoi(starting(reference, "cases ").c_str());
    EXPECT_EQ(static_cast<int>(seen.size()), cases) << "cases that never ran";
    EXPECT_EQ(starting(reference, "free shared: "), "ok");
    int unchecked = 0;
    for (const auto& [name, count] : seen) {
        bool known = false;
        for (const Expectation& e : kExpected) known = known || name.rfind(e.case_prefix, 0) == 0;
        if (!known) unchecked += count;
    }
    EXPECT_EQ(unchecked, 0) << "results no expectation covers";
    EXPECT_GT(checked, threads);
}

// The calls' lines, without the run's own figures.
std::vector<std::string> results_of(const std::vector<std::string>& all) {
    std::vector<std::string> out;
    for (const auto& l : all)
        if (l.rfind("seconds ", 0) != 0) out.push_back(l);
    return out;
}

// Runs the worker threaded and, beside the first threaded run, on one thread with the
// same calls; each threaded call must return what the same call returned on one thread.
void expect_threads_get_what_one_thread_gets(const std::vector<std::string>& extra, int calls, int threaded_runs) {
    const int threads = 16;
    const std::string worker = testpaths::test_bin("reliability_threads_worker");
    std::vector<std::string> shape = {"--threads", std::to_string(threads), "--calls", std::to_string(calls),
                                      "--stray-output", kStrayOutput};
    shape.insert(shape.end(), extra.begin(), extra.end());
    const int limit = stress() ? 3000 : 600;

    std::vector<std::string> serial_argv = {worker, "--serial", "--no-collector"};
    serial_argv.insert(serial_argv.end(), shape.begin(), shape.end());
    std::vector<std::string> threaded_argv = {worker};
    threaded_argv.insert(threaded_argv.end(), shape.begin(), shape.end());

    // The reference runs beside the first threaded run: two processes, so neither sees
    // the other.
    Supervised serial, first;
    std::thread beside([&] { first = supervise(threaded_argv, limit); });
    serial = supervise(serial_argv, limit);
    beside.join();
    ASSERT_EQ(serial.verdict(), "") << "the single-threaded run\n" << serial.tail();
    const std::vector<std::string> reference = lines(serial.result.out);
    ASSERT_FALSE(reference.empty());
    ASSERT_EQ(reference.back(), "done");
    check_reference(reference, threads, std::find(extra.begin(), extra.end(), "--copy-first") != extra.end());
    const std::vector<std::string> want = results_of(reference);

    for (int run = 0; run < threaded_runs; ++run) {
        SCOPED_TRACE("threaded run " + std::to_string(run + 1));
        Supervised threaded = run == 0 ? first : supervise(threaded_argv, limit);
        ASSERT_EQ(threaded.verdict(), "") << threaded.tail();
        const std::vector<std::string> got = results_of(lines(threaded.result.out));
        ASSERT_EQ(got.size(), want.size());
        int differing = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            if (got[i] == want[i]) continue;
            if (++differing <= 5) ADD_FAILURE() << "one thread:   " << want[i] << "\nmany threads: " << got[i];
        }
        EXPECT_EQ(differing, 0) << "results that differ from the single-threaded run";
        const std::vector<std::string> all = lines(threaded.result.out);
        std::printf("figures: %d threads x %d calls (%s export calls), %s s threaded, %s s on one thread; "
                    "%d results differ\n",
                    threads, calls, starting(all, "exports ").c_str(), starting(all, "seconds ").c_str(),
                    starting(reference, "seconds ").c_str(), differing);
    }
}

// 16 host threads that were never attached call at once, while a further one forces
// collections; each call must return what the same call returns on a single thread.
TEST(ForeignThreads, SixteenNewThreadsGetWhatOneThreadGets) {
    expect_threads_get_what_one_thread_gets({}, stress() ? 5000 : 1000, stress() ? 3 : 1);
}

// The catalogue on a fixture's own file from 16 threads, once the library's domain holds
// the fixture's assembly from another file: a value of its type copied over from the
// shared domain brings in that domain's shadow copy. The run time, asked to load the
// original there, opens and drops its image on every call, and on many threads at once
// that ended the process ("cannot increment a ref with value 0").
TEST(ForeignThreads, CatalogueCallsAfterTheAssemblyCameFromAnotherDomainsCopy) {
    const std::vector<std::string> catalogue_on_the_file = {
        "--copy-first",          "--only", "namespaces BridgeTarget", "--only", "class DerivedTarget",
        "--only",                "class IDescribed",                   "--only", "methods BridgeTarget",
        "--only",                "ctors BridgeTarget",                 "--only", "props BridgeTarget"};
    expect_threads_get_what_one_thread_gets(catalogue_on_the_file, stress() ? 10000 : 2000, stress() ? 3 : 1);
}

}  // namespace
