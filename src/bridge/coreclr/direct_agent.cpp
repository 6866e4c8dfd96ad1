/*
 * Makes agents and turns their replies into answers. The default agent comes first: the managed
 * side fills its table of entry points, and one of those entries then creates the agent and yields
 * its handle. Further agents are made through an existing agent's table, each with a table of its
 * own. Texts that come back are copied and then freed through the agent that gave them, and a
 * handle is freed through its own agent's table.
 */
#include "bridge/coreclr/direct_agent.h"
#include "bridge/error_reporting.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/coreclr/hosting.h"
#include "platform/dotnet/exception.h"
#include "platform/dotnet/gc_handle.h"
#include "startup/initialisation.h"

namespace capstan::bridge {

using namespace capstan::dotnet;

namespace {

using AgentEntryPointsFn = int32_t (*)(const char16_t* path, int32_t length, void** table, int32_t capacity,
                                       int32_t* thrown);

// A UTF-16 copy of a UTF-8 path, as the run time reads the 8-bit text.
std::u16string utf16(const std::string& text) { return String::FromAnsi(text.c_str(), text.size()).ToUtf16(); }

// The length is a 32-bit byte count stored just before the first character: a count of 10 gives 5
// UTF-16 units. Zeros inside the text therefore survive. Null gives an empty string.
std::u16string text_of(const HalyardChar* text) {
    if (!text) return std::u16string();
    uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<const char*>(text) - sizeof bytes, sizeof bytes);
    return std::u16string(reinterpret_cast<const char16_t*>(text), bytes / sizeof(char16_t));
}

std::mutex g_default_mutex;
std::atomic<uint64_t> g_serials{0};

}  // namespace

__thread const DirectAgent::Entered* DirectAgent::Entered::innermost_ = nullptr;
std::atomic<DirectAgent*> DirectAgent::default_{nullptr};

// With the library at /a/b/halyard.dll this gives /a/b/net10.0/halyard.dll; a path without a slash
// gives ./net10.0/halyard.dll.
std::string dotnet_agent_path() {
    const std::string halyard(startup::gHalyardDLLPath, strnlen(startup::gHalyardDLLPath, startup::kHalyardPathSize));
    const size_t slash = halyard.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string(".") : halyard.substr(0, slash);
    return directory + "/net10.0/halyard.dll";
}

std::string agent_file() { return dotnet_agent_path(); }

DirectAgent& DirectAgent::MakeDefault() {
    std::lock_guard<std::mutex> lock(g_default_mutex);
    // Another thread may have finished the agent while this one waited for the lock, so the
    // pointer is read again.
    if (DirectAgent* made = default_.load(std::memory_order_acquire)) return *made;
    std::unique_ptr<DirectAgent> made(new DirectAgent());
    static const auto entry_points = coreclr::entry_as<AgentEntryPointsFn>("AgentEntryPoints");
    if (!entry_points) throw std::runtime_error("the library's managed side has no AgentEntryPoints");
    const std::u16string path = utf16(dotnet_agent_path());
    int32_t thrown = 0;
    const int32_t count = entry_points(path.data(), static_cast<int32_t>(path.size()), made->table_,
                                       HALYARD_ENTRY_SLOT_COUNT, &thrown);
    // A managed exception is raised before count is looked at.
    check(static_cast<ObjectRef>(thrown));
    // The callbacks' slots may be missing: such an agent refuses callbacks, the rest works.
    if (count < HALYARD_ENTRY_CREATE_DELEGATE)
        raise("System", "MissingMethodException", "the agent has too few entry points");
    HalyardChar* text = nullptr;
    const int32_t code = made->at<HalyardCreateAgentFn>(HALYARD_ENTRY_CREATE_AGENT)(&made->agent_, &text);
    // The agent's own words say why (its constructor's failure, for one).
    std::u16string said;
    // The text belongs to the agent, so it is freed even when copying it runs out of memory.
    try {
        said = text_of(text);
    } catch (...) {
        made->at<HalyardFreeTextFn>(HALYARD_ENTRY_FREE_TEXT)(text);
        throw;
    }
    if (text) made->at<HalyardFreeTextFn>(HALYARD_ENTRY_FREE_TEXT)(text);
    if (code != 0 || !made->agent_) {
        std::string why = "the default agent was not made (code " + std::to_string(code) + ")";
        if (!said.empty()) why += ": " + String::FromUtf16(said.data(), said.size()).ToUtf8();
        raise("System", "InvalidOperationException", why.c_str());
    }
    DirectAgent* kept = made.release();
    // The release store comes last, so a thread that loads the pointer with acquire sees the table
    // and handle complete.
    default_.store(kept, std::memory_order_release);
    return *kept;
}

std::unique_ptr<DirectAgent> DirectAgent::InContext(intptr_t context, AgentAnswer& failure) const {
    std::unique_ptr<DirectAgent> made(new DirectAgent());
    HalyardChar* text = nullptr;
    const int32_t code = at<HalyardCreateAgentInContextFn>(HALYARD_ENTRY_CREATE_AGENT_IN_CONTEXT)(
        context, made->table_, HALYARD_ENTRY_SLOT_COUNT, &made->agent_, &text);
    // Taken before either return, because this also frees the text.
    failure = answer(code, text);
    if (code != 0) return nullptr;
    if (!made->agent_) {
        failure = AgentAnswer::Unreadable("the agent of the new load context gave no handle");
        return nullptr;
    }
    return made;
}

// fetch_add gives the old count, so serials start at 1 and 0 is never an agent's number.
DirectAgent::DirectAgent() : serial_(g_serials.fetch_add(1, std::memory_order_relaxed) + 1) {}

DirectAgent::~DirectAgent() {
    // Either may be missing when the making failed part-way; then there is nothing to free or no
    // entry to free it with.
    if (agent_ && table_[HALYARD_ENTRY_FREE_HANDLE]) at<HalyardFreeHandleFn>(HALYARD_ENTRY_FREE_HANDLE)(agent_);
}

AgentAnswer DirectAgent::copied_answer(int32_t code, HalyardChar* text) const {
    std::u16string copied;
    try {
        copied = text_of(text);
    } catch (...) {
        at<HalyardFreeTextFn>(HALYARD_ENTRY_FREE_TEXT)(text);
        throw;
    }
    if (text) at<HalyardFreeTextFn>(HALYARD_ENTRY_FREE_TEXT)(text);
    // A text with code 0 is still the agent's message to the host.
    return AgentAnswer::Copied(code, text != nullptr, std::move(copied));
}

bool DirectAgent::entered_on_this_thread() const {
    // Walks outwards from the innermost call: if agent A's call led to one of agent B, both are
    // found.
    for (const Entered* e = Entered::innermost_; e; e = e->outer_)
        if (e->agent_ == this) return true;
    return false;
}

DomainAgent DirectAgent::object() const {
    return DomainAgent(GcHandle::TargetOf(static_cast<GcHandleValue>(agent_)).get(), const_cast<DirectAgent*>(this));
}

}  // namespace capstan::bridge
