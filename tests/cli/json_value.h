// A strict little JSON reader for checking the CLI's --json output: the whole text must
// be one document (surrounding white space allowed), or parse() throws.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace jsoncheck {

// Reads a JSON text into a tree of Value nodes by recursive descent, so that tests can check what
// the CLI prints. parse() sets a Parser over the text, and document() reads one value, then
// insists that only white space is left. value() picks the kind from the next character and calls
// itself for array items and field values; the parsing methods share one offset, i_, which only
// moves forward. A Value fills just the members that go with its kind and leaves the others at
// their defaults.
struct Value {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool flag = false;
    int64_t number = 0;
    std::string text;
    std::vector<Value> items;
    std::map<std::string, Value> fields;
    // The map sorts its keys, so order can only be checked here: {"b":1,"a":2} gives keys b, a,
    // while fields runs a, b.
    std::vector<std::string> keys;  // in document order

    bool has(const std::string& key) const { return fields.count(key) != 0; }
    // Throws on an absent key, and so on a Value that is no object, since its map is empty; a test
    // never reads a made-up default.
    const Value& operator[](const std::string& key) const {
        auto it = fields.find(key);
        if (it == fields.end()) throw std::runtime_error("no key " + key);
        return it->second;
    }
    const Value& operator[](size_t i) const { return items.at(i); }
};

class Parser {
public:
    explicit Parser(const std::string& s) : s_(s) {}

    Value document() {
        Value v = value();
        space();
        if (i_ != s_.size()) fail("text after the document");
        return v;
    }

private:
    [[noreturn]] void fail(const std::string& what) {
        throw std::runtime_error(what + " at offset " + std::to_string(i_));
    }
    void space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
    }
    // Moves i_ only on a full match, so a caller can try one word after another from the same
    // place. Near the end of the text compare() sees fewer characters and simply differs.
    bool take(const char* word) {
        size_t n = std::char_traits<char>::length(word);
        if (s_.compare(i_, n, word) != 0) return false;
        i_ += n;
        return true;
    }
    void expect(char c) {
        space();
        if (i_ >= s_.size() || s_[i_] != c) fail(std::string("expected ") + c);
        ++i_;
    }
    std::string string() {
        expect('"');
        std::string out;
        while (true) {
            if (i_ >= s_.size()) fail("unterminated string");
            char c = s_[i_++];
            if (c == '"') return out;
            if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size()) fail("bad escape");
            char e = s_[i_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    if (i_ + 4 > s_.size()) fail("bad \\u escape");
                    unsigned code = std::stoul(s_.substr(i_, 4), nullptr, 16);
                    i_ += 4;
                    if (code < 0x80) out += static_cast<char>(code);
                    else out += '?';  // enough for checking
                    break;
                }
                default: fail("bad escape");
            }
        }
    }
    Value value() {
        space();
        Value v;
        if (i_ >= s_.size()) fail("no value");
        char c = s_[i_];
        if (c == '{') {
            v.kind = Value::Object;
            ++i_;
            space();
            if (i_ < s_.size() && s_[i_] == '}') {
                ++i_;
                return v;
            }
            while (true) {
                // After a comma a key must follow, so {"a":1,} fails here; the empty object is
                // handled before the loop.
                std::string key = string();
                if (v.fields.count(key)) fail("duplicate key " + key);
                expect(':');
                v.keys.push_back(key);
                v.fields[key] = value();
                space();
                if (i_ < s_.size() && s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.kind = Value::Array;
            ++i_;
            space();
            if (i_ < s_.size() && s_[i_] == ']') {
                ++i_;
                return v;
            }
            while (true) {
                v.items.push_back(value());
                space();
                if (i_ < s_.size() && s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.kind = Value::String;
            v.text = string();
            return v;
        }
        if (take("null")) return v;
        if (take("true") || take("false")) {
            v.kind = Value::Bool;
            // Both words end in e, so the letter before it decides: u in true, s in false.
            v.flag = s_[i_ - 1] == 'e' && s_[i_ - 2] == 'u';
            return v;
        }
        size_t start = i_;
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        if (i_ == start || (i_ == start + 1 && s_[start] == '-')) fail("unexpected character");
        v.kind = Value::Number;
        // Integers only: of 1.5 this takes 1, and the caller then fails on the point. A number
        // beyond 64 bits makes stoll throw.
        v.number = std::stoll(s_.substr(start, i_ - start));
        return v;
    }

    // A reference, so the text must outlive the Parser; parse() uses its Parser up within one
    // expression.
    const std::string& s_;
    size_t i_ = 0;
};

inline Value parse(const std::string& text) { return Parser(text).document(); }

}  // namespace jsoncheck
