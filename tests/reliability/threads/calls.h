// The calls the thread and unload workers make, each reduced to a text that says
// everything it returned: statuses, messages, record contents and agent values. Two
// runs of the same call agree exactly when their texts do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capstan.h"
#include "capstan_halyard.h"

namespace relcalls {

// Export calls made on this thread so far.
int64_t& export_calls();

// ---- The catalogue -------------------------------------------------------------------
VelkAssemblyInfo by_name(const char* name);
VelkAssemblyInfo by_path(const std::string& path);  // the record points into a kept copy

std::string namespaces(VelkAssemblyInfo info);
std::string class_info(VelkAssemblyInfo info, const char* className);
std::string methods(VelkAssemblyInfo info, const char* className, bool methods);
std::string props(VelkAssemblyInfo info, const char* className);
std::string strong_name(VelkAssemblyInfo info);

// ---- The bridge ------------------------------------------------------------------------
// The agent's value.
using Value = HalyardValue;
Value I32(int32_t v);
Value Str(const char* text);
Value Dbl(double v);
Value Bool(bool v);
Value Empty();

// "int:5", "string:text", "double:0.5", "bool:true", "empty", "object"; a text result
// is released.
std::string take(Value& v);

// Outcome of one call: its status, and the message delivered (if any).
std::string failure(int32_t status, bool delivered, const std::string& message);

// The fixture assembly every bridge call names.
const unsigned char* target_assembly();

// Calls through the agent the calling thread's top-level domain chooses. Each returns
// the result as text, or the failure. `object` 0 makes a static call. The class is
// the fixture's unless `assembly` names another.
std::string call(int32_t object, const char* klass, const char* method,
                 std::vector<const char*> types = {}, std::vector<Value> args = {},
                 const char* assembly = nullptr);
// A new object's handle (0 on failure, with the failure in *why).
int32_t make(const char* klass, std::vector<Value> args, std::string* why, const char* assembly = nullptr);
std::string field(int32_t object, const char* name, Value* set = nullptr);
std::string property(int32_t object, const char* name);
std::string is_a(int32_t object, const char* type);
std::string close(int32_t domain, int32_t object);

// Where a case's bridge calls go: the default agent, a domain all threads share, or
// one the calling thread made for itself.
enum Where { kDefault, kShared, kOwn, kNowhere };

// One kind of call of the thread run. run() is given the id of the domain to use as
// the top-level one (0 for the default agent) and a number to vary its arguments by.
struct Case {
    std::string name;
    Where where;
    std::string (*run)(int32_t domain, int k);
};
const std::vector<Case>& cases();

}  // namespace relcalls
