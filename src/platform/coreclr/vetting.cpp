// Vetting on CoreCLR: not yet, until damaged files have been measured against this run
// time. Every file may be opened.
#include "platform/vetting/vetting.h"

namespace capstan::vetting {

bool MayOpen(const char*, std::string*) noexcept { return true; }

void SetResourceDirectory(const char*) noexcept {}

void AddProbeDirectory(const std::string&) noexcept {}

std::string TakeRefusal() noexcept { return {}; }

}  // namespace capstan::vetting
