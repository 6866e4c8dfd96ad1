// Running a child process and collecting what it printed.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
    int exit_code = -1;     // -1 when it did not exit normally
    int signal = 0;         // the signal that ended it, if any
    bool core_dumped = false;  // the kernel wrote a core file as it ended
    int pid = 0;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::vector<std::string> extra_env;  // "NAME=value"
    int timeout_seconds = 120;
    std::string working_directory;       // the child's, when not empty
    bool core_files = false;             // the child may leave a core file (limit raised to the hard one)
};

// Runs argv[0] with argv, no standard input, an optional extra environment
// ("NAME=value"), and a time limit; a child still running then is killed.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env = {}, int timeout_seconds = 120);
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options);

}  // namespace testsupport
