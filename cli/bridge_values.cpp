/*
 * Turns command-line words into values for the agent, and values the agent wrote into text or
 * JSON. parse_argument splits an optional type off a word and passes the rest to a scalar parser,
 * a variable lookup or array_argument; to_halyard then lends the resulting Value out in the
 * agent's format without copying texts or arrays. In the other direction, take moves a written
 * value into a Value, and format or write_json renders it. No state is kept between calls.
 * Malformed user input is reported as std::invalid_argument.
 */
#include "bridge_values.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "json.h"

namespace capstan_cli::bridge {
namespace {

// A decimal integer with an optional sign, '+' as well as '-'.
template <class Int>
Int parse_integer(const std::string& text, const char* what, const char* wider) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // from_chars takes no '+': skip one when a digit follows.
    if (text.size() > 1 && text[0] == '+' && std::isdigit(static_cast<unsigned char>(text[1]))) ++begin;
    Int v = 0;
    // from_chars reads no leading blanks and ignores the locale. It leaves stop at the first
    // character it did not use, which the checks below need to tell a number that is too large
    // from a word that is no number.
    auto [stop, error] = std::from_chars(begin, end, v);
    // On overflow stop is past the last digit, so 99999999999 as a 32-bit integer "does not fit",
    // while 99999999999x falls through to the next check and "is no" integer.
    if (error == std::errc::result_out_of_range && stop == end)
        throw std::invalid_argument("'" + text + "' does not fit a " + what + wider);
    // Leftover characters count as an error, so 5x is refused although from_chars reads the 5. So
    // is +-5: its plus was not skipped, as no digit follows it.
    if (error != std::errc() || stop != end || text.empty())
        throw std::invalid_argument("'" + text + "' is no " + what);
    return v;
}

int32_t parse_int(const std::string& text) {
    return parse_integer<int32_t>(text, "32-bit integer", " (long:N takes a 64-bit one)");
}
int64_t parse_long(const std::string& text) { return parse_integer<int64_t>(text, "64-bit integer", ""); }

// A decimal or hexadecimal number, NaN or Infinity (in any case, also inf and nan); one
// too large for a double, or so small that it would become 0, does not fit.
double parse_double(const std::string& text) {
    // strtod would skip leading blanks, and for an empty text it would stop at the end as if all
    // had been read, so both are refused before the call.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        throw std::invalid_argument("'" + text + "' is no number");
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success; a stale ERANGE would
    // make a good value look out of range.
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) throw std::invalid_argument("'" + text + "' is no number");
    // ERANGE alone is not enough, since it may also come with a tiny but nonzero result, which is
    // kept. 1e400 becomes infinite and 1e-400 becomes 0, and both are refused; a typed inf sets no
    // ERANGE and passes.
    if (errno == ERANGE && (std::isinf(v) || v == 0))
        throw std::invalid_argument("'" + text + "' does not fit a double");
    return v;
}

bool parse_bool(const std::string& text) {
    if (text != "true" && text != "false") throw std::invalid_argument("'" + text + "' is neither true nor false");
    return text == "true";
}

// The word includes its leading '$', which callers check first; substr would throw out_of_range
// for an empty word. The result refers into the map, so it is valid while that entry stays.
const Value& variable(const std::string& word, const Variables& variables) {
    auto it = variables.find(word.substr(1));
    if (word.size() < 2 || it == variables.end())
        throw std::invalid_argument("no variable " + word);
    return it->second;
}

// As .NET writes the values that are no numbers; the others as short as reads back.
std::string format_double(double d) {
    // NaN and the infinities are handled before to_chars, which would write them as nan and inf.
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, d);
    return error == std::errc() ? std::string(buffer, end) : std::to_string(d);
}

// As BitConverter.ToString writes bytes: 01-00-FF.
std::string format_bytes(const HalyardArray& a) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (int32_t i = 0; i < a.count; ++i) {
        if (i > 0) out += '-';
        // Each byte sits in its own 32-bit element. The mask keeps both table indexes within 0 to
        // 15 whatever the upper bits hold: 171 gives 10 and 11, printed as AB.
        unsigned b = static_cast<unsigned>(a.u.i32[i]) & 0xff;
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// [1, 2, 3]; texts as they are, a null one as null; objects as <object N>.
std::string format_array(const HalyardArray& a) {
    std::string out = "[";
    for (int32_t i = 0; i < a.count; ++i) {
        if (i > 0) out += ", ";
        switch (a.elementKind) {
            case kInt32: out += std::to_string(a.u.i32[i]); break;
            case kInt64: out += std::to_string(a.u.i64[i]); break;
            case kDouble: out += format_double(a.u.f64[i]); break;
            case kBoolean: out += a.u.i32[i] ? "true" : "false"; break;
            case kString: out += a.u.text[i] ? a.u.text[i] : "null"; break;
            case kObject: out += a.u.i32[i] ? "<object " + std::to_string(a.u.i32[i]) + ">" : "null"; break;
            default: out += "?"; break;
        }
    }
    return out + "]";
}

void json_double(JsonWriter& json, double d) {
    if (std::isfinite(d))
        json.number(d);
    else
        json.value(format_double(d));
}

void json_object(JsonWriter& json, int32_t handle) {
    // Handle 0 stands for a null reference, while handle 7 becomes {"object": 7}.
    if (!handle) {
        json.null();
        return;
    }
    json.begin_object().key("object").value(handle).end_object();
}

// An array the CLI makes from an argument: the header and the storage it points into.
struct OwnedArray {
    // The header points into one of the vectors below, and text_pointers into texts. A plain copy
    // would still point into the original's storage, so the struct is held through a shared_ptr
    // and shared, not copied.
    HalyardArray header{};
    std::vector<int32_t> i32;
    std::vector<int64_t> i64;
    std::vector<double> f64;
    std::vector<std::string> texts;
    std::vector<const char*> text_pointers;
};

Value array_argument(const std::string& kind, const std::string& text, const Variables& variables) {
    // Checked before any element is parsed, because an array with no elements would otherwise let
    // an unknown kind through.
    if (kind != "int" && kind != "long" && kind != "double" && kind != "bool" && kind != "string" && kind != "obj")
        throw std::invalid_argument("unknown kind '" + kind + "[]' (int, long, double, bool, string, obj)");
    auto owned = std::make_shared<OwnedArray>();
    std::vector<std::string> elements = array_elements(text);
    // The header counts in int32_t, so this guards the narrowing cast below.
    if (elements.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw std::invalid_argument("too many elements");
    const void* items = nullptr;
    int32_t element_kind = kEmpty;
    // Adds the zero-based position to an element's error: int[]:1,x reports element 1.
    auto at = [&](size_t i, const std::invalid_argument& e) {
        return std::invalid_argument("element " + std::to_string(i) + " of " + kind + "[]: " + e.what());
    };
    for (size_t i = 0; i < elements.size(); ++i) {
        const std::string& e = elements[i];
        try {
            if (kind == "int") {
                owned->i32.push_back(parse_int(e));
            } else if (kind == "long") {
                owned->i64.push_back(parse_long(e));
            } else if (kind == "double") {
                owned->f64.push_back(parse_double(e));
            } else if (kind == "bool") {
                owned->i32.push_back(parse_bool(e));
            } else if (kind == "string") {
                owned->texts.push_back(e);
            } else if (kind == "obj") {
                if (e == "null") {
                    owned->i32.push_back(0);
                    continue;
                }
                // Elements of obj[] are written without the obj: prefix, as in obj[]:$a,null.
                if (e.empty() || e[0] != '$') throw std::invalid_argument("write $name or null");
                const Value& v = variable(e, variables);
                if (v.kind != kObject) throw std::invalid_argument(e + " holds no object");
                // The handle number is copied and no new handle is made, so the object must still
                // be open when the array is used.
                owned->i32.push_back(v.i32);
            }
        } catch (const std::invalid_argument& error) {
            throw at(i, error);
        }
    }
    // Pointers are taken after the loop has ended, since a push_back may move a vector's storage
    // and leave an earlier pointer dangling.
    if (kind == "int" || kind == "bool" || kind == "obj") {
        element_kind = kind == "int" ? kInt32 : kind == "bool" ? kBoolean : kObject;
        items = owned->i32.data();
    } else if (kind == "long") {
        element_kind = kInt64;
        items = owned->i64.data();
    } else if (kind == "double") {
        element_kind = kDouble;
        items = owned->f64.data();
    } else if (kind == "string") {
        element_kind = kString;
        // Each pointer leads into a string held in texts, so texts must not change from here on.
        for (const std::string& t : owned->texts) owned->text_pointers.push_back(t.c_str());
        items = owned->text_pointers.data();
    }
    owned->header.elementKind = element_kind;
    owned->header.count = static_cast<int32_t>(elements.size());
    // An empty array gets a plain null pointer, as data() of an empty vector may or may not be
    // null.
    owned->header.u.items = elements.empty() ? nullptr : items;
    Value v;
    v.kind = kArray;
    // Points at the header but shares ownership of the whole OwnedArray, so the elements live as
    // long as any copy of the Value.
    v.array = std::shared_ptr<const HalyardArray>(owned, &owned->header);
    return v;
}

// Where TYPE= ends: the first '=' outside brackets (an assembly-qualified generic
// argument holds "Version=..."), before any ':' outside them; npos for none.
size_t type_end(const std::string& word) {
    // Tracks bracket nesting, so that an '=' within a generic argument is passed over.
    // System.Int64=long:5 gives 12, whereas string:a=b meets its ':' first and has no type.
    int depth = 0;
    for (size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (c == '[') {
            ++depth;
        } else if (c == ']') {
            --depth;
        } else if (depth == 0 && c == ':') {
            return std::string::npos;
        } else if (depth == 0 && c == '=') {
            // An '=' at the very start would name an empty type, so it counts as no type.
            return i > 0 ? i : std::string::npos;
        }
    }
    return std::string::npos;
}

}  // namespace

std::vector<std::string> array_elements(const std::string& text) {
    std::vector<std::string> out;
    std::string element;
    bool ended = false;  // the last character was a separating comma
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Cleared for every character, so that an escaped comma at the end, as in a\, still
        // belongs to an element, which the last step then adds.
        ended = false;
        if (c == '\\') {
            if (i + 1 == text.size() || (text[i + 1] != ',' && text[i + 1] != '\\'))
                throw std::invalid_argument("in an array, write \\, for a comma and \\\\ for a backslash");
            // Steps over the backslash and takes the next character literally, so the loop does
            // not see that comma as a separator.
            element += text[++i];
        } else if (c == ',') {
            out.push_back(element);
            element.clear();
            ended = true;
        } else {
            element += c;
        }
    }
    // Adds the element still being built, unless a comma has just closed it: a,,b gives a, an
    // empty text and b, while a,, gives a and one empty text.
    if (!text.empty() && !ended) out.push_back(element);
    return out;
}

Value take(HalyardValue& written) {
    Value v;
    switch (written.kind) {
        case kInt32:
        case kBoolean:
        case kObject:
            v.kind = written.kind;
            v.i32 = written.u.i32;
            break;
        case kDouble:
            v.kind = kDouble;
            v.f64 = written.u.f64;
            break;
        case kInt64:
            v.kind = kInt64;
            v.i64 = written.u.i64;
            break;
        case kArray:
            // The array pointer in the result stays null until the caller fills it in; until then
            // the value prints as a null array.
            v.kind = kArray;  // the block stays with the caller
            break;
        case kString:
            v.kind = kString;
            if (written.u.text) {
                v.text = written.u.text;
                // Freed after the copy is made, and the pointer is then cleared so that the
                // written value no longer refers to freed memory.
                std::free(const_cast<char*>(written.u.text));
                written.u.text = nullptr;
            } else {
                // Keeps a null string apart from an empty one, so that to_halyard can pass null on
                // again.
                v.null_text = true;
            }
            break;
        default:
            break;  // Empty, or a kind this CLI does not know
    }
    return v;
}

HalyardValue to_halyard(const Value& value) {
    HalyardValue h{};
    h.kind = value.kind;
    switch (value.kind) {
        case kDouble: h.u.f64 = value.f64; break;
        case kInt64: h.u.i64 = value.i64; break;
        case kString: h.u.text = value.null_text ? nullptr : value.text.c_str(); break;
        case kArray: h.u.array = value.array.get(); break;
        case kEmpty: break;
        // Int32, Boolean and Object share the i32 field.
        default: h.u.i32 = value.i32; break;
    }
    return h;
}

std::string format(const Value& value) {
    switch (value.kind) {
        case kInt32: return std::to_string(value.i32);
        case kBoolean: return value.i32 ? "true" : "false";
        case kDouble: return format_double(value.f64);
        case kInt64: return std::to_string(value.i64);
        case kString: return value.null_text ? "null" : value.text;
        case kArray:
            if (!value.array) return "null";
            // The hex form reads the elements as i32, so the bytes flag counts only together with
            // Int32 elements.
            return value.bytes && value.array->elementKind == kInt32 ? format_bytes(*value.array)
                                                                     : format_array(*value.array);
        case kObject: return "<object " + std::to_string(value.i32) + ">";
        default: return "";
    }
}

// The bytes flag plays no part here: a byte[] that format prints as 01-FF is written as a list of
// numbers.
void write_json(JsonWriter& json, const Value& value) {
    switch (value.kind) {
        case kInt32: json.value(value.i32); return;
        case kInt64: json.value(value.i64); return;
        case kBoolean: json.value(value.i32 != 0); return;
        case kDouble: json_double(json, value.f64); return;
        case kString:
            if (value.null_text)
                json.null();
            else
                json.value(value.text);
            return;
        case kObject: json_object(json, value.i32); return;
        case kArray: break;
        default: json.null(); return;
    }
    // A null array becomes null, whereas one with no elements becomes [].
    if (!value.array) {
        json.null();
        return;
    }
    const HalyardArray& a = *value.array;
    json.begin_array();
    for (int32_t i = 0; i < a.count; ++i) {
        switch (a.elementKind) {
            case kInt32: json.value(a.u.i32[i]); break;
            case kInt64: json.value(a.u.i64[i]); break;
            case kDouble: json_double(json, a.u.f64[i]); break;
            case kBoolean: json.value(a.u.i32[i] != 0); break;
            case kString: json.value(a.u.text[i]); break;  // null for a null text
            case kObject: json_object(json, a.u.i32[i]); break;
            default: json.null(); break;
        }
    }
    json.end_array();
}

const char* kind_name(int32_t kind) {
    switch (kind) {
        case kEmpty: return "Empty";
        case kInt32: return "Int32";
        case kDouble: return "Double";
        case kBoolean: return "Boolean";
        case kString: return "String";
        case kObject: return "Object";
        case kInt64: return "Int64";
        case kArray: return "Array";
        default: return "Unknown";
    }
}

Argument parse_argument(const std::string& word, const Variables& variables) {
    Argument arg;
    std::string rest = word;
    // The type goes first, because the search for the colon below must start after it:
    // System.Int64=long:5 leaves long:5, whose colon is at 4.
    size_t equals = type_end(word);
    if (equals != std::string::npos) {
        arg.type = word.substr(0, equals);
        rest = word.substr(equals + 1);
    }
    size_t colon = rest.find(':');
    // Matches the bare word and yields an Empty value; string:null is the four-letter text
    // instead.
    if (rest == "null") {
        arg.value = Value();
    } else if (!rest.empty() && rest[0] == '$') {
        // Any kind of variable is accepted here. The Value is copied, but an array in it is shared
        // with the variable.
        arg.value = variable(rest, variables);
    } else if (colon == std::string::npos) {
        throw std::invalid_argument("argument '" + word +
                                    "': write KIND:VALUE (int, long, double, bool, string, obj, or an "
                                    "array such as int[]:1,2), null or $name");
    } else {
        // Splits at the first colon, so later ones belong to the value: string:a:b is the text
        // a:b.
        std::string kind = rest.substr(0, colon), text = rest.substr(colon + 1);
        // The size test demands a name before the brackets; []:1 ends up as an unknown kind.
        if (kind.size() > 2 && kind.compare(kind.size() - 2, 2, "[]") == 0) {
            try {
                arg.value = array_argument(kind.substr(0, kind.size() - 2), text, variables);
            } catch (const std::invalid_argument& e) {
                // Puts the whole word in front of the message, which so far names just the
                // element.
                throw std::invalid_argument("argument '" + word + "': " + e.what());
            }
        } else if (kind == "int") {
            arg.value = Value::Int(parse_int(text));
        } else if (kind == "long") {
            arg.value.kind = kInt64;
            arg.value.i64 = parse_long(text);
        } else if (kind == "double") {
            arg.value.kind = kDouble;
            arg.value.f64 = parse_double(text);
        } else if (kind == "bool") {
            arg.value.kind = kBoolean;
            arg.value.i32 = parse_bool(text);
        } else if (kind == "string") {
            arg.value = Value::Text(text);
        } else if (kind == "obj") {
            // obj:null is refused, unlike null within obj[]; a null argument is written as the
            // bare word.
            if (text.empty() || text[0] != '$')
                throw std::invalid_argument("obj: takes a variable, as obj:$name");
            arg.value = variable(text, variables);
            // An array variable goes as the array: the agent makes the .NET array of it.
            if (arg.value.kind != kObject && arg.value.kind != kArray)
                throw std::invalid_argument(text + " holds no object");
        } else {
            throw std::invalid_argument("unknown kind '" + kind + "' in argument '" + word + "'");
        }
    }
    return arg;
}

}  // namespace capstan_cli::bridge
