// What every export does at the boundary: enter the run time on this thread, and turn
// any failure that escapes the work into the export's status. No exception leaves.
//
// The exports here live in capstan::exports::api, one copy per run time; the C symbols
// that hosts call are dispatch.cpp's, which hand each call to the chosen copy.
#pragma once

#include <cstdint>

#include "platform/dotnet/thread_scope.h"

namespace capstan::exports {

template <class Work>
int32_t at_boundary(int32_t on_failure, Work&& work) noexcept {
    try {
        dotnet::ThreadScope scope;
        return work();
    } catch (...) {
        return on_failure;
    }
}

}  // namespace capstan::exports
