// Fault injection for the two resources every record is made of: native heap blocks
// and BSTRs. Tests arm a site to fail its n-th request; production never arms one.
#pragma once

#include <cstdint>

namespace capstan::fault {

enum class Site { Heap, Bstr };

// Arms `site` so that its n-th request from now fails (1 = the next one); 0 disarms.
void fail_nth(Site site, int64_t n);

// Counts one request at `site`; true when that request must fail.
bool should_fail(Site site);

// Requests counted at `site` since the process started.
int64_t requests(Site site);

}  // namespace capstan::fault
