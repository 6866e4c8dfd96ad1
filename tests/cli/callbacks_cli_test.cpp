// Scripts that hand .NET functions of their own: sorts with a built-in comparison or a
// script line, a timer's ticks printed as they come, and the mistakes around them, in
// the library's own domain and in a domain made for the session.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "paths.h"
#include "process.h"

namespace {

enum class Where { LibraryDomain, PanelDomain };

const std::string kList = "\"System.Collections.Generic.List`1[System.Int32]\"";
const std::string kIntComparison = "\"System.Comparison`1[System.Int32]\"";
const std::string kTick = "tick(System.Timers.Timer, System.Timers.ElapsedEventArgs)";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class CliCallbacks : public ::testing::TestWithParam<Where> {
protected:
    void SetUp() override {
        char name[] = "/tmp/capstan-cli-callbacks-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        mkdir((dir_ + "/panel").c_str(), 0755);
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string where() const { return GetParam() == Where::LibraryDomain ? "" : " --domain '" + dir_ + "/panel'"; }

    // The script from a file, or piped in through standard input.
    testsupport::ProcessResult script(const std::string& text, bool piped = false, const std::string& more = "") {
        std::string path = dir_ + "/ops.txt";
        std::ofstream(path) << text;
        std::string cli = "'" + testpaths::cli() + "' script" + where() + more;
        std::string command = piped ? "cat '" + path + "' | " + cli : cli + " '" + path + "'";
        return testsupport::run_process({"/bin/sh", "-c", command});
    }

    std::string dir_;
};

TEST_P(CliCallbacks, SortsWithBuiltInsAndScriptLines) {
    const std::string ints = "list = new mscorlib " + kList + "\n_ = call $list AddRange int[]:3,-1,4,1,5,9,2,6\n";
    const std::string words =
        "words = new mscorlib \"System.Collections.Generic.List`1[System.String]\"\n"
        "_ = call $words AddRange \"string[]:pear,Apple,fig,h\xc3\xa9,he\"\n";
    struct Case {
        const char* what;
        std::string script;
        std::string out;
    } cases[] = {
        {"descending", ints + "c = delegate mscorlib " + kIntComparison + " descending\ncall $list Sort $c\ncall $list ToArray\n",
         "[9, 6, 5, 4, 3, 2, 1, -1]\n"},
        {"ascending", ints + "c = delegate mscorlib " + kIntComparison + " ascending\ncall $list Sort $c\ncall $list ToArray\n",
         "[-1, 1, 2, 3, 4, 5, 6, 9]\n"},
        // Texts by their bytes: upper case first, an accented letter after every plain one.
        {"texts ascending", words + "c = delegate mscorlib \"System.Comparison`1[System.String]\" ascending\n"
                                    "call $words Sort $c\ncall $words ToArray\n",
         "[Apple, fig, he, h\xc3\xa9, pear]\n"},
        // A line with the arguments as $a and $b, and a variable of the script.
        {"a line", ints + "ints = get mscorlib \"System.Collections.Generic.Comparer`1[System.Int32]\" Default\n"
                          "c = delegate mscorlib " + kIntComparison + " do call $ints Compare $b $a\n"
                          "call $list Sort $c\ncall $list ToArray\n",
         "[9, 6, 5, 4, 3, 2, 1, -1]\n"},
        {"a static call", words + "c = delegate mscorlib \"System.Comparison`1[System.String]\" do call mscorlib "
                                  "System.String CompareOrdinal $b $a\n"
                                  "call $words Sort $c\ncall $words ToArray\n",
         "[pear, h\xc3\xa9, he, fig, Apple]\n"},
        // A line that calls another of the script's delegates, on the same thread.
        {"a line calling a delegate", ints + "inner = delegate mscorlib " + kIntComparison + " ascending\n"
                                             "c = delegate mscorlib " + kIntComparison + " do call $inner Invoke $b $a\n"
                                             "call $list Sort $c\ncall $list ToArray\n",
         "[9, 6, 5, 4, 3, 2, 1, -1]\n"},
        // A delegate called by the script itself, and one that prints its arguments.
        {"invoked", "c = delegate mscorlib " + kIntComparison + " descending\ncall $c Invoke int:2 int:7\n"
                    "p = delegate mscorlib \"System.Action`2[System.Int32,System.String]\" print\n"
                    "call $p Invoke int:5 string:five\n",
         "1\np(5, five)\n"},
    };
    for (const Case& c : cases) {
        auto r = script(c.script);
        EXPECT_EQ(r.exit_code, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
    }
}

// Each firing is one whole line, until the subscription is taken off: after `off` and
// the script's last line nothing more is printed, whether the script comes from a file
// or through a pipe.
TEST_P(CliCallbacks, TimerTicksArePrintedUntilTheSubscriptionEnds) {
    const std::string start = "timer = new System System.Timers.Timer double:2\n";
    struct Case {
        const char* what;
        std::string script;
        std::string line;  // what each firing prints
        bool piped;
        bool off;  // the script ends the subscription itself
    } cases[] = {
        {"named, off", start + "tick = on $timer Elapsed\ncall $timer Start\nwait 30 $tick 5\noff $tick\nprint string:end\n",
         kTick, false, true},
        {"piped, off", start + "tick = on $timer Elapsed\ncall $timer Start\nwait 30 $tick 5\noff $tick\nprint string:end\n",
         kTick, true, true},
        {"a line", start + "tick = on $timer Elapsed do print $b\ncall $timer Start\nwait 30 $tick 5\noff $tick\n"
                           "print string:end\n",
         "System.Timers.ElapsedEventArgs", false, true},
        // Unnamed: headed by the event; it ends with the script, still firing.
        {"unnamed, firing at the end", start + "on $timer Elapsed\ncall $timer Start\nwait 0.2\nprint string:end\n",
         "Elapsed(System.Timers.Timer, System.Timers.ElapsedEventArgs)", false, false},
        {"piped, firing at the end", start + "tick = on $timer Elapsed\ncall $timer Start\nwait 30 $tick 5\nprint string:end\n",
         kTick, true, false},
    };
    for (const Case& c : cases) {
        auto r = script(c.script, c.piped);
        EXPECT_EQ(r.exit_code, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.what;
        std::vector<std::string> lines = lines_of(r.out);
        ASSERT_FALSE(lines.empty()) << c.what;
        // From a file the last line is known before it runs, so its output is the last;
        // through a pipe a tick may still come between it and the end of the input.
        size_t end = lines.size();
        while (end > 0 && lines[end - 1] != "end") --end;
        ASSERT_GT(end, 0u) << c.what << ": no end in\n" << r.out;
        if (!c.piped || c.off) EXPECT_EQ(end, lines.size()) << c.what << ": printed after the end\n" << r.out;
        size_t ticks = 0;
        for (size_t i = 0; i < lines.size(); ++i)
            if (i != end - 1) {
                EXPECT_EQ(lines[i], c.line) << c.what << " line " << i;
                ++ticks;
            }
        EXPECT_GE(ticks, c.off || c.piped ? 5u : 1u) << c.what;
    }
}

TEST_P(CliCallbacks, TicksAsJson) {
    auto r = script("timer = new System System.Timers.Timer double:2\ntick = on $timer Elapsed\n_ = call $timer Start\n"
                    "wait 30 $tick 3\noff $tick\n",
                    false, " --json");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 3u) << r.out;
    for (const std::string& line : lines)
        EXPECT_EQ(line, "{\"line\":2,\"handler\":\"tick\",\"arguments\":[\"System.Timers.Timer\","
                        "\"System.Timers.ElapsedEventArgs\"]}");
}

TEST_P(CliCallbacks, MistakesAndFailures) {
    const std::string timer = "timer = new System System.Timers.Timer double:2\n";
    const std::string ints = "list = new mscorlib " + kList + "\n_ = call $list AddRange int[]:3,1,2\n";
    struct Case {
        const char* what;
        std::string script;
        int exit_code;
        std::string err;  // what standard error holds
    } cases[] = {
        {"unknown event", timer + "on $timer Ticked\n", 1,
         "line 2: type System.Timers.Timer has no public instance event 'Ticked' (status 5)"},
        {"no delegate type", "d = delegate mscorlib System.String ascending\n", 1,
         "line 1: System.String is no delegate type (status 2)"},
        {"an open generic", "d = delegate mscorlib System.Comparison`1 ascending\n", 1, "(status 2)"},
        {"unknown type", "d = delegate mscorlib No.Such.Comparison ascending\n", 1, "(status 4)"},
        {"unknown built-in", "d = delegate mscorlib " + kIntComparison + " sideways\n", 2,
         "line 1: unknown handler 'sideways': ascending, descending, print or do OPERATION..."},
        {"no handler", "d = delegate mscorlib " + kIntComparison + "\n", 2, "line 1: usage: NAME = delegate"},
        {"no name", "delegate mscorlib " + kIntComparison + " ascending\n", 2, "line 1: a delegate is kept by a name"},
        {"a comparison for an event", timer + "on $timer Elapsed descending\n", 2,
         "line 2: an event's handler prints or runs a line"},
        {"a line that assigns", timer + "on $timer Elapsed do x = call $b ToString\n", 2,
         "line 2: a handler's line assigns nothing"},
        {"a line that subscribes", timer + "on $timer Elapsed do on $timer Disposed\n", 2,
         "line 2: a handler's line cannot be 'on'"},
        {"no subscription", "off $tick\n", 2, "line 1: no subscription $tick"},
        {"a bad wait", "wait soon\n", 2, "line 1: SECONDS 'soon' is no number"},
        {"a bad count", timer + "tick = on $timer Elapsed\nwait 1 $tick 2.5\n", 2, "line 3: COUNT '2.5' is no whole number"},
        // Failures in .NET's call of the host: the call that led there fails with the message.
        {"a comparison that fails", ints + "c = delegate mscorlib " + kIntComparison +
                                        " do call mscorlib System.Math NoSuch\ncall $list Sort $c\n",
         1, "line 4: c (line 3) failed: type System.Math has no public static method 'NoSuch' (status 5) (status 9)"},
        {"texts compared with numbers", "c = delegate mscorlib \"System.Comparison`1[System.Object]\" ascending\n"
                                        "call $c Invoke string:x int:1\n",
         1, "line 2: c (line 1) failed: ascending and descending compare numbers or texts, not String and Int32 (status 9)"},
        {"an answer of the wrong kind", "c = delegate mscorlib " + kIntComparison + " do print string:x\n"
                                        "call $c Invoke int:1 int:2\n",
         1, "(status 9)"},
        // A handler failing on the timer's thread: the script goes on, and fails at its end.
        {"a handler that fails", timer + "tick = on $timer Elapsed do call $b NoSuch\ncall $timer Start\n"
                                         "wait 30 $tick 2\noff $tick\nprint string:after\n",
         1, "tick (line 2) failed: type System.Timers.ElapsedEventArgs has no public instance method 'NoSuch'"},
        {"too few firings", timer + "tick = on $timer Elapsed\nwait 0.05 $tick 3\n", 1,
         "line 3: tick was called 0 of 3 times in 0.05 seconds"},
    };
    for (const Case& c : cases) {
        auto r = script(c.script);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
    }
    // The script went on past the handler's failure.
    auto r = script(timer + "tick = on $timer Elapsed do call $b NoSuch\ncall $timer Start\nwait 30 $tick 2\noff $tick\n"
                            "print string:after\n");
    EXPECT_EQ(r.out, "after\n");
}

// A class's event, and a delegate reassigned: its first is revoked when the name is
// taken, as any object is closed then.
TEST_P(CliCallbacks, StaticEventsAndReassignedNames) {
    auto r = script("c = on mscorlib System.Console CancelKeyPress\noff $c\n"
                    "d = delegate mscorlib " + kIntComparison + " ascending\nkeep = call $d Clone\n"
                    "d = delegate mscorlib " + kIntComparison + " descending\n"
                    "call $d Invoke int:1 int:2\ncall $keep Invoke int:1 int:2\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "1\n");
    EXPECT_NE(r.err.find("line 7: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the host function behind this delegate was released"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Domains, CliCallbacks, ::testing::Values(Where::LibraryDomain, Where::PanelDomain),
                         [](const auto& info) { return info.param == Where::LibraryDomain ? "LibraryDomain" : "PanelDomain"; });

}  // namespace
