/*
 * Builds the table of managed entry points that the rest of the CoreCLR side calls through, and
 * turns errors reported by managed code into C++ exceptions. start_api checks the run-time choice,
 * starts the run time, resolves every entry by name and only then publishes the table in g_api. A
 * failure at any of these steps is reported and thrown, and g_api stays null, so a later call
 * tries again.
 */
#include "platform/coreclr/api.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/coreclr/hosting.h"
#include "platform/dotnet/exception.h"
#include "platform/runtime_choice.h"

namespace capstan::coreclr {
namespace {

// F is deduced from the table's field, so the address is cast to whatever signature that field
// declares. Nothing checks that signature against the managed method; the two must be kept in step
// by hand.
template <typename F>
bool bind(F& into, const char* name, std::string& error) {
    into = reinterpret_cast<F>(entry(name, error));
    return into != nullptr;
}

// The && chain stops at the first name that cannot be bound, leaving later fields null and error
// as that lookup left it. A new field in Api needs its own bind here, or it stays null in a table
// that counts as complete.
bool resolve(Api& a, std::string& error) {
    return bind(a.frame_mark, "FrameMark", error) && bind(a.frame_pop, "FramePop", error) &&
           bind(a.frame_bind, "FrameBind", error) &&
           bind(a.keep, "Keep", error) && bind(a.target, "Target", error) && bind(a.free, "Free", error) &&
           bind(a.string_from_utf8, "StringFromUtf8", error) &&
           bind(a.string_from_utf16, "StringFromUtf16", error) && bind(a.string_length, "StringLength", error) &&
           bind(a.string_copy, "StringCopy", error) && bind(a.string_compare, "StringCompare", error) &&
           bind(a.bytes_copy, "BytesCopy", error) && bind(a.exception_message, "ExceptionMessage", error) &&
           bind(a.new_exception, "NewException", error) && bind(a.assembly_key, "AssemblyKey", error) &&
           bind(a.set_assembly_resolver, "SetAssemblyResolver", error) && bind(a.ref, "Ref", error) &&
           bind(a.integer, "Int", error) && bind(a.parts, "Parts", error);
}

// The reason goes to standard error once (runtime_choice.h): a host that keeps calling
// sees it once.
[[noreturn]] void fail(const std::string& reason) {
    capstan_report_start_failure(reason.c_str());
    throw std::runtime_error(reason);
}

}  // namespace

// Null until a complete table exists; the release store in start_api pairs with acquire loads, so
// a thread that sees the pointer also sees the filled fields.
std::atomic<const Api*> g_api{nullptr};

const Api& start_api() {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    // Checked again under the lock: a thread that waited while another finished the start takes
    // that table instead of starting a second time.
    if (const Api* a = g_api.load(std::memory_order_acquire)) return *a;
    if (const char* why = capstan_runtime_choice_error()) fail(why);
    std::string error;
    if (!start(error)) fail(error);
    // Filled privately and published only when whole, so no other thread can call through a
    // half-bound table; a failed one can therefore be deleted at once.
    Api* a = new Api{};
    if (!resolve(*a, error)) {
        delete a;
        fail(error);
    }
    g_api.store(a, std::memory_order_release);  // never freed: threads may call until exit
    return *a;
}

// Never returns. A negative value carries no exception handle and becomes bad_alloc; any other is
// taken as the handle of the managed exception. So -1 throws std::bad_alloc, while 7 throws a
// ManagedException holding handle 7. Zero is not treated as success, so callers must test for that
// first.
void rethrow(int thrown) {
    if (thrown < 0) throw std::bad_alloc();
    throw dotnet::ManagedException(dotnet::Handle(static_cast<dotnet::ObjectRef>(thrown)));
}

}  // namespace capstan::coreclr
