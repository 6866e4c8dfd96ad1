/*
 * Stands in for the host process the library binds to: it exports C symbols that answer with the
 * calling thread's domain and deliver error text into a host string. A HostString owns a handle to
 * a block, BSTRToVelkStr resizes that block through the handle, and text() then reads it back.
 * Separately, it can have gdb dump this process's stacks.
 */
#include "host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bstr_text.h"
#include "supervise.h"

struct VelkStr {
    int32_t cnt;
    char str[4];
};

namespace relhost {
namespace {

// Each thread starts at 0 and sees only its own setting, so a worker must set its domain on the
// same thread that makes the calls.
thread_local int32_t t_top_level = 0;

// A record that no delivery ever makes, so an untouched string can be told apart.
constexpr int32_t kUntouched = -1;

}  // namespace

void write_hang_stacks() {
    // gdb is this process's child; where ptrace is limited to ancestors, let it in.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    // Taken before the fork, since getpid() in the child would name the child itself.
    const std::string pid = std::to_string(getpid());
    const pid_t child = fork();
    if (child < 0) return;
    if (child == 0) {
        int fd = open(relsupervise::kHangStacks, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        alarm(60);  // survives exec: a debugger that stalls is ended
        execlp("gdb", "gdb", "-p", pid.c_str(), "-batch", "-nx", "-ex", "set pagination off", "-ex",
               "thread apply all bt 40", "-ex", "info sharedlibrary", static_cast<char*>(nullptr));
        // Reached only if exec fails; _exit skips the exit handlers and stdio buffers inherited
        // from the parent.
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

void set_top_level_domain(int32_t id) { t_top_level = id; }
int32_t top_level_domain() { return t_top_level; }

HostString::HostString() {
    handle_ = static_cast<VelkStr**>(std::malloc(sizeof(VelkStr*)));
    if (!handle_) std::abort();
    *handle_ = static_cast<VelkStr*>(std::calloc(1, sizeof(VelkStr)));
    if (!*handle_) std::abort();
    (*handle_)->cnt = kUntouched;
}

HostString::~HostString() {
    std::free(*handle_);
    std::free(handle_);
}

// An empty message still counts as delivered: its cnt is 0, not -1.
bool HostString::delivered() const { return (*handle_)->cnt != kUntouched; }

std::string HostString::text() const {
    return delivered() ? std::string((*handle_)->str, static_cast<size_t>((*handle_)->cnt)) : "";
}

}  // namespace relhost

extern "C" {
__attribute__((visibility("default"))) int32_t gVelkRTVersion = 1;

__attribute__((visibility("default"))) int32_t TrelGetTopLevelPanelAppDomain(void) {
    return relhost::t_top_level;
}

__attribute__((visibility("default"))) int32_t BSTRToVelkStr(const uint16_t* text, int32_t, int16_t,
                                                             void* err_str_out, int32_t) {
    if (!err_str_out) return 0;
    std::string utf8 = testsupport::bstr_text(const_cast<BSTR>(text));
    VelkStrHandle handle = *static_cast<VelkStrHandle*>(err_str_out);
    // realloc may move the block, so the new pointer goes back through the handle, which itself
    // stays put. Five bytes of text request 8 + 5 = 13; no terminator is written, so cnt alone
    // marks the end.
    auto* s = static_cast<VelkStr*>(std::realloc(*handle, sizeof(VelkStr) + utf8.size()));
    if (!s) std::abort();
    s->cnt = static_cast<int32_t>(utf8.size());
    std::memcpy(s->str, utf8.data(), utf8.size());
    *handle = s;
    return 0;
}
}
