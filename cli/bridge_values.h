// Values as the domain agent exchanges them with a host, and as the CLI writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "capstan_halyard.h"

namespace capstan_cli {
class JsonWriter;
}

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
    std::string text;        // String
    bool null_text = false;  // a String whose text is null
    // Array: the header with its elements, either a block the agent wrote (given back
    // when the last copy goes) or the CLI's own; null for a null array. The elements
    // of an Object array are handles that belong to the array.
    std::shared_ptr<const HalyardArray> array;
    // An Int32 array that was a byte[], printed as hex.
    bool bytes = false;

    static Value Int(int32_t v) { Value x; x.kind = kInt32; x.i32 = v; return x; }
    static Value Object(int32_t handle) { Value x; x.kind = kObject; x.i32 = handle; return x; }
    static Value Text(std::string t) { Value x; x.kind = kString; x.text = std::move(t); return x; }
};

// Takes over a value the agent wrote, but for an Array: its text is copied and released
// (the agent allocates it for the host to free); an Array is left to the caller, which
// knows the domain to give it back to; other kinds are copied.
Value take(HalyardValue& written);

// The value in the format, pointing into `value` (which must outlive it).
HalyardValue to_halyard(const Value& value);

// How the CLI prints a value that is no object: 4, 2.5, NaN, Infinity, true, the text;
// "null" for a null string; an array as [1, 2, 3] (a byte[] as 01-FF); nothing for Empty.
std::string format(const Value& value);
// The value as JSON: numbers, true/false, texts, null (Empty too), arrays as arrays; a
// double that JSON cannot hold as "NaN", "Infinity" or "-Infinity"; an object as
// {"object": N} (the session turns objects it prints into their text first).
void write_json(JsonWriter& json, const Value& value);
// Int32, Double, ... as capstan_halyard.h names the kinds.
const char* kind_name(int32_t kind);

// A call argument as written: KIND:VALUE (int:3, long:-5000000000, double:2.5,
// bool:true, string:TEXT, obj:$name), an array KIND[]:ELEMENTS (int[]:1,2,3,
// string[]:a\,b,c, obj[]:$a,null; nothing after the colon is an empty array), null, or
// $name; optionally TYPE= in front to name the parameter type (System.Int64=long:5,
// int&=int:0 for a by-reference parameter). Without TYPE= the argument names no type,
// and the agent chooses the overload by the arguments' kinds.
struct Argument {
    std::string type;  // goes to paramTypes; empty: none
    Value value;
};

// Variables of a script: name -> value.
using Variables = std::map<std::string, Value>;

// Parses one argument; throws std::invalid_argument with a message for the user.
Argument parse_argument(const std::string& word, const Variables& variables);

// The elements of an array argument: separated by commas, "\," a comma and "\\" a
// backslash inside one; a comma at the end ends the last element ("a," is one element,
// "," one empty text); nothing at all is no element.
std::vector<std::string> array_elements(const std::string& text);

}  // namespace capstan_cli::bridge
