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

// What the CLI refuses, and what it says when it lets a request through another way.
TEST(Cli, RefusesWhatItDoesNotKnowOrCannotTakeAsWritten) {
    const std::string missing = "/nonexistent/System.Xml.dll";
    const CliCase cases[] = {
        // Every command refuses an option it does not know, naming it, before any work.
        {{"namespaces", "mscorlib", "--jsn"}, 2, "", "capstan: unknown option --jsn for namespaces"},
        {{"paths", "--bogus"}, 2, "", "capstan: unknown option --bogus for paths"},
        {{"call", "mscorlib", "System.Math", "Max", "int:1", "int:2", "--jsn"}, 2, "",
         "capstan: unknown option --jsn for call"},
        // One dash is no option either; the CLI says when two would make one.
        {{"namespaces", "mscorlib", "-json"}, 2, "",
         "capstan: unknown option -json for namespaces (options begin with two dashes: --json)\n"},
        {{"call", "mscorlib", "System.Math", "Max", "-x"}, 2, "",
         "capstan: unknown option -x for call (see capstan call --help)\n"},
        {{"-json"}, 2, "", "capstan: unknown option -json (see capstan --help)\n"},
        {{"strong-name", "mscorlib", "--json"}, 2, "", "unknown option --json for strong-name"},
        {{"class", "mscorlib", "System.Object", "--path=x"}, 2, "", "unknown option --path=x for class"},
        {{"methods", "mscorlib", "System.Object", "--domain", "/tmp"}, 2, "", "unknown option --domain for methods"},
        {{"script", "--name"}, 2, "", "--name needs a value"},
        // After "--" a word is an argument, whatever it looks like.
        {{"strong-name", "--", "--json"}, 1, "", "cannot load assembly '--json' (status 3)"},
        // A --path that names no file: the library loads the assembly by its name.
        {{"strong-name", "System.Xml", "--path", missing}, 0,
         "System.Xml, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089\n",
         "capstan: note: --path '" + missing + "' names no file; the assembly is loaded by its name 'System.Xml'\n"},
        {{"namespaces", "No.Such", "--path", missing}, 1, "", "names no file"},
        // An option's value is no option: no JSON document for this failure.
        {{"namespaces", "No.Such", "--path", "--json"}, 1, "", "names no file"},
        // --domain must name a directory; nothing is made otherwise.
        {{"call", "--domain", "/nonexistent", "mscorlib", "System.Math", "Max", "int:1", "int:2"}, 2, "",
         "capstan: --domain '/nonexistent' names no directory\n"},
        {{"call", "--domain", "/etc/hostname", "mscorlib", "System.Math", "Max", "int:1", "int:2"}, 2, "",
         "names no directory"},
        // A number that does not fit its kind.
        {{"call", "mscorlib", "System.Math", "Abs", "double:1e400"}, 2, "", "capstan: '1e400' does not fit a double\n"},
        {{"call", "mscorlib", "System.Math", "Abs", "double:-1e400"}, 2, "", "does not fit a double"},
        {{"call", "mscorlib", "System.Math", "Abs", "double:1e-400"}, 2, "", "does not fit a double"},
        {{"call", "mscorlib", "System.Math", "Abs", "double: 1"}, 2, "", "' 1' is no number"},
        {{"call", "mscorlib", "System.Math", "Abs", "int:2147483648"}, 2, "",
         "capstan: '2147483648' does not fit a 32-bit integer (long:N takes a 64-bit one)\n"},
        {{"call", "mscorlib", "System.Math", "Abs", "int:-2147483649"}, 2, "", "does not fit a 32-bit integer"},
        // ...and what does fit.
        {{"call", "mscorlib", "System.Math", "Abs", "int:-2147483647"}, 0, "2147483647\n", ""},
        {{"call", "mscorlib", "System.Math", "Abs", "double:-1e-310"}, 0, "1e-310\n", ""},
        {{"call", "mscorlib", "System.Math", "Abs", "double:-1.5e308"}, 0, "1.5e+308\n", ""},
    };
    for (const CliCase& c : cases) {
        std::vector<std::string> argv = {testpaths::cli()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = run_process(argv);
        std::string what;
        for (const auto& a : c.args) what += a + " ";
        EXPECT_EQ(r.exit_code, c.exit_code) << what << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << what << ": " << r.err;
        if (c.exit_code == 2) {
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ": one line";
        }
    }
}

TEST(Cli, ConstructorsTakeNoParameterTypes) {
    auto r = run_process({"/bin/sh", "-c",
                          "echo 'x = new mscorlib System.Text.StringBuilder System.Int32=int:3' | '" +
                              testpaths::cli() + "' script"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "capstan: line 1: TYPE= names a method's parameter type; a constructor is chosen by the kinds "
              "of the arguments alone\n");
}

}  // namespace
