// The long-lived vetting process: one helper per host process, started on first need,
// asked about one file at a time over its standard input, restarted when it dies, hangs
// or has served its share, and ended with the host (its input closes when the host's
// process ends, and it exits). Saves starting a run time for every file.
#pragma once

#include <string>

#include "platform/vetting/child.h"

namespace capstan::vetting {

// Vets `file` with `helper --serve`, as RunChild would with `helper file`: the answer's
// output holds what the helper said about this file alone (its complaints and its
// verdict line). Never throws.
ChildRun AskServer(const std::string& helper, const std::string& file, int timeout_ms) noexcept;

}  // namespace capstan::vetting
