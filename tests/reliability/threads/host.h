// The host side of the thread workers: the host functions the library binds, with the
// top-level panel domain chosen per thread, and the host strings errors arrive in.
#pragma once

#include <cstdint>
#include <string>

#include "capstan.h"

namespace relhost {

// Writes every thread's native stack to kHangStacks (supervise.h) in the working
// directory, with gdb
// if it is there (bounded to 60 s), before a watchdog ends a worker that stopped making
// progress: a hang that says where it stood.
void write_hang_stacks();

// What TrelGetTopLevelPanelAppDomain answers on the calling thread (0 at first).
void set_top_level_domain(int32_t id);
int32_t top_level_domain();

// A host string of the caller's own; out() is what an export takes as errStrOut.
// text() is "" until a message is delivered.
class HostString {
public:
    HostString();
    ~HostString();
    HostString(const HostString&) = delete;
    HostString& operator=(const HostString&) = delete;
    VelkStrHandle* out() { return &handle_; }
    std::string text() const;
    bool delivered() const;

private:
    VelkStrHandle handle_;
};

}  // namespace relhost
