// The examples of the pages' sections on values and on naming types, run as written: each
// "$ capstan ..." line of a fenced block (with its here-document, when it has one) and
// the lines after it, which are what it prints, standard error after standard output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "paths.h"
#include "process.h"
#include "runtime.h"

namespace {

struct Example {
    std::string page;
    int line = 0;
    std::string command;  // with its here-document
    std::string out;
};

std::vector<Example> examples(const std::string& page, const std::set<std::string>& sections) {
    std::ifstream in(testpaths::source() + "/" + page);
    std::vector<Example> found;
    bool in_section = false, in_block = false, in_here = false;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!in_block && line.rfind("#", 0) == 0) {
            std::string title = line.substr(line.find_first_not_of('#'));
            in_section = sections.count(title.substr(title.find_first_not_of(' '))) != 0;
            continue;
        }
        if (line.rfind("```", 0) == 0) {
            in_block = !in_block;
            continue;
        }
        if (!in_section || !in_block) continue;
        if (in_here) {
            found.back().command += line + "\n";
            in_here = line != "EOF";
        } else if (line.rfind("$ capstan ", 0) == 0) {
            Example e{page, number, "build/bin/capstan " + line.substr(10) + "\n", ""};
            in_here = line.size() > 6 && line.compare(line.size() - 7, 7, "<<'EOF'") == 0;
            found.push_back(e);
        } else if (!found.empty()) {
            found.back().out += line + "\n";
        }
    }
    return found;
}

// The pages show Mono's output; on .NET the same lines name its core library where they
// name mscorlib's full name (the pages say so).
std::string on_this_run_time(std::string out) {
    const std::string mono = "mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089";
    const std::string here = testruntime::core_library();
    for (size_t at = out.find(mono); at != std::string::npos; at = out.find(mono, at + here.size()))
        out.replace(at, mono.size(), here);
    return out;
}

TEST(DocsExamples, RunAsWritten) {
    // The pages name the build tree as build/: a directory whose build/ is this one.
    char name[] = "/tmp/capstan-docs-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    std::string dir = name;
    ASSERT_EQ(symlink(testpaths::build().c_str(), (dir + "/build").c_str()), 0);

    std::vector<Example> all = examples("docs/cli.md", {"Values", "Delegates and events", "Naming types"});
    size_t from_cli = all.size();
    for (const Example& e : examples("docs/agent.md", {"Naming types"})) all.push_back(e);
    EXPECT_GE(from_cli, 15u);  // the sections are where this test looks for them
    EXPECT_GE(all.size() - from_cli, 3u);
    for (const Example& e : all) {
        testsupport::ProcessOptions options;
        options.working_directory = dir;
        auto r = testsupport::run_process({"/bin/sh", "-c", "{\n" + e.command + "} 2>&1"}, options);
        EXPECT_EQ(r.out, on_this_run_time(e.out)) << e.page << ":" << e.line << ": " << e.command;
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
