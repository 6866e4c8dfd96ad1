/*
 * Numbers the requests at each site with atomic counters and fails the one whose number was armed.
 */
#include "platform/fault.h"

#include <atomic>

namespace capstan::fault {
namespace {

struct Counter {
    std::atomic<int64_t> requests{0};
    std::atomic<int64_t> fail_at{0};  // request number that fails; 0: none
};

Counter& counter(Site site) {
    static Counter counters[2];
    return counters[site == Site::Heap ? 0 : 1];
}

}  // namespace

void fail_nth(Site site, int64_t n) {
    Counter& c = counter(site);
    // Stored as an absolute number: with 10 requests counted, n = 3 stores 13, and only that
    // request fails.
    c.fail_at.store(n > 0 ? c.requests.load() + n : 0);
}

bool should_fail(Site site) {
    Counter& c = counter(site);
    int64_t number = c.requests.fetch_add(1, std::memory_order_relaxed) + 1;
    int64_t at = c.fail_at.load(std::memory_order_relaxed);
    return at != 0 && number == at;
}

int64_t requests(Site site) { return counter(site).requests.load(); }

}  // namespace capstan::fault
