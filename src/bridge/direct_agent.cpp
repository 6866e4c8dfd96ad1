#include "bridge/direct_agent.h"

#include <mono/metadata/attrdefs.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "bridge/call_gate.h"
#include "bridge/foreign_unload.h"
#include "platform/mono/call.h"
#include "platform/dotnet/exception.h"
#include "platform/mono/runtime.h"

namespace capstan::bridge {

using namespace capstan::dotnet;

namespace {

// The name under which the proxy is handed to the new domain, to be read back there as
// the agent itself.
constexpr char kHandOver[] = "Capstan.DirectAgent";

// How long a domain that another party unloads waits for the bridge calls under way.
constexpr std::chrono::seconds kForeignUnloadDrain{60};

std::mutex g_agents_mutex;
std::vector<std::unique_ptr<DirectAgent>>& agents() {
    static auto* const list = new std::vector<std::unique_ptr<DirectAgent>>();
    return *list;
}

thread_local int64_t t_calls = 0;
thread_local const void* t_entered = nullptr;  // the innermost DirectAgent::Entered

MonoClass* corlib(const char* name_space, const char* name) noexcept {
    return mono_class_from_name(mono_get_corlib(), name_space, name);
}

MonoClass* remoting_services() noexcept {
    static MonoClass* const k = corlib("System.Runtime.Remoting", "RemotingServices");
    return k;
}

// Exception.Message, read in the exception's own domain; its class name should that fail.
std::string message_here(MonoObject* exception, const std::string& type_name) noexcept {
    try {
        static MonoMethod* const get = find_method_if_any(corlib("System", "Exception"), "get_Message()");
        if (!get) return type_name;
        String text(invoke_virtual(get, Handle(exception), nullptr));
        return text && mono_object_get_class(text.get()) == mono_get_string_class() ? text.ToUtf8() : type_name;
    } catch (...) {
        return type_name;
    }
}

std::string class_name(MonoObject* object) {
    MonoClass* k = mono_object_get_class(object);
    const char* ns = mono_class_get_namespace(k);
    return (ns && *ns) ? std::string(ns) + "." + mono_class_get_name(k) : std::string(mono_class_get_name(k));
}

// "Class: message", as the library describes a caught failure, for one of this domain.
std::string describe_here(const ManagedException& e) noexcept {
    try {
        return std::string(e.what()) + ": " + message_here(e.object().get(), e.what());
    } catch (...) {
        return "an unknown failure";
    }
}

int32_t on_unloading_here() { return DirectAgent::on_domain_unloading(); }

// The handler that watches the current domain; false when it cannot be subscribed.
bool watch_here() noexcept {
    static std::once_flag once;
    std::call_once(once, [] { add_internal_call("DomainGuard::Unloading", reinterpret_cast<const void*>(&on_unloading_here)); });
    try {
        MonoImage* own = own_image_here();
        MonoClass* guard = own ? mono_class_from_name(own, "", "DomainGuard") : nullptr;
        MonoMethod* watch = guard ? find_method_if_any(guard, "Watch()") : nullptr;
        if (!watch) return false;
        invoke(watch, nullptr, nullptr);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

DirectAgent::Entered::Entered(const DirectAgent* agent) noexcept
    : agent_(agent), outer_(static_cast<const Entered*>(t_entered)) {
    t_entered = this;
}

DirectAgent::Entered::~Entered() { t_entered = outer_; }

bool DirectAgent::entered_by_this_thread() const noexcept {
    for (auto* e = static_cast<const Entered*>(t_entered); e; e = e->outer_)
        if (e->agent_ == this) return true;
    return false;
}

void DirectAgent::count_call() noexcept { ++t_calls; }

int64_t DirectAgent::calls_on_this_thread() noexcept { return t_calls; }

size_t DirectAgent::live() noexcept {
    std::lock_guard<std::mutex> lock(g_agents_mutex);
    return agents().size();
}

DirectAgent* DirectAgent::Reach(const AppDomain& domain, const DomainAgent& agent) noexcept {
    try {
        if (agent.is_null() || !is_proxy(agent.get())) return nullptr;
        MonoDomain* target = runtime_domain(domain);
        if (!target || target == mono_domain_get()) return nullptr;
        // A proxy handed to the domain it stands for arrives there as the object itself.
        domain.SetData(String::FromAnsi(kHandOver), agent);
        std::unique_ptr<DirectAgent> made(new (std::nothrow) DirectAgent(target));
        bool adopted = false;
        {
            DomainSwitch into(target);
            if (into.entered()) {
                if (made) {
                    adopted = made->adopt_here();
                } else {
                    try {
                        current_app_domain().SetData(String::FromAnsi(kHandOver), Object());
                    } catch (...) {
                    }
                }
            }
        }
        if (!adopted) return nullptr;
        std::lock_guard<std::mutex> lock(g_agents_mutex);
        agents().push_back(std::move(made));
        return agents().back().get();
    } catch (...) {
        return nullptr;
    }
}

bool DirectAgent::adopt_here() noexcept {
    try {
        AppDomain here = current_app_domain();
        String key = String::FromAnsi(kHandOver);
        Object agent = here.GetData(key);
        here.SetData(key, Object());
        if (!agent || is_proxy(agent.get()) || mono_object_get_domain(agent.get()) != domain_) return false;
        // Its error class is the one of the agent's own assembly, as in the library's domain.
        MonoClass* k = mono_object_get_class(agent.get());
        MonoImage* image = mono_class_get_image(k);
        for (MonoClass* c = k; c; c = mono_class_get_parent(c))
            if (std::strcmp(mono_class_get_name(c), "DomainAgent") == 0 &&
                std::strcmp(mono_class_get_namespace(c), "Halyard") == 0)
                image = mono_class_get_image(c);
        error_class_ = mono_class_from_name(image, "Halyard", "TrelError");
        get_code_ = error_class_ ? find_method_if_any(error_class_, "GetErrorCode()") : nullptr;
        get_text_ = error_class_ ? find_method_if_any(error_class_, "GetErrorString()") : nullptr;
        if (!get_code_ || !get_text_) return false;
        // Without the watch, an unload by another party would free the domain under
        // calls inside it.
        if (!watch_here()) return false;
        agent_ = GcHandle(agent);
        return static_cast<bool>(agent_);
    } catch (...) {
        return false;
    }
}

// The operation as the library's domain binds it: by name and parameter types, an
// instance method answering a reference, dispatched on the agent's own class.
void* DirectAgent::bind(AgentOperation op, const char* signature) noexcept {
    std::atomic<void*>& slot = thunks_[static_cast<size_t>(op)];
    std::lock_guard<std::mutex> lock(bind_mutex_);
    if (void* fn = slot.load(std::memory_order_relaxed)) return fn;
    void* fn = unavailable();
    MonoObject* self = agent_here();
    MonoMethod* m = self ? find_method_if_any(mono_object_get_class(self), signature) : nullptr;
    if (m && !(mono_method_get_flags(m, nullptr) & MONO_METHOD_ATTR_STATIC) &&
        mono_type_is_reference(mono_signature_get_return_type(mono_method_signature(m)))) {
        MonoMethod* target = mono_object_get_virtual_method(self, m);
        if (void* thunk = mono_method_get_unmanaged_thunk(target ? target : m)) fn = thunk;
    }
    slot.store(fn, std::memory_order_release);
    return fn;
}

DirectAgent::Outcome DirectAgent::settle(MonoObject* result, MonoException* thrown, AgentAnswer& answer,
                                         Carried& carried) noexcept {
    if (thrown) {
        MonoObject* exception = reinterpret_cast<MonoObject*>(thrown);
        try {
            carried.description = class_name(exception);
            carried.description += ": " + message_here(exception, carried.description);
        } catch (...) {
        }
        try {
            static MonoMethod* const serialize =
                find_method_if_any(remoting_services(), "SerializeExceptionData(System.Exception)");
            if (serialize) {
                void* args[] = {exception};
                Handle bytes = invoke(serialize, nullptr, args);
                if (bytes && mono_object_get_class(bytes.get()) == mono_array_class_get(mono_get_byte_class(), 1)) {
                    auto* array = bytes.as<MonoArray>();
                    const size_t n = mono_array_length(array);
                    const auto* data = reinterpret_cast<const unsigned char*>(mono_array_addr_with_size(array, 1, 0));
                    carried.serialized.assign(data, data + n);
                }
            }
        } catch (...) {
            carried.serialized.clear();
        }
        return Outcome::Threw;
    }
    if (!mono_object_isinst(result, error_class_)) return Outcome::NoErrorObject;
    // Both are read every time, the code first, here where the object lives.
    const char* cannot = "the domain agent's error could not be read: ";
    try {
        Handle code = invoke_virtual(get_code_, Handle(result), nullptr);
        if (code.is_null() || mono_object_get_class(code.get()) != mono_get_int32_class()) {
            answer = AgentAnswer::Unreadable(std::string(cannot) +
                                             "System.InvalidCastException: GetErrorCode answered no Int32");
            return Outcome::Answered;
        }
        const int32_t value = *static_cast<int32_t*>(mono_object_unbox(code.get()));
        Handle text = invoke_virtual(get_text_, Handle(result), nullptr);
        if (text && mono_object_get_class(text.get()) != mono_get_string_class()) {
            answer = AgentAnswer::Unreadable(std::string(cannot) +
                                             "System.InvalidCastException: GetErrorString answered no String");
            return Outcome::Answered;
        }
        std::u16string copied;
        if (text) {
            String s(text);
            copied.assign(s.chars(), static_cast<size_t>(s.Length()));
        }
        answer = AgentAnswer::Copied(value, !text.is_null(), std::move(copied));
    } catch (const ManagedException& e) {
        try {
            answer = AgentAnswer::Unreadable(cannot + describe_here(e));
        } catch (...) {
            answer = AgentAnswer::Unreadable("");
        }
    } catch (...) {
        answer = AgentAnswer::Unreadable("");
    }
    return Outcome::Answered;
}

void DirectAgent::raise_outcome(Outcome outcome, const Carried& carried) {
    switch (outcome) {
        case Outcome::Refused:
            raise("System", "AppDomainUnloadedException",
                  "the domain of the agent is being unloaded: the call was not made");
        case Outcome::NoErrorObject:
            raise("System", "InvalidCastException",
                  "the domain agent answered with an object that is no Halyard.TrelError");
        case Outcome::Threw:
        case Outcome::Answered:
            break;
    }
    // Read back here as the run time's remoting reads an exception that left a call into
    // another domain.
    if (!carried.serialized.empty()) {
        static MonoMethod* const deserialize = find_method_if_any(remoting_services(), "DeserializeCallData(byte[])");
        MonoArray* bytes = deserialize ? mono_array_new(mono_domain_get(), mono_get_byte_class(), carried.serialized.size())
                                       : nullptr;
        if (bytes) {
            std::memcpy(mono_array_addr_with_size(bytes, 1, 0), carried.serialized.data(), carried.serialized.size());
            void* args[] = {bytes};
            MonoObject* failure = nullptr;
            MonoObject* read = mono_runtime_invoke(deserialize, nullptr, args, &failure);
            if (!failure && read && mono_object_isinst(read, mono_get_exception_class()))
                throw ManagedException(Handle(read));
        }
    }
    raise("System", "Exception", carried.description.empty() ? "the domain agent's call failed"
                                                              : carried.description.c_str());
}

void DirectAgent::Drop(DirectAgent* agent) noexcept {
    if (!agent) return;
    std::unique_ptr<DirectAgent> gone;
    {
        std::lock_guard<std::mutex> lock(g_agents_mutex);
        auto& list = agents();
        auto it = std::find_if(list.begin(), list.end(), [agent](const auto& a) { return a.get() == agent; });
        if (it == list.end()) return;
        gone = std::move(*it);
        list.erase(it);
    }
    gone.reset();  // frees the agent's handle; the thunks go with the domain's code
}

// A domain is about to be unloaded, by TrelFreeAppDomain (which dropped its direct way
// before, and holds the gate closed for the whole unload) or by another party: once the
// bridge calls under way have ended, the direct way is closed and the gate stays closed
// until the unload has ended (foreign_unload.h); later calls go through the proxy, which
// the run time answers for a domain that has gone.
int32_t DirectAgent::on_domain_unloading() noexcept {
    MonoDomain* domain = mono_domain_get();
    try {
        for (auto* e = static_cast<const Entered*>(t_entered); e; e = e->outer_)
            if (e->agent_->domain_ == domain) return 1;
        auto concerned = [domain] {
            for (const auto& a : agents())
                if (a->domain_ == domain && !a->closed_.load()) return true;
            return false;
        };
        {
            std::lock_guard<std::mutex> lock(g_agents_mutex);
            if (!concerned()) return 0;
        }
        // The calling thread's own call, if it is inside one (of another domain), is
        // not waited for.
        GateClosure closure(std::chrono::duration_cast<std::chrono::milliseconds>(kForeignUnloadDrain));
        if (!closure.drained()) return 2;
        {
            std::lock_guard<std::mutex> lock(g_agents_mutex);
            for (const auto& a : agents()) {
                if (a->domain_ != domain) continue;
                a->closed_.store(true, std::memory_order_release);
                a->agent_.reset();
            }
        }
        if (open_gate_when_unloaded(domain)) closure.keep_closed();
        return 0;
    } catch (...) {
        return 2;
    }
}

}  // namespace capstan::bridge
