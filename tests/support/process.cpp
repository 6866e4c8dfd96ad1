/*
 * Runs a child process to its end or its time limit and gathers its output and how it ended. The
 * argument and environment arrays are built first, then the child wires up its descriptors and
 * execs while the parent polls two pipes into the result's strings. Only after that loop does the
 * parent reap the child and decode its status, so a timed-out run still returns the output read so
 * far.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace testsupport {

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env, int timeout_seconds) {
    ProcessOptions options;
    options.extra_env = extra_env;
    options.timeout_seconds = timeout_seconds;
    return run_process(argv, options);
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    const std::vector<std::string>& extra_env = options.extra_env;
    const int timeout_seconds = options.timeout_seconds;
    ProcessResult result;
    int out_pipe[2], err_pipe[2];
    // Close-on-exec: a child started at the same time from another thread must not hold
    // this child's pipes open.
    if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) return result;

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execve finds the end of each array by its null pointer.
    args.push_back(nullptr);
    std::vector<std::string> env_strings;
    // An extra variable replaces an inherited one of the same name.
    for (char** e = environ; *e; ++e) {
        bool replaced = false;
        for (const auto& x : extra_env) {
            size_t eq = x.find('=');
            // Comparing through the '=' keeps longer names apart: "PATH=x" compares five
            // characters, so it replaces "PATH=/bin" but not "PATHS=/bin". An entry without '='
            // replaces nothing.
            replaced = replaced || (eq != std::string::npos && std::strncmp(*e, x.c_str(), eq + 1) == 0);
        }
        if (!replaced) env_strings.emplace_back(*e);
    }
    for (const auto& e : extra_env) env_strings.push_back(e);
    std::vector<char*> env;
    // Pointers are taken only once env_strings is complete, since growing it could move the
    // strings.
    for (auto& e : env_strings) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        // dup2 leaves close-on-exec off on the copies, so 0, 1 and 2 survive execve while the
        // original pipe ends close.
        dup2(devnull, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) _exit(126);
        if (options.core_files) {
            struct rlimit limit {};
            if (getrlimit(RLIMIT_CORE, &limit) == 0) {
                limit.rlim_cur = limit.rlim_max;
                setrlimit(RLIMIT_CORE, &limit);
            }
        }
        execve(args[0], args.data(), env.data());
        // Reached only if execve failed; the caller sees exit code 127, or 126 for a failed chdir.
        // _exit skips the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    // While the parent held a write end, read would never report end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    result.pid = pid;

    time_t deadline = time(nullptr) + timeout_seconds;
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_fds = 2;
    while (open_fds > 0) {
        int left = static_cast<int>(deadline - time(nullptr));
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        // A timeout or an interrupted poll goes back to the deadline check, which alone decides on
        // the kill.
        if (poll(fds, 2, left * 1000) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP can come with data still in the pipe, so reading goes on until read returns
            // 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                // poll ignores negative descriptors.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
        result.core_dumped = WCOREDUMP(status);
    }
    return result;
}

}  // namespace testsupport
