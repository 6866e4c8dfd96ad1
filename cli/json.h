// A small streaming JSON writer for the CLI's --json output.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace capstan_cli {

// Callers pair each begin with its end and write a key before each value in an object; the writer
// checks neither. begin_object().key("a").value(1).key("b").null().end_object() gives
// {"a":1,"b":null}.
class JsonWriter {
public:
    JsonWriter& begin_object() { return open('{'); }
    JsonWriter& end_object() { return close('}'); }
    JsonWriter& begin_array() { return open('['); }
    JsonWriter& end_array() { return close(']'); }

    // The key of the next value inside an object.
    JsonWriter& key(std::string_view name) {
        separate();
        quote(name);
        out_ += ':';
        after_key_ = true;
        return *this;
    }

    JsonWriter& value(std::string_view text) {
        separate();
        quote(text);
        return *this;
    }
    // Without this overload a char pointer would convert to bool and be written as true.
    JsonWriter& value(const char* text) { return text ? value(std::string_view(text)) : null(); }
    JsonWriter& value(int64_t number) {
        separate();
        out_ += std::to_string(number);
        return *this;
    }
    // Without this overload an int32_t would be ambiguous between int64_t and bool.
    JsonWriter& value(int32_t number) { return value(static_cast<int64_t>(number)); }
    // A finite double, written so that it reads back the same.
    JsonWriter& number(double d);
    JsonWriter& value(bool flag) {
        separate();
        out_ += flag ? "true" : "false";
        return *this;
    }
    JsonWriter& null() {
        separate();
        out_ += "null";
        return *this;
    }

    const std::string& str() const { return out_; }

private:
    JsonWriter& open(char bracket) {
        // The comma belongs to the enclosing level, so it is settled before the new level is
        // pushed.
        separate();
        out_ += bracket;
        first_.push_back(true);
        return *this;
    }
    JsonWriter& close(char bracket) {
        out_ += bracket;
        first_.pop_back();
        return *this;
    }
    // A comma before every element but the first, and none right after a key.
    void separate() {
        // key() has already placed the comma for this pair; the flag is used up by the one value
        // that follows.
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (first_.empty()) return;
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
    void quote(std::string_view text) {
        out_ += '"';
        // Unsigned, so that UTF-8 bytes from 0x80 up do not compare below 0x20; they are copied
        // unchanged.
        for (unsigned char c : text) {
            switch (c) {
                case '"': out_ += "\\\""; break;
                case '\\': out_ += "\\\\"; break;
                case '\n': out_ += "\\n"; break;
                case '\r': out_ += "\\r"; break;
                case '\t': out_ += "\\t"; break;
                default:
                    if (c < 0x20) {
                        static const char hex[] = "0123456789abcdef";
                        out_ += "\\u00";
                        out_ += hex[c >> 4];
                        out_ += hex[c & 15];
                    } else {
                        out_ += static_cast<char>(c);
                    }
            }
        }
        out_ += '"';
    }

    std::string out_;
    std::vector<bool> first_;
    bool after_key_ = false;
};

inline JsonWriter& JsonWriter::number(double d) {
    separate();
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, d);
    out_ += error == std::errc() ? std::string(buffer, end) : std::to_string(d);
    return *this;
}

}  // namespace capstan_cli
