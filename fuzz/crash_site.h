// Where a fatal fault lies. Installed before the run time starts (which then chains the
// native faults it does not handle itself to us), the handler writes one line naming the
// module the fault is in, ours or the run time's, and the frames that led there, then
// lets the process die of the same signal (no handler installed before is called).
#pragma once

namespace capstan::crash {

// The line begins "crash: SIGNAME in run-time|our-code|elsewhere: ", then the frames as
// "module+offset" (with the nearest symbol when the module exports one). Written to
// `fd`. Also asks the run time to chain native faults (call before it starts).
void install(int fd);

}  // namespace capstan::crash
