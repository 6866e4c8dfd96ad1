#include "platform/vetting/child.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace capstan::vetting {
namespace {

constexpr size_t kKeep = 64 * 1024;

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

// Reads what is there, keeping the first kKeep bytes, or with `tail` the last; false at
// end of file or on an error.
bool drain(int fd, std::string& into, bool tail) {
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            if (tail) {
                into.append(buffer, size_t(n));
                if (into.size() > 2 * kKeep) into.erase(0, into.size() - kKeep);
                continue;
            }
            size_t room = into.size() < kKeep ? kKeep - into.size() : 0;
            into.append(buffer, size_t(n) < room ? size_t(n) : room);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
}

// The run time may reap children of its own; a status taken by it reads as ECHILD, and the
// child's verdict is then what it printed.
// A child that closed its output but lives on past the deadline is killed. True when it
// ran out of time.
bool reap(pid_t pid, int64_t deadline, ChildRun& run) {
    int status = 0;
    bool killed = false;
    for (;;) {
        pid_t r = waitpid(pid, &status, killed ? 0 : WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            run.end = ChildRun::End::Exited;
            run.code = -1;
            return killed;
        }
        if (now_ms() >= deadline) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            killed = true;
            continue;
        }
        struct timespec pause = {0, 2 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    if (WIFSIGNALED(status)) {
        run.end = ChildRun::End::Signalled;
        run.code = WTERMSIG(status);
    } else {
        run.end = ChildRun::End::Exited;
        run.code = WEXITSTATUS(status);
    }
    return killed;
}

}  // namespace

int PrepareHelperSpawn(posix_spawn_file_actions_t& actions, posix_spawnattr_t& attr) noexcept {
    int rc = 0;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#else
    (void)actions;
#endif
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
    if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    return rc;
}

ChildRun RunChild(const std::string& program, const std::string& file, int timeout_ms) noexcept {
    ChildRun run;
    try {
        Fd out_r, out_w, err_r, err_w;
        int p[2];
        if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) {
            run.failure = std::string("no pipe: ") + strerror(errno);
            return run;
        }
        out_r.fd = p[0];
        out_w.fd = p[1];
        if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) {
            run.failure = std::string("no pipe: ") + strerror(errno);
            return run;
        }
        err_r.fd = p[0];
        err_w.fd = p[1];

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attr;
        if (posix_spawn_file_actions_init(&actions) != 0) {
            run.failure = "posix_spawn_file_actions_init failed";
            return run;
        }
        if (posix_spawnattr_init(&attr) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            run.failure = "posix_spawnattr_init failed";
            return run;
        }
        // dup2 clears close-on-exec on the child's 1 and 2; everything else of the host's
        // that lacks the flag is closed in the child as well.
        int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
        if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
        if (rc == 0) rc = PrepareHelperSpawn(actions, attr);
        pid_t pid = -1;
        if (rc == 0) {
            char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(file.c_str()), nullptr};
            rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) {
            run.failure = "cannot start " + program + ": " + strerror(rc);
            return run;
        }
        out_w.reset();
        err_w.reset();

        const int64_t deadline = now_ms() + timeout_ms;
        bool out_open = true, err_open = true, timed_out = false;
        while (out_open || err_open) {
            int64_t left = deadline - now_ms();
            if (left <= 0) {
                timed_out = true;
                break;
            }
            pollfd fds[2];
            nfds_t n = 0;
            if (out_open) fds[n++] = {out_r.fd, POLLIN, 0};
            if (err_open) fds[n++] = {err_r.fd, POLLIN, 0};
            int ready = poll(fds, n, int(left > 1000 ? 1000 : left));
            if (ready < 0 && errno != EINTR) break;
            for (nfds_t i = 0; ready > 0 && i < n; ++i) {
                if (!fds[i].revents) continue;
                bool is_out = fds[i].fd == out_r.fd;
                // The verdict is the last line of the output, after whatever the verifier
                // printed of the file; the first complaint comes early on standard error.
                if (!drain(fds[i].fd, is_out ? run.out : run.err, is_out)) (is_out ? out_open : err_open) = false;
            }
        }
        if (timed_out) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
        }
        if (reap(pid, deadline, run) || timed_out) run.end = ChildRun::End::TimedOut;
        if (run.out.size() > kKeep) run.out.erase(0, run.out.size() - kKeep);
    } catch (...) {
        run.end = ChildRun::End::NotStarted;
        run.failure = "out of memory";
    }
    return run;
}

}  // namespace capstan::vetting
