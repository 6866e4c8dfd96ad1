// Running the vetting helper in a child process: started with posix_spawn (never a bare
// fork in a process that runs the run time), its output captured apart from the host's,
// under a time limit after which it is killed.
#pragma once

#include <spawn.h>

#include <string>

namespace capstan::vetting {

struct ChildRun {
    enum class End { Exited, Signalled, TimedOut, NotStarted };
    End end = End::NotStarted;
    int code = 0;         // exit status, or the signal that ended it
    std::string out;      // the last 64 KB of its standard output
    std::string err;      // the first 64 KB of its standard error
    std::string failure;  // why it did not start (NotStarted)
};

// What every helper process gets besides its standard streams (added to `actions`
// after them): none of the host's other descriptors, the default disposition and an
// empty mask for every signal (the host's blocked and ignored ones are not the helper's),
// and a process group of its own, so that ending it ends whatever it started too.
// 0, or the error number of the step that failed.
int PrepareHelperSpawn(posix_spawn_file_actions_t& actions, posix_spawnattr_t& attr) noexcept;

// `program file`, with standard input from /dev/null and no other descriptor of ours.
// Never throws.
ChildRun RunChild(const std::string& program, const std::string& file, int timeout_ms) noexcept;

}  // namespace capstan::vetting
