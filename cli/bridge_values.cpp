#include "bridge_values.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace capstan_cli::bridge {
namespace {

int32_t parse_int(const std::string& text) {
    int32_t v = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (error == std::errc::result_out_of_range && end == text.data() + text.size())
        throw std::invalid_argument("'" + text + "' does not fit a 32-bit integer");
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        throw std::invalid_argument("'" + text + "' is no 32-bit integer");
    return v;
}

// A decimal or hexadecimal number, inf or nan; one too large for a double, or so small
// that it would become 0, does not fit.
double parse_double(const std::string& text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        throw std::invalid_argument("'" + text + "' is no number");
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) throw std::invalid_argument("'" + text + "' is no number");
    if (errno == ERANGE && (std::isinf(v) || v == 0))
        throw std::invalid_argument("'" + text + "' does not fit a double");
    return v;
}

const Value& variable(const std::string& word, const Variables& variables) {
    auto it = variables.find(word.substr(1));
    if (word.size() < 2 || it == variables.end())
        throw std::invalid_argument("no variable " + word);
    return it->second;
}

std::string format_double(double d) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, d);
    return error == std::errc() ? std::string(buffer, end) : std::to_string(d);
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

}  // namespace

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
            v.kind = kArray;
            v.null_text = !written.u.array;
            if (written.u.array) v.text = format_array(*written.u.array);
            break;
        case kString:
            v.kind = kString;
            if (written.u.text) {
                v.text = written.u.text;
                std::free(const_cast<char*>(written.u.text));
                written.u.text = nullptr;
            } else {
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
        case kEmpty: break;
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
        case kString:
        case kArray: return value.null_text ? "null" : value.text;
        case kObject: return "<object " + std::to_string(value.i32) + ">";
        default: return "";
    }
}

Argument parse_argument(const std::string& word, const Variables& variables) {
    Argument arg;
    std::string rest = word;
    size_t colon = word.find(':');
    size_t equals = word.find('=');
    if (equals != std::string::npos && equals > 0 && (colon == std::string::npos || equals < colon)) {
        arg.type = word.substr(0, equals);
        rest = word.substr(equals + 1);
        colon = rest.find(':');
    }
    if (rest == "null") {
        arg.value = Value();
    } else if (!rest.empty() && rest[0] == '$') {
        arg.value = variable(rest, variables);
    } else if (colon == std::string::npos) {
        throw std::invalid_argument("argument '" + word +
                                    "': write KIND:VALUE (int, double, bool, string, obj), null or $name");
    } else {
        std::string kind = rest.substr(0, colon), text = rest.substr(colon + 1);
        if (kind == "int") {
            arg.value = Value::Int(parse_int(text));
        } else if (kind == "double") {
            arg.value.kind = kDouble;
            arg.value.f64 = parse_double(text);
        } else if (kind == "bool") {
            if (text != "true" && text != "false")
                throw std::invalid_argument("'" + text + "' is neither true nor false");
            arg.value.kind = kBoolean;
            arg.value.i32 = text == "true";
        } else if (kind == "string") {
            arg.value.kind = kString;
            arg.value.text = text;
        } else if (kind == "obj") {
            if (text.empty() || text[0] != '$')
                throw std::invalid_argument("obj: takes a variable, as obj:$name");
            arg.value = variable(text, variables);
            if (arg.value.kind != kObject) throw std::invalid_argument(text + " holds no object");
        } else {
            throw std::invalid_argument("unknown kind '" + kind + "' in argument '" + word + "'");
        }
    }
    return arg;
}

}  // namespace capstan_cli::bridge
