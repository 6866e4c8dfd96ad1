#include "crash_site.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <stdlib.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/mono/mono_api.h"

namespace capstan::crash {
namespace {

int g_fd = 2;
const char* g_self = nullptr;  // the module this handler is linked into

const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        default: return "signal";
    }
}

const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

enum class Owner { RunTime, Ours, System, Unknown };

// The C and C++ run-time libraries only pass a fault on (abort, terminate, memcpy): the
// first frame outside them says whose it is.
Owner owner_of(const Dl_info& info) {
    if (!info.dli_fname) return Owner::Unknown;
    const char* name = base_name(info.dli_fname);
    // Mono's, or CoreCLR's and the native libraries of its class library.
    static const char* const run_time[] = {"libmono", "libcoreclr", "libclrjit", "libSystem.", "libhostfxr",
                                           "libhostpolicy"};
    for (const char* r : run_time)
        if (std::strncmp(name, r, std::strlen(r)) == 0) return Owner::RunTime;
    if ((g_self && std::strcmp(info.dli_fname, g_self) == 0) || std::strncmp(name, "libcapstan", 10) == 0)
        return Owner::Ours;
    static const char* const system[] = {"libc.", "libc-", "libstdc++", "libgcc_s", "ld-linux", "libpthread",
                                         "linux-vdso", "linux-gate", "libm."};
    for (const char* s : system)
        if (std::strncmp(name, s, std::strlen(s)) == 0) return Owner::System;
    return Owner::Unknown;
}

uintptr_t fault_pc(void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
#else
    (void)uc;
    return 0;
#endif
}

void append(char* buffer, size_t size, size_t& used, const char* format, ...) __attribute__((format(printf, 4, 5)));
__attribute__((no_sanitize("address"))) void append(char* buffer, size_t size, size_t& used, const char* format,
                                                    ...) {
    if (used >= size) return;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer + used, size - used, format, args);
    va_end(args);
    if (n > 0) used += static_cast<size_t>(n) < size - used ? static_cast<size_t>(n) : size - used - 1;
}

// " module+offset(symbol+offset)" for an address, or " ?address".
__attribute__((no_sanitize("address"))) void describe(char* buffer, size_t size, size_t& used, uintptr_t address, bool return_address, Owner* owner) {
    Dl_info dl{};
    // Return addresses point past the call; look the call itself up.
    void* probe = reinterpret_cast<void*>(return_address ? address - 1 : address);
    if (!dladdr(probe, &dl) || !dl.dli_fname) {
        append(buffer, size, used, " ?%#lx", static_cast<unsigned long>(address));
        if (owner) *owner = Owner::Unknown;
        return;
    }
    if (owner) *owner = owner_of(dl);
    const unsigned long offset = address - reinterpret_cast<uintptr_t>(dl.dli_fbase);
    if (dl.dli_sname)
        append(buffer, size, used, " %s+%#lx(%s+%#lx)", base_name(dl.dli_fname), offset, dl.dli_sname,
               static_cast<unsigned long>(address - reinterpret_cast<uintptr_t>(dl.dli_saddr)));
    else
        append(buffer, size, used, " %s+%#lx", base_name(dl.dli_fname), offset);
}

const char* whose(Owner owner) {
    return owner == Owner::RunTime ? "run-time" : owner == Owner::Ours ? "our-code" : "elsewhere";
}

void say(const char* text, size_t length) {
    ssize_t ignored = write(g_fd, text, length);
    (void)ignored;
}

// The handler runs on whatever signal stack the thread has, which can be small: its
// buffers are static (it runs once, and the process dies after it), and it is kept
// free of a sanitizer's stack instrumentation.
char g_text[4096];
char g_at[512];
char g_trail[3072];
void* g_frames[48];

__attribute__((no_sanitize("address"))) void handler(int sig, siginfo_t* info, void* context) {
    const uintptr_t pc = fault_pc(context);
    void* const address = info ? info->si_addr : nullptr;
    char* const text = g_text;
    size_t used = 0;

    // A fault in a module of its own is told at once, from the faulting instruction
    // alone: walking the stack from there can fault again (through the run time's
    // generated code), and then nothing more would be said.
    Owner owner = Owner::Unknown;
    char* const at = g_at;
    size_t at_used = 0;
    describe(at, sizeof g_at, at_used, pc, false, &owner);
    if (owner == Owner::RunTime || owner == Owner::Ours) {
        append(text, sizeof g_text, used, "crash: %s in %s: address %p, at%s\n", signal_name(sig), whose(owner),
               address, at);
        say(text, used);
        used = 0;
    }

    // Otherwise the first frame outside the C and C++ libraries decides (an abort, a
    // memcpy): the frames of the handlers (ours, and the run time's that chained to us)
    // end at the faulting instruction, and the walk starts there.
    void** const frames = g_frames;
    const int count = backtrace(frames, 48);
    int first = count;
    for (int i = 0; i < count && first == count; ++i)
        if (reinterpret_cast<uintptr_t>(frames[i]) == pc) first = i;
    char* const trail = g_trail;
    size_t trail_used = 0;
    Owner decided = owner;
    append(trail, sizeof g_trail, trail_used, "%s", at);
    for (int i = first + 1, shown = 1; i < count && shown < 16; ++i, ++shown) {
        Owner o;
        describe(trail, sizeof g_trail, trail_used, reinterpret_cast<uintptr_t>(frames[i]), true, &o);
        if (decided != Owner::RunTime && decided != Owner::Ours && o != Owner::System && o != Owner::Unknown)
            decided = o;
    }
    if (owner != Owner::RunTime && owner != Owner::Ours)
        append(text, sizeof g_text, used, "crash: %s in %s: address %p, frames%s\n", signal_name(sig),
               whose(decided), address, trail);
    else
        append(text, sizeof g_text, used, "crash frames:%s\n", trail);
    say(text, used);

    // Nobody else is asked: in a fuzzer's child the handlers inherited from the fuzzer
    // would report the child's fault as the fuzzer's own.
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

void install(int fd) {
    g_fd = fd;
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&install), &self)) g_self = self.dli_fname;
    void* warm[2];
    backtrace(warm, 2);  // loads the unwinder now, not inside the handler
    static char stack[64 * 1024];
    stack_t alt{};
    alt.ss_sp = stack;
    alt.ss_size = sizeof stack;
    sigaltstack(&alt, nullptr);
    for (int sig : kSignals) {
        struct sigaction sa {};
        sa.sa_sigaction = handler;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
    mono_set_signal_chaining(true);
    // Where gdb is installed, the run time's own report of a native fault first gathers
    // every thread's stack and runs the debugger on the process, and only then chains to
    // us. On a heap the fault has wrecked (a memset of a negative size) that report often
    // dies itself, and our line is never written: on i386, 3 runs of 10 of the kept faults'
    // test, against 0 of 10 with gdb hidden. A MONO_DEBUG the user set is left alone.
    setenv("MONO_DEBUG", "no-gdb-backtrace", /*overwrite=*/0);
}

}  // namespace capstan::crash
