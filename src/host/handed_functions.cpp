// Host functions handed over by pointer, for hosts that cannot export them from their
// executable (an interpreter, a virtual machine): used in place of the lookup by name.
#include <mutex>

#include "host/host_functions.h"

namespace capstan::host {

std::atomic<win32::FARPROC> g_handed[kHostProcCount] = {{nullptr}, {nullptr}};

namespace {

// Two pairs handed at once leave one of them whole, never one function of each.
std::mutex g_handing_mutex;

// The ready-made top level's answer, per thread (plain data: no initialisation to run).
thread_local int32_t t_top_level = 0;

}  // namespace

int32_t ThreadTopLevelPanelAppDomain() { return t_top_level; }

void SetThreadTopLevelPanelAppDomain(int32_t domainId) { t_top_level = domainId; }

int32_t HandHostFunctions(win32::FARPROC topLevelPanelAppDomain, win32::FARPROC bstrToVelkStr) {
    if (!topLevelPanelAppDomain || !bstrToVelkStr) return -1;
    std::lock_guard<std::mutex> lock(g_handing_mutex);
    g_handed[kTrelGetTopLevelPanelAppDomain].store(topLevelPanelAppDomain, std::memory_order_release);
    g_handed[kBSTRToVelkStr].store(bstrToVelkStr, std::memory_order_release);
    return 0;
}

}  // namespace capstan::host
