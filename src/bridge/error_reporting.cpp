/*
 * Turns what went wrong in an agent call into an int32_t status and, where there is text, a
 * message in the host's string. Failures travel as std::exception_ptr: describe makes words of
 * one, managed_exception makes an object that TrelErrorFromException can take. Agent answers
 * report themselves, either from copied words or through ExtractErrorMsg. Message text for the
 * host goes through deliver_message, whose failure never changes the status returned.
 */
#include "bridge/error_reporting.h"

#include <new>

#include "host/host_functions.h"
#include "platform/dotnet/exception.h"
#include "platform/dotnet/marshal.h"
#include "startup/initialisation.h"

namespace capstan::bridge {

using namespace capstan::dotnet;

namespace {

// The host's string record holds 8-bit text; these are passed as the host expects.
constexpr int32_t kDeliveryZero = 0;
constexpr int16_t kDeliveryFortyEight = 48;

Object new_exception(const char* name_space, const char* name, const char* message) noexcept {
    try {
        return NewException(name_space, name, message);
    } catch (...) {
        return Object();
    }
}

}  // namespace

// Composing the text may itself throw when memory is short; the message then stays empty while
// `cause` is kept, so the failure can still be passed on.
AgentUnavailable::AgentUnavailable(std::exception_ptr why) : cause(why) {
    try {
        message = std::string("the default domain agent could not be made from ") +
                  agent_file() + ": " + describe(why);
    } catch (...) {
    }
}

// Rethrowing is the way to learn the type, so `failure` must not be null. The handlers run from
// derived to base: std::exception placed first would take the others. Building the string can
// throw, which is why noexcept callers wrap this call.
std::string describe(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ManagedException& e) {
        return std::string(e.what()) + ": " + e.message();
    } catch (const AgentUnavailable& e) {
        return e.what();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown failure";
    }
}

Object managed_exception(std::exception_ptr failure) noexcept {
    try {
        std::rethrow_exception(failure);
    } catch (const ManagedException& e) {
        return Object(e.object());
    } catch (const AgentUnavailable& e) {
        // Unwraps to the failure underneath, so the error object is made from the original managed
        // exception, if there was one, and not from the wrapper.
        return managed_exception(e.cause);
    } catch (const std::bad_alloc& e) {
        return new_exception("System", "OutOfMemoryException", e.what());
    } catch (const std::exception& e) {
        return new_exception("System", "Exception", e.what());
    } catch (...) {
        return Object(new_exception("System", "Exception", "an unknown failure"));
    }
}

// A null text leaves the host string as it was.
void deliver_message(String text, VelkStrHandle* errMsg) noexcept {
    if (!errMsg || text.is_null()) return;
    try {
        Bstr bstr(text);
        host::BSTRToVelkStr(reinterpret_cast<const uint16_t*>(bstr.get()), kDeliveryZero,
                            kDeliveryFortyEight, errMsg, kDeliveryZero);
    } catch (...) {
    }
}

int32_t report_call_failure(VelkStrHandle* errStrOut, std::exception_ptr failure) noexcept {
    AgentAnswer answer;
    try {
        answer = TrelError::TrelErrorFromException(managed_exception(failure));
    } catch (...) {
        std::string what;
        try {
            // Two failures are named here: `failure` from the agent call, and the current
            // exception, raised while making an error object of it. If composing this fails,
            // `what` stays empty and only the status is returned.
            what = "the call failed (" + describe(failure) + ") and the domain agent made no error object of it: " +
                   describe(std::current_exception());
        } catch (...) {
        }
        return bridge_failure(errStrOut, what);
    }
    return answer.success() ? 0 : answer.report(errStrOut);
}

int32_t bridge_failure(VelkStrHandle* errMsg, const std::string& message) noexcept {
    // Every message of the library's own says something: an empty one is a message that
    // could not be composed (memory ran out), and must not wipe what the host string held.
    if (errMsg && !message.empty()) {
        try {
            deliver_message(String::FromAnsi(message.c_str(), message.size()), errMsg);
        } catch (...) {
        }
    }
    return kBridgeFailure;
}

int32_t bridge_failure(VelkStrHandle* errMsg, const char* message) noexcept {
    if (errMsg && message) {
        try {
            deliver_message(String::FromAnsi(message), errMsg);
        } catch (...) {
        }
    }
    return kBridgeFailure;
}

// Words are allocated only when there is something to hold: Copied(5, false, u"") keeps just the
// code, while Copied(5, true, u"") keeps an empty text that report still passes on.
AgentAnswer AgentAnswer::Copied(int32_t code, bool has_text, std::u16string text) {
    AgentAnswer a;
    a.kind_ = Kind::Copied;
    a.code_ = code;
    a.has_text_ = has_text;
    if (has_text || !text.empty()) {
        a.words_.reset(new Words());
        a.words_->text = std::move(text);
    }
    return a;
}

AgentAnswer AgentAnswer::Unreadable(std::string why) noexcept {
    AgentAnswer a;
    a.kind_ = Kind::Unreadable;
    if (!why.empty()) {
        // The nothrow form keeps this noexcept function from ending the process when memory is
        // out; report then finds no words and gives the status alone.
        a.words_.reset(new (std::nothrow) Words());
        if (a.words_) a.words_->why = std::move(why);
    }
    return a;
}

int32_t AgentAnswer::report(VelkStrHandle* errMsg) const noexcept {
    switch (kind_) {
        case Kind::Copied:
            if (has_text_ && errMsg && words_) {
                try {
                    deliver_message(String::FromUtf16(words_->text.data(), words_->text.size()), errMsg);
                } catch (...) {
                }
            }
            return code_;
        case Kind::Unreadable:
            // No words: a message that could not be kept, which must not wipe the host's.
            return words_ ? bridge_failure(errMsg, words_->why) : bridge_failure(errMsg, std::string());
        case Kind::None:
            break;
    }
    // Kind::None covers both a success and an error object of this domain; a null error_ tells
    // them apart.
    return error_.is_null() ? 0 : ExtractErrorMsg(error_, errMsg);
}

int32_t ExtractErrorMsg(TrelError trelErr, VelkStrHandle* errMsg) noexcept {
    int32_t code = 0;
    String text;
    try {
        // Both are read every time, the code first.
        code = trelErr.GetErrorCode();
        text = trelErr.GetErrorString();
    } catch (...) {
        std::string what;
        try {
            what = "the domain agent's error could not be read: " + describe(std::current_exception());
        } catch (...) {
        }
        // A code already read is dropped if the text then throws: code 7 followed by a failing
        // GetErrorString returns kBridgeFailure, not 7.
        return bridge_failure(errMsg, what);
    }
    deliver_message(text, errMsg);
    return code;
}

}  // namespace capstan::bridge
