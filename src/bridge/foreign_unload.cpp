#include "bridge/foreign_unload.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge/call_gate.h"
#include "platform/mono/domain_events.h"

namespace capstan::bridge {
namespace {

using Clock = std::chrono::steady_clock;

// How often the watcher looks at the domains' states.
constexpr std::chrono::milliseconds kLook{10};

struct Kept {
    MonoDomain* domain;
    int32_t id;
    Clock::time_point since;
    bool committed = false;  // seen being unloaded, past its handlers
    bool gone = false;       // its domain_unloaded event came: its memory is no longer to be read
};

// The domain_unloaded event takes this lock before the run time frees the domain, so
// a domain in the list may be read under it.
std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<Kept>& kept() {
    static auto* const list = new std::vector<Kept>();
    return *list;
}
bool g_watching = false;

// Under g_mutex.
void release(std::vector<Kept>::iterator it) {
    kept().erase(it);
    open_kept_gate();
}

void on_unloaded(MonoDomain* domain) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (Kept& k : kept())
        if (k.domain == domain) k.gone = true;
    g_changed.notify_all();
}

// The run time still finds a domain by its id after the event, while it destroys the
// domain's locks and tables; a call through a proxy that found it then dies on them.
// Once the id leads nowhere (or elsewhere), such a call is told the domain has gone.
bool ended(const Kept& k) { return k.gone && mono_domain_get_by_id(k.id) != k.domain; }

// Opens the gate for unloads that the run time called off or that never end. Runs
// while any unload is kept; not a thread of the run time's.
void watch() {
    std::unique_lock<std::mutex> lock(g_mutex);
    while (!kept().empty()) {
        g_changed.wait_for(lock, kLook);
        const Clock::time_point now = Clock::now();
        for (auto it = kept().begin(); it != kept().end();) {
            bool called_off = false;
            if (!it->gone) {
                const bool unloading = mono_domain_is_unloading(it->domain);
                if (unloading) it->committed = true;
                called_off = it->committed ? !unloading : now - it->since > kUndecidedLimit;
            }
            if (ended(*it) || called_off || now - it->since > kKeptUnloadLimit) {
                release(it);
                it = kept().begin();
            } else {
                ++it;
            }
        }
    }
    g_watching = false;
}

}  // namespace

bool open_gate_when_unloaded(MonoDomain* domain) noexcept {
    try {
        if (!dotnet::listen_for_domain_unloads(&on_unloaded)) return false;
        std::lock_guard<std::mutex> lock(g_mutex);
        kept().reserve(kept().size() + 1);
        if (!g_watching) {
            std::thread(watch).detach();
            g_watching = true;
        }
        kept().push_back({domain, mono_domain_get_id(domain), Clock::now()});
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace capstan::bridge
