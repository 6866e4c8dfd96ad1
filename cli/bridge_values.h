// Values as the domain agent exchanges them with a host, and as the CLI writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace capstan_cli::bridge {

// One value in the agent's host data format: 16 bytes, the value at offset 8.
struct HalyardValue {
    int32_t kind;
    int32_t reserved;  // 0
    union {
        int32_t i32;       // Int32, Boolean (0/1), Object (an agent object handle)
        double f64;        // Double
        const char* text;  // String: UTF-8, or null for a null string
    } u;
};
static_assert(sizeof(HalyardValue) == 16, "the format's value is 16 bytes");
static_assert(offsetof(HalyardValue, u) == 8, "the value sits at offset 8");

enum Kind : int32_t { kEmpty = 0, kInt32 = 1, kDouble = 2, kBoolean = 3, kString = 4, kObject = 5 };

// A value the CLI owns: texts copied, object handles as the agent issued them.
struct Value {
    int32_t kind = kEmpty;
    int32_t i32 = 0;  // Int32, Boolean, Object
    double f64 = 0;
    std::string text;
    bool null_text = false;  // a String whose text is null

    static Value Int(int32_t v) { Value x; x.kind = kInt32; x.i32 = v; return x; }
    static Value Object(int32_t handle) { Value x; x.kind = kObject; x.i32 = handle; return x; }
};

// Takes over a value the agent wrote: its text is copied and released (the agent
// allocates it for the host to free); other kinds are copied.
Value take(HalyardValue& written);

// The value in the format, pointing into `value` (which must outlive it).
HalyardValue to_halyard(const Value& value);

// How the CLI prints a value that is no object: 4, 2.5, true, the text; "null" for a
// null string; nothing for Empty.
std::string format(const Value& value);

// A call argument as written: KIND:VALUE (int:3, double:2.5, bool:true, string:TEXT,
// obj:$name), null, or $name; optionally TYPE= in front to name the parameter type
// (System.Int64=int:5, int&=int:0 for a by-reference parameter).
struct Argument {
    std::string type;  // goes to paramTypes
    Value value;
};

// Variables of a script: name -> value.
using Variables = std::map<std::string, Value>;

// Parses one argument; throws std::invalid_argument with a message for the user.
Argument parse_argument(const std::string& word, const Variables& variables);

}  // namespace capstan_cli::bridge
