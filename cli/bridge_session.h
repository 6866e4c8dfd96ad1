// The CLI's side of the object bridge: one session of calls on the domain agent, in
// the library's own domain or in a domain made for the session.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bridge_values.h"
#include "command.h"
#include "host_string.h"
#include "json.h"

namespace capstan_cli::bridge {

// Whose member: an object the agent holds, or a class named by assembly and name.
struct Target {
    int32_t object = 0;
    std::string assembly, klass;
    static Target Instance(int32_t object) { return {object, {}, {}}; }
    static Target Static(std::string assembly, std::string klass) {
        return {0, std::move(assembly), std::move(klass)};
    }
};

struct CallResult {
    Value value;                                    // the return value (Empty for void)
    std::vector<std::pair<size_t, Value>> by_reference;  // 1-based position, value after the call
};

// The options every bridge command takes: --domain, --name, --app.
std::vector<std::string> session_options();
constexpr const char* kSessionUsage = "[--domain DIR [--name NAME] [--app NAME]]";

class Session {
public:
    // With --domain DIR: a domain made by TrelCreateAppDomain for the panel directory DIR
    // (friendly name NAME, configuration APP.config), reported as the host's top-level
    // domain, so that every call goes to its agent.
    Session(const Library& library, const Args& args);
    // A session on a domain another session made (0: the library's own), as a host
    // function uses on whatever thread it runs: it frees nothing.
    Session(const Library& library, int32_t domain);
    // Frees the domain if finish() did not.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    int32_t domain() const { return domain_; }

    // Each throws Failure with the agent's message when the agent reports an error.
    Value create(const std::string& assembly, const std::string& klass, const std::vector<Argument>& args);
    CallResult invoke(const Target& target, const std::string& method, const std::vector<Argument>& args);
    Value get_property(const Target& target, const std::string& name);
    void set_property(const Target& target, const std::string& name, const Argument& value);
    Value get_field(const Target& target, const std::string& name);
    void set_field(const Target& target, const std::string& name, const Argument& value);
    bool is_instance_of(int32_t object, const std::string& assembly, const std::string& type);
    void close(int32_t object);

    // A delegate of `type` (found in `assembly`) calling fn with context, as an object;
    // closing it revokes the delegate.
    Value create_delegate(const std::string& assembly, const std::string& type, TrelCallbackFn fn, void* context);
    // fn as a handler of the target's public event; the cookie that removes it.
    int32_t add_handler(const Target& target, const std::string& event, TrelCallbackFn fn, void* context);
    // Waits for calls of the handler under way on other threads.
    void remove_handler(int32_t cookie);

    // What a value shows as: an object as its ToString() text, or, when it is a
    // one-dimensional array, as an Array of its elements (a byte[] flagged for hex);
    // anything else as it is.
    Value shown(const Value& value);
    // What to print for a value: format() of what it shows as.
    std::string text_of(const Value& value) { return format(shown(value)); }

    // A new handle of a .NET array made from an Array value (int[], long[], double[],
    // bool[], string[] or object[] by its element kind), for the caller to close.
    int32_t array_object(const Value& array);

    // Frees the session's domain; reports a failure.
    void finish();

private:
    [[noreturn]] void fail(int32_t status, const std::string& what, const std::string& more = "");
    void check(int32_t status, const std::string& what);
    // Releases what the agent left in output values the CLI does not keep.
    void discard(HalyardValue& written);
    // The candidates for a call that matched no overload: of the class named, or of
    // the object's class (asked of the agent). Empty when that cannot be found out.
    std::string candidates(const Target& target, const std::string& method, size_t arity);
    // take(), keeping an array the agent wrote until the last copy of the value goes,
    // then giving it back.
    Value take_written(HalyardValue& written);
    // The elements of the one-dimensional array behind `object`, whose type is named
    // `type_name` (System.Byte[]); Empty when they cannot be had.
    Value elements_of(int32_t object, const std::string& type_name);

    const Library& library_;
    int32_t domain_ = 0;
    bool owns_domain_ = true;
    HostString message_;
};

// Prints a result value (nothing for Empty, or with `has_result` false) and the values
// of by-reference arguments ("argument N: TEXT"), then closes every object among them.
// With `json`, in which the caller has opened an object and written its own keys, it
// adds "kind" and "result" (with a result), then "byReference" (a list of "argument",
// "kind" and "value"), closes the object and prints it as one line.
void show(Session& session, CallResult result, JsonWriter* json = nullptr, bool has_result = true);

}  // namespace capstan_cli::bridge
