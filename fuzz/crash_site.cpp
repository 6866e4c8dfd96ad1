#include "crash_site.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/dotnet/mono_api.h"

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
    if (std::strncmp(name, "libmono", 7) == 0) return Owner::RunTime;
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
void append(char* buffer, size_t size, size_t& used, const char* format, ...) {
    if (used >= size) return;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer + used, size - used, format, args);
    va_end(args);
    if (n > 0) used += static_cast<size_t>(n) < size - used ? static_cast<size_t>(n) : size - used - 1;
}

void handler(int sig, siginfo_t* info, void* context) {
    void* frames[48];
    int count = backtrace(frames, 48);
    const uintptr_t pc = fault_pc(context);
    // The frames of the handlers (ours, and the run time's that chained to us) end where
    // the faulting instruction is; the classification starts there.
    int first = count;
    for (int i = 0; i < count; ++i)
        if (reinterpret_cast<uintptr_t>(frames[i]) == pc) first = i;
    uintptr_t trail[48];
    int n = 0;
    trail[n++] = pc;
    for (int i = first + 1; i < count && n < 48; ++i) trail[n++] = reinterpret_cast<uintptr_t>(frames[i]);

    Owner owner = Owner::Unknown;
    char text[4096];
    size_t used = 0;
    char where[2048];
    size_t where_used = 0;
    for (int i = 0; i < n && i < 16; ++i) {
        Dl_info dl{};
        // Return addresses point past the call; look the call itself up.
        void* probe = reinterpret_cast<void*>(i == 0 ? trail[i] : trail[i] - 1);
        if (!dladdr(probe, &dl) || !dl.dli_fname) {
            append(where, sizeof where, where_used, " ?%#lx", static_cast<unsigned long>(trail[i]));
            continue;
        }
        Owner o = owner_of(dl);
        if (owner == Owner::Unknown && o != Owner::System && o != Owner::Unknown) owner = o;
        uintptr_t offset = trail[i] - reinterpret_cast<uintptr_t>(dl.dli_fbase);
        if (dl.dli_sname)
            append(where, sizeof where, where_used, " %s+%#lx(%s+%#lx)", base_name(dl.dli_fname),
                   static_cast<unsigned long>(offset), dl.dli_sname,
                   static_cast<unsigned long>(trail[i] - reinterpret_cast<uintptr_t>(dl.dli_saddr)));
        else
            append(where, sizeof where, where_used, " %s+%#lx", base_name(dl.dli_fname),
                   static_cast<unsigned long>(offset));
    }
    const char* whose = owner == Owner::RunTime ? "run-time" : owner == Owner::Ours ? "our-code" : "elsewhere";
    append(text, sizeof text, used, "crash: %s in %s: address %p, frames%s\n", signal_name(sig), whose,
           info ? info->si_addr : nullptr, where);
    ssize_t ignored = write(g_fd, text, used);
    (void)ignored;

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
}

}  // namespace capstan::crash
