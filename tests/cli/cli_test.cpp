// The command-line host, run as a user runs it.
#include <gtest/gtest.h>

#include "paths.h"
#include "process.h"

namespace {

using testsupport::run_process;

struct CliCase {
    std::vector<std::string> args;
    int exit_code;
    std::string out;         // exact standard output, unless out_contains
    std::string err_has;     // a part of standard error ("" : must be empty)
    bool out_contains = false;
};

TEST(Cli, StrongNameAndErrors) {
    const std::string lib = "/usr/lib/mono/4.5/";
    const CliCase cases[] = {
        {{"strong-name", "mscorlib"}, 0,
         "mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089\n", ""},
        {{"strong-name", "ignored", "--path", lib + "System.Xml.dll"}, 0,
         "System.Xml, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089\n", ""},
        {{"strong-name", "No.Such.Assembly"}, 1, "", "No.Such.Assembly"},
        {{"strong-name"}, 2, "", "usage"},
        {{"no-such-command"}, 2, "", "unknown command"},
        {{"--help"}, 0, "strong-name", "", true},
        {{"strong-name", "--path"}, 2, "", "--path needs a value"},
    };
    for (const CliCase& c : cases) {
        std::vector<std::string> argv = {testpaths::cli()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = run_process(argv);
        std::string what = c.args.empty() ? "" : c.args[0];
        EXPECT_EQ(r.exit_code, c.exit_code) << what << ": " << r.err;
        if (c.out_contains)
            EXPECT_NE(r.out.find(c.out), std::string::npos) << what;
        else
            EXPECT_EQ(r.out, c.out) << what;  // nothing else ever reaches standard output
        if (c.err_has.empty())
            EXPECT_EQ(r.err, "") << what;
        else
            EXPECT_NE(r.err.find(c.err_has), std::string::npos) << what << ": " << r.err;
    }
}

}  // namespace
