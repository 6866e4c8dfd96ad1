/*
 * Keeps one failure text per thread, with a flag that tells a reason without text from no reason
 * at all. A catalogue call clears both at its start, code deeper down records or wraps a reason
 * where it catches a failure, and Settle closes the call by dropping the text or supplying a
 * fallback. No exception leaves these functions, so catch blocks and noexcept code can call them.
 */
#include "catalogue/failure_reason.h"

#include <new>

#include "platform/dotnet/exception.h"
#include "platform/dotnet/failure_text.h"
#include "platform/heap.h"

namespace capstan::catalogue::reason {

namespace {

thread_local std::string t_reason;
thread_local bool t_has = false;

}  // namespace

void Clear() noexcept {
    t_reason.clear();
    t_has = false;
}

void Set(const std::string& text) noexcept {
    try {
        t_reason = text;
        t_has = true;
    } catch (...) {
        t_reason.clear();
        t_has = true;  // a reason was met; memory ran short describing it
    }
}

void SetJoined(const char* before, const char* name, const char* after) noexcept {
    try {
        Set(std::string(before ? before : "") + (name ? name : "") + (after ? after : ""));
    } catch (...) {
        Set("");
    }
}

void Wrap(const std::string& context) noexcept {
    try {
        // An empty reason would leave a dangling ": ", so the context then stands alone.
        t_reason = t_has && !t_reason.empty() ? context + ": " + t_reason : context;
        t_has = true;
    } catch (...) {
    }
}

bool Has() noexcept { return t_has; }

int32_t Settle(int32_t status, const char* fallback) noexcept {
    if (status == 0) {
        Clear();
    } else if (!t_has) {
        Set(fallback);
    }
    return status;
}

const std::string& Text() noexcept { return t_reason; }

std::string Describe(const dotnet::ManagedException& e) noexcept {
    try {
        return dotnet::DescribeFailure(e);
    } catch (...) {
        try {
            return e.what();
        } catch (...) {
            return "";
        }
    }
}

std::string DescribeCurrent() noexcept {
    // Rethrows to sort the exception by type, so one has to be in flight: with none, the bare
    // throw ends the process.
    try {
        throw;
    } catch (const dotnet::ManagedException& e) {
        return Describe(e);
    } catch (const heap::Exhausted&) {
        return "the native heap was exhausted";
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (...) {
        return "";
    }
}

void SetCurrent(const char* context) noexcept {
    try {
        std::string why = DescribeCurrent();
        Set(why.empty() ? std::string(context) : std::string(context) + ": " + why);
    } catch (...) {
        Set("");
    }
}

void WrapCurrent(const char* before, const char* name, const char* after) noexcept {
    try {
        // The failure in flight is taken only when no inner level recorded a reason, so nested
        // wraps keep the first cause at the end.
        if (!t_has) Set(DescribeCurrent());
        Wrap(std::string(before ? before : "") + (name ? name : "") + (after ? after : ""));
    } catch (...) {
    }
}

}  // namespace capstan::catalogue::reason
