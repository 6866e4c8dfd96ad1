// Running a child process and collecting what it printed.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
    int exit_code = -1;     // -1 when it did not exit normally
    int signal = 0;         // the signal that ended it, if any
    std::string out;
    std::string err;
};

// Runs argv[0] with argv, no standard input, an optional extra environment
// ("NAME=value"), and a time limit; a child still running then is killed.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env = {}, int timeout_seconds = 120);

}  // namespace testsupport
