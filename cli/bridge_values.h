// Values as the domain agent exchanges them with a host, and as the CLI writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "capstan_halyard.h"

namespace capstan_cli::bridge {

// One value in the agent's host data format.
using ::HalyardValue;

enum Kind : int32_t {
    kEmpty = HALYARD_EMPTY,
    kInt32 = HALYARD_INT32,
    kDouble = HALYARD_DOUBLE,
    kBoolean = HALYARD_BOOLEAN,
    kString = HALYARD_STRING,
    kObject = HALYARD_OBJECT,
    kInt64 = HALYARD_INT64,
    kArray = HALYARD_ARRAY
};

// A value the CLI owns: texts copied, object handles as the agent issued them.
struct Value {
    int32_t kind = kEmpty;
    int32_t i32 = 0;  // Int32, Boolean, Object
    int64_t i64 = 0;  // Int64
    double f64 = 0;
    std::string text;        // String; an Array as the CLI prints it
    bool null_text = false;  // a String whose text is null, an Array whose address is null

    static Value Int(int32_t v) { Value x; x.kind = kInt32; x.i32 = v; return x; }
    static Value Object(int32_t handle) { Value x; x.kind = kObject; x.i32 = handle; return x; }
};

// Takes over a value the agent wrote: its text is copied and released (the agent
// allocates it for the host to free); an array is copied as its printed form and left
// for the caller to give back (TrelFreeArray); other kinds are copied.
Value take(HalyardValue& written);

// The value in the format, pointing into `value` (which must outlive it).
HalyardValue to_halyard(const Value& value);

// How the CLI prints a value that is no object: 4, 2.5, true, the text; "null" for a
// null string; nothing for Empty.
std::string format(const Value& value);

// A call argument as written: KIND:VALUE (int:3, double:2.5, bool:true, string:TEXT,
// obj:$name), null, or $name; optionally TYPE= in front to name the parameter type
// (System.Int64=int:5, int&=int:0 for a by-reference parameter). Without TYPE= the
// argument names no type, and the agent chooses the overload by the arguments' kinds.
struct Argument {
    std::string type;  // goes to paramTypes; empty: none
    Value value;
};

// Variables of a script: name -> value.
using Variables = std::map<std::string, Value>;

// Parses one argument; throws std::invalid_argument with a message for the user.
Argument parse_argument(const std::string& word, const Variables& variables);

}  // namespace capstan_cli::bridge
