// Which run time serves this process, decided once, before either is started.
//
// The library's code is compiled once per run time; the copies are named apart, and
// this part, which both reach, has C names so that the renaming leaves it alone.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum {
    CAPSTAN_RUNTIME_MONO = 1,
    CAPSTAN_RUNTIME_CORECLR = 2,
};

// CAPSTAN_RUNTIME=mono or dotnet; else the run time already running in the process (a
// host that embedded Mono, a .NET program that loaded the library); else Mono where it
// is installed; else .NET. A choice that cannot stand (an unknown value, a run time this
// build lacks) still names one, and capstan_runtime_choice_error() says why; that
// copy's start then fails with the text.
int capstan_chosen_runtime(void);
const char* capstan_runtime_choice_error(void);

// Writes "capstan: " and why the chosen run time could not be started, as one line on
// standard error; only the first call in the process writes (a host that retries is
// told once).
void capstan_report_start_failure(const char* why);

// How the choice was made, for a host's diagnostics: "CAPSTAN_RUNTIME", "running in the
// process", "installed" or "the remaining one".
const char* capstan_runtime_choice_reason(void);

#ifdef __cplusplus
}

#include <atomic>

// The run time once chosen, read inline by every export: 0 until the choice is made.
namespace capstan_runtime_choice {
extern std::atomic<int> g_known;
inline int chosen_runtime() {
    const int known = g_known.load(std::memory_order_acquire);
    return known ? known : capstan_chosen_runtime();
}
}  // namespace capstan_runtime_choice
#endif
