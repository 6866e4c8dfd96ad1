// How the bridge turns an agent's answer into a status code and a message in a host
// string.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "bridge/domain_agent.h"
#include "capstan.h"

namespace capstan::bridge {

// The error object's code as the status; its text, when it has one and errMsg is not
// null, goes to the host string that errMsg names. An error object that cannot be read
// gives kBridgeFailure, with a message saying so.
int32_t ExtractErrorMsg(TrelError trelErr, VelkStrHandle* errMsg) noexcept;

// Hands `text` to the host for the host string that errMsg names; nothing for a null
// errMsg. A failure here ends the delivery silently.
void deliver_message(dotnet::String text, VelkStrHandle* errMsg) noexcept;

// The bridge's own failure: its message to errMsg, kBridgeFailure as the status.
int32_t bridge_failure(VelkStrHandle* errMsg, const std::string& message) noexcept;
// The same for a fixed text: no C++ allocation on the way, so that it serves where
// memory has run out (a std::string made for the call could not be had there).
int32_t bridge_failure(VelkStrHandle* errMsg, const char* message) noexcept;

// "Class: message" for a caught failure.
std::string describe(std::exception_ptr failure);

// The managed exception behind a caught failure; one is made for a failure of the
// library's own (exhaustion, for instance). Null only when even that fails.
dotnet::Object managed_exception(std::exception_ptr failure) noexcept;

// The file the default agent is made from on this run time (its build for the run time
// in the resource directory).
std::string agent_file();

// Thrown by the agent choice when the default agent cannot be made; `cause` is the
// failure that prevented it.
struct AgentUnavailable : std::exception {
    explicit AgentUnavailable(std::exception_ptr cause);
    const char* what() const noexcept override { return message.c_str(); }
    std::exception_ptr cause;
    std::string message;
};

// The status of an agent call that threw `failure` (call_and_report's failure, out of
// its way).
int32_t report_call_failure(VelkStrHandle* errStrOut, std::exception_ptr failure) noexcept;

// Runs one agent call inside a handler that catches every failure: its answer, or the
// error object that TrelErrorFromException makes of the failure, reported through
// ExtractErrorMsg (or, for an error read in another domain, its copied code and text). When no error object can be had for a failure, kBridgeFailure with a
// message. Inline in each operation, so that a call's layers make one function.

template <class Call>
[[gnu::always_inline]] inline int32_t call_and_report(VelkStrHandle* errStrOut, Call&& agent_call) noexcept {
    AgentAnswer answer;
    try {
        answer = agent_call();
    } catch (...) {
        return report_call_failure(errStrOut, std::current_exception());
    }
    return answer.success() ? 0 : answer.report(errStrOut);
}

}  // namespace capstan::bridge
