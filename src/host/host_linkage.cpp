#include "host/host_functions.h"

#include <cstdio>
#include <mutex>

namespace capstan::host {

HostProcEntry gHostProcEntries[kHostProcCount] = {
    {{nullptr}, "TrelGetTopLevelPanelAppDomain"},
    {{nullptr}, "BSTRToVelkStr"},
};

std::atomic<win32::HMODULE> gHostModule{nullptr};

namespace {

// The second fatal message is composed in a buffer of this size: the prefix, the
// name, the two closing characters and the NUL must fit.
constexpr size_t kMessageSize = 300;
constexpr char kNotLocatedPrefix[] = "VELK.LIB could not locate";
static_assert((sizeof(kNotLocatedPrefix) - 1) + 2 /* blank, quote */ + (kProcNameCapacity - 1) +
                      2 /* quote, full stop */ + 1 <= kMessageSize,
              "every name must fit the fatal message");

constexpr win32::UINT kFatalStyle = win32::MB_TASKMODAL | win32::MB_ICONERROR | win32::MB_OK;

std::mutex g_choice_mutex;
std::atomic<int64_t> g_module_choices{0};
std::atomic<int64_t> g_lookups{0};

// What the developer of a program that got here needs to know; the message itself
// only says that the lookup failed.
constexpr char kHowToBeAHost[] =
    "An executable is a host when it exports the marker gVelkRTVersion (or VZNewHandle) and "
    "the host functions TrelGetTopLevelPanelAppDomain and BSTRToVelkStr: link it with the host "
    "kit (pkg-config capstan-host, or CMake Capstan::host), or define them and link with "
    "-rdynamic. A program that cannot export them hands them over with TrelSetHostFunctions.\n";

[[noreturn]] void fatal(const char* text) {
    win32::MessageBoxA(nullptr, text, "Fatal Error", kFatalStyle);
    std::fputs(kHowToBeAHost, stderr);
    win32::ExitProcess(1);
}

// The executable when it says it is a host; else the run-time engine, which must
// already be loaded.
win32::HMODULE choose_host_module() {
    win32::HMODULE module = win32::GetModuleHandleA(nullptr);
    if (!win32::GetProcAddress(module, "gVelkRTVersion") &&
        !win32::GetProcAddress(module, "VZNewHandle"))
        module = win32::GetModuleHandleA("velkrt.dll");
    if (!module) fatal("VELK.LIB was not called from a Velk process.");
    return module;
}

// Two first calls on different threads must not both choose, nor may one use the
// module before the other has finished choosing it.
win32::HMODULE host_module() {
    win32::HMODULE module = gHostModule.load(std::memory_order_acquire);
    if (module) return module;
    std::lock_guard<std::mutex> lock(g_choice_mutex);
    module = gHostModule.load(std::memory_order_relaxed);
    if (!module) {
        module = choose_host_module();
        g_module_choices.fetch_add(1, std::memory_order_relaxed);
        gHostModule.store(module, std::memory_order_release);
    }
    return module;
}

// The host function to call: the one handed over, else the entry's address, bound on
// first use.
win32::FARPROC resolved(HostProc which) {
    if (win32::FARPROC given = handed(which)) return given;
    HostProcEntry& entry = gHostProcEntries[which];
    win32::FARPROC proc = entry.pProc.load(std::memory_order_acquire);
    if (proc) return proc;
    BindHostProc(entry);
    return entry.pProc.load(std::memory_order_acquire);
}

}  // namespace

void BindHostProc(HostProcEntry& entry) {
    win32::HMODULE module = host_module();
    g_lookups.fetch_add(1, std::memory_order_relaxed);
    // Threads racing here all find the same address; storing it twice is harmless.
    win32::FARPROC proc = win32::GetProcAddress(module, entry.procName);
    if (proc) {
        entry.pProc.store(proc, std::memory_order_release);
        return;
    }
    char message[kMessageSize];
    std::snprintf(message, sizeof message, "%s \"%s\".", kNotLocatedPrefix, entry.procName);
    fatal(message);
}

LinkageCounts linkage_counts() { return {g_module_choices.load(), g_lookups.load()}; }

int32_t TrelGetTopLevelPanelAppDomain() {
    using Fn = int32_t (*)();
    return reinterpret_cast<Fn>(resolved(kTrelGetTopLevelPanelAppDomain))();
}

int32_t BSTRToVelkStr(const uint16_t* text, int32_t zero, int16_t fortyEight, void* errStrOut,
                      int32_t zero2) {
    using Fn = int32_t (*)(const uint16_t*, int32_t, int16_t, void*, int32_t);
    return reinterpret_cast<Fn>(resolved(kBSTRToVelkStr))(text, zero, fortyEight,
                                                                           errStrOut, zero2);
}

}  // namespace capstan::host
