#include "bridge/domain_manager.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/call_gate.h"
#include "bridge/mono/direct_agent.h"
#include "bridge/error_reporting.h"
#include "bridge/object_operations.h"
#include "host/host_functions.h"
#include "platform/mono/call.h"
#include "platform/mono/domain_switch.h"
#include "platform/dotnet/globalization.h"
#include "platform/dotnet/io.h"
#include "platform/mono/runtime.h"
#include "startup/initialisation.h"
#include "startup/object_registry.h"

namespace capstan::bridge {

using namespace capstan::dotnet;

namespace {

// In a new domain, before any thread but this one can reach it (globalization.h).
void settle_string_comparison(const AppDomain& domain) noexcept {
    try {
        DomainSwitch into(runtime_domain(domain));
        if (!into.entered()) return;
        try {
            CompareInfo::RunTypeInitializerHere();
        } catch (...) {
        }
    } catch (...) {
    }
}

MonoClass* manager_class() {
    static MonoClass* const k = [] {
        MonoClass* found = own_class("", "DomainManager");
        if (!found) raise("System", "TypeLoadException", "the library's DomainManager is missing");
        return found;
    }();
    return k;
}

// DomainManager.gDefaultDomainAgent, a static of the library's domain (the current one
// inside every export).
MonoClassField* default_agent_field(MonoVTable*& vtable) {
    static MonoClassField* const field = mono_class_get_field_from_name(manager_class(), "gDefaultDomainAgent");
    vtable = mono_class_vtable(mono_domain_get(), manager_class());
    if (!field || !vtable) raise("System", "TypeLoadException", "DomainManager.gDefaultDomainAgent");
    return field;
}

// Through a managed getter: mono_field_static_get_value leaves a handle on the calling
// thread's handle stack at each call (8 bytes of native memory that stay until the thread
// ends), and every bridge call reads the default agent.
Object read_default_agent() {
    static const Thunk<MonoObject*()> get(manager_class(), "GetDefaultAgent()");
    return Object(get());
}

void store_default_agent(DomainAgent agent) {
    MonoVTable* vtable = nullptr;
    MonoClassField* field = default_agent_field(vtable);
    mono_field_static_set_value(vtable, field, agent.get());
}

std::mutex g_default_mutex;
std::atomic<bool> g_default_made{false};

String text(const char* ansi) { return String::FromAnsi(ansi); }

// The directories whose assemblies a panel's domain shadow-copies: its base and its
// private bin directories, the ones .NET Framework copies from. They are named
// because this run time otherwise copies every assembly the domain loads, the agent's
// too, and a call through a proxy to an agent loaded from a copy takes the run time's
// slow cross-domain path (four times as long). The run time compares directory names
// exactly, split at ':', so each is named as given and in its full form, without a
// trailing '/'. Empty (the run time's own choice stays) when a name holds a ':' or a
// full form cannot be made.
std::string shadow_directories(const std::vector<std::string>& directories) noexcept {
    try {
        std::vector<std::string> names;
        auto add = [&names](std::string name) {
            while (name.size() > 1 && name.back() == '/') name.pop_back();
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        };
        for (const std::string& d : directories) {
            if (d.empty() || d.find(':') != std::string::npos) return "";
            add(d);
            add(std::filesystem::absolute(d).lexically_normal().string());
        }
        std::string joined;
        for (const std::string& n : names) joined += (joined.empty() ? "" : ":") + n;
        return joined;
    } catch (...) {
        return "";
    }
}

}  // namespace

DomainManager DomainManager::New(AppDomain pDom, DomainAgent pAgent) {
    static const Thunk<void(MonoObject*, MonoObject*, MonoObject*)> ctor(
        manager_class(), ".ctor(System.AppDomain,object)");
    MonoObject* self = mono_object_new(mono_domain_get(), manager_class());
    if (!self) raise("System", "OutOfMemoryException", "DomainManager");
    DomainManager manager(self);
    ctor(self, pDom.get(), pAgent.get());
    return manager;
}

AppDomain DomainManager::GetDomain() const {
    static const Thunk<MonoObject*(MonoObject*)> get(manager_class(), "GetDomain()");
    return AppDomain(get(object_));
}

namespace {

// Where a field lies in a manager object. The agent choice reads the agent and the
// direct way at every bridge call; two getter calls would be a noticeable part of it.
uint32_t manager_field_offset(const char* name) {
    MonoClassField* field = mono_class_get_field_from_name(manager_class(), name);
    if (!field) raise("System", "MissingFieldException", name);
    return mono_field_get_offset(field);
}

template <class T>
T read_field(MonoObject* object, uint32_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const char*>(object) + offset, sizeof value);
    return value;
}

}  // namespace

DomainAgent DomainManager::GetAgent() const {
    static const uint32_t offset = manager_field_offset("m_pAgent");
    MonoObject* agent = read_field<MonoObject*>(object_, offset);
    return DomainAgent(agent, agent ? GetDirect() : nullptr);
}

DirectAgent* DomainManager::GetDirect() const {
    static const uint32_t offset = manager_field_offset("m_pDirect");
    return reinterpret_cast<DirectAgent*>(static_cast<intptr_t>(read_field<int64_t>(object_, offset)));
}

void DomainManager::SetDirect(DirectAgent* direct) const {
    static const Thunk<void(MonoObject*, int64_t)> set(manager_class(), "SetDirect(long)");
    set(object_, static_cast<int64_t>(reinterpret_cast<intptr_t>(direct)));
}

DomainManager DomainManager::Lookup(int32_t domId) noexcept {
    try {
        Object object(startup::Int32ToNetObject(domId));
        if (object.is_null()) return DomainManager();
        // The class has no subclasses: its vtable in the library's domain names it, and
        // is cheaper to compare than the run time's type test.
        static MonoVTable* const vtable = mono_class_vtable(mono_domain_get(), manager_class());
        if (object.get()->vtable == vtable || object.IsInstanceOf(manager_class())) return DomainManager(object.get());
        return DomainManager();
    } catch (...) {
        return DomainManager();
    }
}

DomainAgent DomainManager::MyDomainAgent(int32_t domId) {
    if (domId == 0) domId = host::TrelGetTopLevelPanelAppDomain();
    if (domId != 0) {
        try {
            if (DomainManager manager = Lookup(domId)) return manager.GetAgent();
        } catch (...) {
            // Any failure here leads to the default agent.
        }
    }
    return default_domain_agent();
}

DomainAgent default_domain_agent() {
    try {
        if (g_default_made.load(std::memory_order_acquire)) return DomainAgent(read_default_agent().get());
        std::lock_guard<std::mutex> lock(g_default_mutex);
        if (Object made = read_default_agent()) return DomainAgent(made.get());
        // In the library's own domain, without Init.
        DomainAgent agent = DomainAgent::New();
        store_default_agent(agent);
        g_default_made.store(true, std::memory_order_release);
        return agent;
    } catch (...) {
        throw AgentUnavailable(std::current_exception());
    }
}

int32_t TrelCreateAppDomain(const char* appName, const char* panelPath, const char* panelName,
                            int32_t* pDomMgrId, VelkStrHandle* errStrOut) noexcept {
    // Without a place for the id, a domain made here could never be freed.
    if (!pDomMgrId) return bridge_failure(errStrOut, "no place was given for the new domain's id");
    *pDomMgrId = 0;
    // The agent's Init enters the new domain, which may be freed as soon as its id is out.
    CallPass pass;
    if (!pass.admitted()) return bridge_failure(errStrOut, not_admitted_message());
    return call_and_report(errStrOut, [&]() -> AgentAnswer {
        AppDomainSetup setup = AppDomainSetup::New();
        String friendly_name = panelName ? text(panelName) : text("");
        std::vector<std::string> probed;  // the base and the private bin directories
        if (panelPath) {
            String base = text(panelPath);
            setup.SetApplicationBase(base);
            probed.push_back(panelPath);
            if (Directory::Exists(base)) {
                Array<String> bins = Directory::GetDirectories(base);
                setup.SetPrivateBinPath(String::Join(text(";"), bins));
                for (int32_t i = 0; i < bins.Length(); ++i) probed.push_back(bins[i].ToUtf8());
            }
        }
        bool configured = false;
        if (panelName) {
            String name = text(panelName);
            setup.SetApplicationName(name);
            String config = String::Concat(name, text(".config"));
            if (File::Exists(config)) {
                setup.SetConfigurationFile(config);
                configured = true;
            }
        }
        if (!configured && appName) {
            setup.SetConfigurationFile(String::Concat(text(appName), text(".config")));
            configured = true;
        }
        // The run time's copy of the set-up resolves a configuration file against the base
        // and refuses to make the domain when there is none. The file names above were
        // tested against the current directory, so that is the base they are meant in.
        if (configured && !panelPath) {
            String current = Directory::GetCurrentDirectory();
            setup.SetApplicationBase(current);
            probed.push_back(current.ToUtf8());
        }
        // A domain given no base takes the library's domain's own, and its assemblies are
        // the ones to copy. Naming it also keeps the agent's own file from being copied:
        // the run time's copies live in one cache shared by every process of the user,
        // and two processes making the same first copy write over each other's file, so
        // that one of them loads half a file ("Invalid Image").
        if (probed.empty()) {
            String inherited = AppDomain::CurrentDomain().BaseDirectory();
            if (inherited && inherited.Length() > 0) probed.push_back(inherited.ToUtf8());
        }
        setup.SetShadowCopyFiles(text("true"));
        std::string shadowed = shadow_directories(probed);
        if (!shadowed.empty()) setup.SetShadowCopyDirectories(String::FromAnsi(shadowed.c_str()));

        AppDomain domain = AppDomain::CreateDomain(friendly_name, Object(), setup);
        settle_string_comparison(domain);
        DomainAgent agent;
        DirectAgent* direct = nullptr;
        int32_t id = 0;
        try {
            String halyard = String::FromAnsi(
                startup::gHalyardDLLPath, strnlen(startup::gHalyardDLLPath, startup::kHalyardPathSize));
            Object made = domain.CreateInstanceFrom(halyard, text("Halyard.DomainAgent")).Unwrap();
            // The run time's own type test, which sees through the proxy.
            if (made.IsInstanceOf(agent_class())) {
                // Calls then reach the agent inside its domain, Init first; where that
                // cannot be, through the proxy.
                direct = DirectAgent::Reach(domain, DomainAgent(made.get()));
                agent = DomainAgent(made.get(), direct);
            }
            DomainManager manager = DomainManager::New(domain, agent);
            manager.SetDirect(direct);
            id = startup::NetObjectToInt32(manager);
            if (id == 0) raise("System", "OutOfMemoryException", "the new domain could not be registered");
        } catch (...) {
            // Without an id the host could never free the domain; it goes with the failure.
            DirectAgent::Drop(direct);
            try {
                AppDomain::Unload(domain);
            } catch (...) {
            }
            throw;
        }
        // The host has the id before Init runs, so it can free the domain whatever follows.
        *pDomMgrId = id;
        if (!agent)
            raise("System", "InvalidCastException",
                  "the object made in the new domain is no Halyard.DomainAgent");
        return agent.Init(id);
    });
}

int32_t TrelFreeAppDomain(int32_t domainMgrId, VelkStrHandle* errStrOut) noexcept {
    if (domainMgrId == 0) return 0;
    // The domain's callbacks first, while calls may still start: one in flight may call
    // back into the library, and must end before the gate closes.
    {
        CallPass pass;
        if (!pass.admitted()) return bridge_failure(errStrOut, not_admitted_message());
        if (DomainManager manager = DomainManager::Lookup(domainMgrId)) {
            DirectAgent* direct = manager.GetDirect();
            // The free is refused below: nothing is revoked.
            if (!direct || !direct->entered_by_this_thread())
                if (int32_t refused = revoke_callbacks(manager.GetAgent(), errStrOut)) return refused;
        }
    }
    // Only while no bridge call is under way (call_gate.h).
    GateClosure closed;
    return call_and_report(errStrOut, [&]() -> AgentAnswer {
        Object object(startup::Int32ToNetObject(domainMgrId));
        // Ids never issued or already freed are refused by the registry: a null here.
        if (!object) raise("System", "NullReferenceException", "no domain has this id");
        if (!object.IsInstanceOf(manager_class()))
            raise("System", "InvalidCastException", "this id names no domain");
        // Nothing is done yet, so the host can free the domain again once the calls end.
        if (!closed.drained()) {
            std::string why = std::to_string(closed.under_way()) +
                              " bridge calls were still under way after " +
                              std::to_string(kUnloadDrain.count()) +
                              " ms; the domain was not unloaded and its id stays valid";
            raise("System", "CannotUnloadAppDomainException", why.c_str());
        }
        DomainManager manager(object.get());
        AppDomain domain = manager.GetDomain();
        // The run time would free the domain under the thread's own call into it.
        DirectAgent* direct = manager.GetDirect();
        if (direct && direct->entered_by_this_thread())
            raise("System", "CannotUnloadAppDomainException",
                  "the calling thread is inside a call into this domain; the domain was not unloaded "
                  "and its id stays valid");
        // Nothing of the domain may be held once it goes: the agent's handle first.
        manager.SetDirect(nullptr);
        DirectAgent::Drop(direct);
        startup::DisposeNetObject(domainMgrId);
        AppDomain::Unload(domain);
        return TrelError();
    });
}

}  // namespace capstan::bridge
