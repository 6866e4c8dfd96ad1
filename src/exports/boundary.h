// What every export does at the boundary: enter the run time on this thread, and turn
// any failure that escapes the work into the export's status. No exception leaves.
#pragma once

#include <cstdint>

#include "platform/dotnet/thread_scope.h"

#define CAPSTAN_EXPORT extern "C" __attribute__((visibility("default")))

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
