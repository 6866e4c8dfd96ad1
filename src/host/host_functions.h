// The host's own functions, as the rest of the library calls them.
//
// Neither is an import of the library: each is found by name in the host process the
// first time it is called (host_linkage.cpp). A caller cannot tell the first call from
// later ones; a host that lacks a function ends the process with a message instead.
// These are C++ names in our namespace, hidden in the library, so the host's C symbols
// of the same names are never confused with them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/win32/windows.h"

namespace capstan::host {

// The domain id of the host's top-level panel, or 0 when it has none.
int32_t TrelGetTopLevelPanelAppDomain();

// Leaves `text` in the host string whose handle variable errStrOut points at. The
// library always passes 0, 48 and 0 for the other three arguments.
int32_t BSTRToVelkStr(const uint16_t* text, int32_t zero, int16_t fortyEight, void* errStrOut,
                      int32_t zero2);

// One entry per host function: its address once resolved (then never changed) and
// the exported name it is looked up by, case as written.
constexpr size_t kProcNameCapacity = 32;
struct HostProcEntry {
    std::atomic<win32::FARPROC> pProc;
    char procName[kProcNameCapacity];
};

enum HostProc : size_t { kTrelGetTopLevelPanelAppDomain, kBSTRToVelkStr, kHostProcCount };
extern HostProcEntry gHostProcEntries[kHostProcCount];

// The module that counts as the host, chosen by the first resolution; never reset.
extern std::atomic<win32::HMODULE> gHostModule;

// Fills entry.pProc, or shows a fatal message and ends the process with exit code 1.
void BindHostProc(HostProcEntry& entry);

// Functions the host handed over by pointer (TrelSetHostFunctions). While a pair is
// handed, every call goes to it and nothing is looked up by name, so neither fatal
// message can come; the later pair handed replaces the earlier. Both must be given:
// returns 0, or -1 (nothing changed) when either is null.
int32_t HandHostFunctions(win32::FARPROC topLevelPanelAppDomain, win32::FARPROC bstrToVelkStr);

// A top level the library answers itself, for hosts that hand functions over and keep
// their top level per thread: the value the calling thread set last (0 before). Handing
// the export of the first as the host's function spares a call into the host (in an
// interpreter, a callback into it) on every object call.
int32_t ThreadTopLevelPanelAppDomain();
void SetThreadTopLevelPanelAppDomain(int32_t domainId);

// The function handed for `which`, or null when none was handed (inline: every bridge
// call asks for the top level's).
extern std::atomic<win32::FARPROC> g_handed[kHostProcCount];
inline win32::FARPROC handed(HostProc which) { return g_handed[which].load(std::memory_order_acquire); }

// What the linkage has done so far, for tests: how often a host module was chosen,
// and how many names were looked up in it.
struct LinkageCounts {
    int64_t module_choices;
    int64_t lookups;
};
LinkageCounts linkage_counts();

}  // namespace capstan::host
