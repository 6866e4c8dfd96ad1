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
        case kDouble: {
            char buffer[64];
            auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value.f64);
            return error == std::errc() ? std::string(buffer, end) : std::to_string(value.f64);
        }
        case kString: return value.null_text ? "null" : value.text;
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
