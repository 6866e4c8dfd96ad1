// Where a fatal fault lies. Installed before the run time starts (which then chains the
// native faults it does not handle itself to us), the handler writes one line naming the
// module the fault is in, ours or the run time's, and the frames that led there, then
// lets the process die of the same signal (no handler installed before is called).
#pragma once

namespace capstan::crash {

// The line begins "crash: SIGNAME in run-time|our-code|elsewhere: address A, ", then
// "at module+offset" when the faulting instruction lies in a module of the run time's
// or ours (a line "crash frames: ..." follows with the frames that led there), else
// "frames ..." with the first frame outside the C and C++ libraries deciding whose it
// is. Written to `fd`. Also asks the run time to chain native faults, and to chain them
// without running a debugger first (call before it starts).
void install(int fd);

}  // namespace capstan::crash
