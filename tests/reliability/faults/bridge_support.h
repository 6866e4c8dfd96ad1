// Bridge calls under faults: what a call delivered to its host string, judged against
// the same call without faults.
#pragma once

#include <functional>
#include <string>

#include "capstan.h"
#include "faults.h"
#include "test_host.h"

namespace bridgefaults {

// The status and what reached the host string: a failed delivery loses the message,
// never the status, and never leaves part of a text.
inline faults::Outcome call(faults::Window& w, const std::function<int32_t(VelkStrHandle*)>& op) {
    faults::Outcome o;
    testhost::HostString err;
    err.set("earlier");
    size_t before = testhost::deliveries().size();
    o.status = w([&] { return op(err.out()); });
    auto sent = testhost::deliveries();
    if (sent.size() == before) {
        o.result = "no message";
        if (err.text() != "earlier") o.broken = "the host string changed without a delivery";
    } else if (sent.size() == before + 1) {
        o.result = "message: " + sent.back().text;
        if (err.text() != sent.back().text) o.broken = "the host string is not the delivered text";
    } else {
        o.broken = std::to_string(sent.size() - before) + " deliveries for one call";
    }
    testhost::clear_deliveries();
    return o;
}

// A failure injected on the path of the message: the status stays the call's, and the
// message either arrives whole or not at all. The library's C++ allocations may also
// fail inside the call itself, which then ends as the library's own failure (-1) or as
// the agent's error made from the OutOfMemoryException (Halyard's code 14; any code the
// agent gives for it), with whatever message that failure has.
constexpr int32_t kOutOfMemory = 14;
inline std::string whole_or_none(const faults::Outcome& got, const faults::Outcome& complete, faults::Site site) {
    // The library's own messages are never empty: an empty one is a message whose
    // making failed, and it must not replace what the host string held.
    if (got.status == -1 && got.result == "message: ") return "the library's failure delivered an empty message";
    if (got.status != complete.status || site == faults::Site::Cxx) return "";  // the status was judged
    return got.result == complete.result || got.result == "no message"
               ? ""
               : "with the call's status, the message " + got.result + " instead of " + complete.result;
}

// A case whose only resource on the error path is the message's BSTR (and the C++
// allocations around it).
inline faults::Case message_case(std::string export_name, std::string scenario,
                                 std::function<int32_t(VelkStrHandle*)> op,
                                 int32_t out_of_memory = kOutOfMemory) {
    using faults::kCompleteStatus;
    return {std::move(export_name), std::move(scenario),
            [op](faults::Window& w) { return call(w, op); },
            {},
            {kCompleteStatus},
            {kCompleteStatus, -1, out_of_memory},
            whole_or_none};
}

}  // namespace bridgefaults
