#include "platform/vetting/server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <set>

extern char** environ;

namespace capstan::vetting {
namespace {

constexpr size_t kKeep = 64 * 1024;
// Every file a helper loads stays loaded in it: a fresh one now and then bounds its size.
constexpr int kFilesPerHelper = 100;

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class Server {
public:
    ChildRun Ask(const std::string& helper, const std::string& file, int timeout_ms) {
        std::lock_guard<std::mutex> one_at_a_time(lock_);
        if (pid_ > 0 && helper != helper_) Stop();
        for (int attempt = 0;; ++attempt) {
            // One that ended while idle (killed, or reaped by the run time) is replaced:
            // its end says nothing of this file.
            if (pid_ > 0) {
                int status;
                pid_t r = waitpid(pid_, &status, WNOHANG);
                if (r == pid_ || (r < 0 && errno == ECHILD)) {
                    pid_ = -1;
                    Stop();
                }
            }
            // The run time caches an image by its path: a file asked about before may have
            // changed since, and would be answered as it was.
            if (pid_ > 0 && sent_.count(file)) Stop();
            if (pid_ <= 0) {
                ChildRun failed;
                if (!Start(helper, failed)) return failed;
            }
            sent_.insert(file);
            bool again = false, unsent = false;
            ChildRun run = Exchange(file, timeout_ms, again, unsent);
            // A helper that holds an assembly of the file's name already would not walk
            // the file itself: a fresh one, which holds none, is asked. One that could not
            // take the request had ended before it.
            if ((again || unsent) && attempt == 0) {
                Stop();
                continue;
            }
            if (pid_ <= 0 || run.end != ChildRun::End::Exited || ++served_ >= kFilesPerHelper || again) Stop();
            return run;
        }
    }

private:
    bool Start(const std::string& helper, ChildRun& failed) {
        int in[2], out[2];
        // A socket for its input: a write to a helper that died fails with EPIPE instead
        // of raising SIGPIPE in the host (MSG_NOSIGNAL).
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
            failed.failure = std::string("no socket: ") + strerror(errno);
            return false;
        }
        if (pipe2(out, O_CLOEXEC) != 0) {
            failed.failure = std::string("no pipe: ") + strerror(errno);
            close(in[0]);
            close(in[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attr;
        int rc = posix_spawn_file_actions_init(&actions);
        if (rc == 0 && (rc = posix_spawnattr_init(&attr)) != 0) posix_spawn_file_actions_destroy(&actions);
        pid_t pid = -1;
        if (rc == 0) {
            // Its output and its errors in one stream, in the order written: the verdict
            // line comes after the verifier's complaints about the same file.
            rc = posix_spawn_file_actions_adddup2(&actions, in[1], 0);
            if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out[1], 1);
            if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out[1], 2);
            if (rc == 0) rc = PrepareHelperSpawn(actions, attr);
            if (rc == 0) {
                char serve[] = "--serve";
                char* argv[] = {const_cast<char*>(helper.c_str()), serve, nullptr};
                rc = posix_spawn(&pid, helper.c_str(), &actions, &attr, argv, environ);
            }
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attr);
        }
        close(in[1]);
        close(out[1]);
        if (rc != 0) {
            close(in[0]);
            close(out[0]);
            failed.end = ChildRun::End::NotStarted;
            failed.failure = "cannot start " + helper + ": " + strerror(rc);
            return false;
        }
        fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);
        pid_ = pid;
        to_ = in[0];
        from_ = out[0];
        helper_ = helper;
        served_ = 0;
        pending_.clear();
        sent_.clear();
        return true;
    }

    // Ends the helper: its input closed, then killed with its group, and reaped.
    void Stop() {
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
        to_ = from_ = -1;
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            int status;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
        pending_.clear();
    }

    // How the helper ended, once its output closed (the run time may have reaped it:
    // ECHILD reads as an exit without status).
    void Reap(int64_t deadline, ChildRun& run) {
        int status = 0;
        for (;;) {
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) break;
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                run.end = ChildRun::End::Exited;
                run.code = -1;
                pid_ = -1;
                return;
            }
            if (now_ms() >= deadline) {
                kill(-pid_, SIGKILL);
                kill(pid_, SIGKILL);
                deadline = INT64_MAX;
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
        pid_ = -1;
    }

    ChildRun Exchange(const std::string& file, int timeout_ms, bool& again, bool& unsent) {
        ChildRun run;
        const int64_t deadline = now_ms() + timeout_ms;
        const std::string seq = std::to_string(++seq_);
        const std::string request = seq + " " + file + "\n";
        for (size_t sent = 0; sent < request.size();) {
            ssize_t n = send(to_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                unsent = true;  // it had ended: what it said, and how, tell below
                break;
            }
            sent += size_t(n);
        }
        const std::string verdict = "capstan-vet: " + seq + " ";
        std::string said;  // this request's lines
        for (;;) {
            // Whole lines first: the verdict is the line that names this request.
            for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                if (line.compare(0, verdict.size(), verdict) == 0) {
                    std::string rest = line.substr(verdict.size());
                    if (rest == "again") {
                        again = true;
                        run.end = ChildRun::End::Exited;
                        return run;
                    }
                    said += "\ncapstan-vet: " + rest + "\n";
                    run.out = run.err = said;
                    run.end = ChildRun::End::Exited;
                    run.code = rest.compare(0, 8, "admitted") == 0 ? 0 : 1;
                    return run;
                }
                if (said.size() < kKeep) said += line + "\n";
            }
            int64_t left = deadline - now_ms();
            if (left <= 0) {
                kill(-pid_, SIGKILL);
                kill(pid_, SIGKILL);
                Reap(INT64_MAX, run);
                run.end = ChildRun::End::TimedOut;
                run.out = run.err = said;
                return run;
            }
            pollfd p{from_, POLLIN, 0};
            int ready = poll(&p, 1, int(left > 1000 ? 1000 : left));
            if (ready < 0 && errno != EINTR) break;
            if (ready <= 0) continue;
            char buffer[4096];
            ssize_t n = read(from_, buffer, sizeof buffer);
            if (n > 0) {
                pending_.append(buffer, size_t(n));
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            break;  // end of its output: it ended
        }
        said += pending_;
        pending_.clear();
        run.out = run.err = said;
        Reap(deadline, run);
        return run;
    }

    std::mutex lock_;
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string helper_;
    std::string pending_;
    uint64_t seq_ = 0;
    int served_ = 0;
    std::set<std::string> sent_;  // the files this helper was asked about
};

Server& TheServer() {
    static Server* const server = new Server();  // lives as long as the process
    return *server;
}

}  // namespace

ChildRun AskServer(const std::string& helper, const std::string& file, int timeout_ms) noexcept {
    try {
        // A name the request's line cannot carry goes to a helper of its own.
        if (file.find('\n') != std::string::npos) return RunChild(helper, file, timeout_ms);
        return TheServer().Ask(helper, file, timeout_ms);
    } catch (...) {
        ChildRun run;
        run.end = ChildRun::End::NotStarted;
        run.failure = "out of memory";
        return run;
    }
}

}  // namespace capstan::vetting
