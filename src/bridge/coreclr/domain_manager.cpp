// Domains on .NET: a panel's domain is a collectible load context that resolves names from
// the panel's directory and its subdirectories, with an agent of its own made there; the
// library's own domain is the default context, whose agent is the default one. Freeing a
// domain unloads its context, and an unload that the run time cannot finish within a
// bound (something still holds an object of the context) is an error, never a wait
// without end.
#include "bridge/domain_manager.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "bridge/call_gate.h"
#include "bridge/coreclr/direct_agent.h"
#include "bridge/error_reporting.h"
#include "host/host_functions.h"
#include "platform/coreclr/hosting.h"
#include "platform/dotnet/exception.h"
#include "platform/dotnet/gc_handle.h"
#include "startup/object_registry.h"

namespace capstan::bridge {

using namespace capstan::dotnet;

namespace {

using ContextCreateFn = intptr_t (*)(const char16_t* name, int32_t name_length, const char16_t* directories,
                                     int32_t directories_length, int32_t* thrown);
using ContextUnloadFn = intptr_t (*)(intptr_t context, int32_t* thrown);
using ContextWaitUnloadedFn = int32_t (*)(intptr_t weak, int32_t milliseconds);

// How long a freed domain's context may take to be collected.
constexpr int32_t kUnloadBoundMs = 5000;

template <class Fn>
Fn managed(const char* name) {
    Fn fn = coreclr::entry_as<Fn>(name);
    if (!fn) raise("System", "MissingMethodException", name);
    return fn;
}

// A panel's domain: its context (a strong GC handle) and its agent.
struct Panel {
    intptr_t context = 0;
    std::unique_ptr<DirectAgent> agent;
};

std::mutex g_panels_mutex;
std::map<int32_t, std::unique_ptr<Panel>>& panels() {
    static auto* table = new std::map<int32_t, std::unique_ptr<Panel>>();  // used until the process ends
    return *table;
}

// Every change of the table (under its lock) counts here first, so that the agent a
// thread last chose for an id, kept below, serves only while the table is as it was.
std::atomic<uint64_t> g_panels_changes{1};

// The calling thread's last choice of a panel's agent: plain data, zero at the start.
struct LastChoice {
    uint64_t changes;  // g_panels_changes when it was made
    int32_t id;
    DirectAgent* agent;
};
__thread LastChoice t_last_choice;

std::u16string utf16(const char* text) { return String::FromAnsi(text ? text : "").ToUtf16(); }

// The directories a panel's names resolve from: the panel's directory and the
// directories in it (a domain's base and private bin path), else the current directory.
std::u16string probed_directories(const char* panelPath) {
    std::vector<std::string> directories;
    std::error_code ignored;
    if (panelPath && *panelPath) {
        directories.push_back(panelPath);
        std::vector<std::string> inside;
        for (const auto& entry : std::filesystem::directory_iterator(panelPath, ignored))
            if (entry.is_directory(ignored)) inside.push_back(entry.path().string());
        std::sort(inside.begin(), inside.end());
        directories.insert(directories.end(), inside.begin(), inside.end());
    } else {
        directories.push_back(std::filesystem::current_path(ignored).string());
    }
    std::u16string joined;
    for (const std::string& d : directories) {
        joined += utf16(d.c_str());
        joined.push_back(u'\0');
    }
    return joined;
}

// Begins the unload of a context whose handle nobody else holds, and waits for it within
// the bound. False when it is still held at the end.
bool unload(intptr_t context) {
    int32_t thrown = 0;
    const intptr_t weak = managed<ContextUnloadFn>("ContextUnload")(context, &thrown);
    check(static_cast<ObjectRef>(thrown));
    return managed<ContextWaitUnloadedFn>("ContextWaitUnloaded")(weak, kUnloadBoundMs) == 1;
}

// The panel agent's callbacks revoked through its entry point alone: an agent object
// made here would be a local of the export's frame, and would hold the context through
// the unload that follows.
int32_t revoke_panel_callbacks(const DirectAgent& agent, VelkStrHandle* errStrOut) noexcept {
    return call_and_report(errStrOut, [&]() -> AgentAnswer {
        auto revoke = agent.at<HalyardRevokeCallbacksFn>(HALYARD_ENTRY_REVOKE_CALLBACKS);
        if (!revoke) return AgentAnswer();  // an agent without callbacks made none
        HalyardChar* out = nullptr;
        const int32_t code = revoke(agent.agent(), &out);
        return agent.answer(code, out);
    });
}

}  // namespace

// A panel's agent is freed only while no other thread holds a call's pass (the free
// waits for them), and only after its entry has gone and the count of changes has moved:
// a thread whose pass began after that reads the new count (it read the gate open after
// the count moved, in that order, and the fence keeps its reads in that order), so the
// choice it kept is not taken. The freeing thread's own calls read the count anew too.
DomainAgent DomainManager::MyDomainAgent(int32_t domId) {
    if (domId == 0) domId = host::TrelGetTopLevelPanelAppDomain();
    if (domId != 0) {
        LastChoice& last = t_last_choice;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (last.id == domId && last.agent && last.changes == g_panels_changes.load(std::memory_order_acquire))
            return last.agent->served();
        std::lock_guard<std::mutex> lock(g_panels_mutex);
        auto it = panels().find(domId);
        if (it != panels().end()) {
            last = LastChoice{g_panels_changes.load(std::memory_order_relaxed), domId, it->second->agent.get()};
            return it->second->agent->served();
        }
    }
    return default_domain_agent();
}

DomainAgent default_domain_agent() {
    try {
        return DirectAgent::Default().served();
    } catch (...) {
        throw AgentUnavailable(std::current_exception());
    }
}

int32_t TrelCreateAppDomain(const char* appName, const char* panelPath, const char* panelName,
                            int32_t* pDomMgrId, VelkStrHandle* errStrOut) noexcept {
    (void)appName;  // a load context has no configuration file
    if (!pDomMgrId) return bridge_failure(errStrOut, "no place was given for the new domain's id");
    *pDomMgrId = 0;
    CallPass pass;
    if (!pass.admitted()) return bridge_failure(errStrOut, not_admitted_message());
    return call_and_report(errStrOut, [&]() -> AgentAnswer {
        const DirectAgent& home = DirectAgent::Default();
        const std::u16string name = utf16(panelName);
        const std::u16string directories = probed_directories(panelPath);
        int32_t thrown = 0;
        auto panel = std::make_unique<Panel>();
        panel->context = managed<ContextCreateFn>("ContextCreate")(
            name.data(), static_cast<int32_t>(name.size()), directories.data(), static_cast<int32_t>(directories.size()),
            &thrown);
        check(static_cast<ObjectRef>(thrown));
        int32_t id = 0;
        try {
            AgentAnswer failure;
            panel->agent = home.InContext(panel->context, failure);
            if (!panel->agent) {
                unload(panel->context);
                return failure;
            }
            id = startup::NetObjectToInt32(GcHandle::TargetOf(static_cast<GcHandleValue>(panel->context)));
            if (id == 0) raise("System", "OutOfMemoryException", "the new domain could not be registered");
            std::lock_guard<std::mutex> lock(g_panels_mutex);
            g_panels_changes.fetch_add(1, std::memory_order_acq_rel);
            panels().emplace(id, std::move(panel));
        } catch (...) {
            // Without an id the host could never free the domain; it goes with the failure.
            if (panel) {
                startup::DisposeNetObject(id);
                panel->agent.reset();
                try {
                    unload(panel->context);
                } catch (...) {
                }
            }
            throw;
        }
        // The host has the id before Init runs, so it can free the domain whatever follows.
        *pDomMgrId = id;
        return DomainManager::MyDomainAgent(id).Init(id);
    });
}

int32_t TrelFreeAppDomain(int32_t domainMgrId, VelkStrHandle* errStrOut) noexcept {
    if (domainMgrId == 0) return 0;
    // The domain's callbacks first, while calls may still start: one in flight may call
    // back into the library, and must end before the gate closes. The pass keeps the
    // panel's entry from going meanwhile.
    {
        CallPass pass;
        if (!pass.admitted()) return bridge_failure(errStrOut, not_admitted_message());
        const DirectAgent* agent = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_panels_mutex);
            auto it = panels().find(domainMgrId);
            // A free refused below (the thread is inside a call into the domain) revokes nothing.
            if (it != panels().end() && it->second->agent && !it->second->agent->entered_on_this_thread())
                agent = it->second->agent.get();
        }
        if (agent)
            if (int32_t refused = revoke_panel_callbacks(*agent, errStrOut)) return refused;
    }
    // Only while no bridge call is under way: calls hold the agent's entry table.
    GateClosure closed;
    return call_and_report(errStrOut, [&]() -> AgentAnswer {
        std::unique_ptr<Panel> panel;
        {
            std::lock_guard<std::mutex> lock(g_panels_mutex);
            auto it = panels().find(domainMgrId);
            if (it == panels().end()) {
                // An id of another object is told apart, as on Mono; the object stays.
                if (!startup::Int32ToNetObject(domainMgrId).is_null())
                    raise("System", "InvalidCastException", "this id names no domain");
                raise("System", "NullReferenceException", "no domain has this id");
            }
            // The thread's own call into the domain would still be running in its context
            // when the free returns: refused, as on Mono.
            if (it->second->agent && it->second->agent->entered_on_this_thread())
                raise("System", "CannotUnloadAppDomainException",
                      "the calling thread is inside a call into this domain; the domain was not unloaded and its "
                      "id stays valid");
            if (!closed.drained()) {
                std::string why = std::to_string(closed.under_way()) + " bridge calls were still under way after " +
                                  std::to_string(kUnloadDrain.count()) +
                                  " ms; the domain was not unloaded and its id stays valid";
                raise("System", "CannotUnloadAppDomainException", why.c_str());
            }
            g_panels_changes.fetch_add(1, std::memory_order_acq_rel);
            panel = std::move(it->second);
            panels().erase(it);
        }
        // Nothing of the domain may be held once it goes: the agent, then the id.
        panel->agent.reset();
        startup::DisposeNetObject(domainMgrId);
        if (!unload(panel->context)) {
            std::string why = "the domain's load context was still held " + std::to_string(kUnloadBoundMs) +
                              " ms after its unload began (an object of it is still referenced); its id is freed "
                              "and the context goes when nothing holds it";
            raise("System", "CannotUnloadAppDomainException", why.c_str());
        }
        return AgentAnswer();
    });
}

}  // namespace capstan::bridge
