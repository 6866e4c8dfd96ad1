/*
 * Renders the library's member records in two forms: C#-style declaration lines and JSON. For the
 * lines, constructors and methods share member_lines, properties have their own builder, and type
 * names go through NameParser, which turns run-time names into C# ones; enum types met on the way
 * add lines of their own below the declaration. The write_json overloads bypass that translation
 * and copy the record's fields, keeping absent strings as null.
 */
#include "member_format.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "host_string.h"

namespace capstan_cli {
namespace {

const std::map<std::string, std::string>& keywords() {
    static const std::map<std::string, std::string> table = {
        {"System.Object", "object"}, {"System.String", "string"},   {"System.Boolean", "bool"},
        {"System.Char", "char"},     {"System.SByte", "sbyte"},     {"System.Byte", "byte"},
        {"System.Int16", "short"},   {"System.UInt16", "ushort"},   {"System.Int32", "int"},
        {"System.UInt32", "uint"},   {"System.Int64", "long"},      {"System.UInt64", "ulong"},
        {"System.Single", "float"},  {"System.Double", "double"},   {"System.Decimal", "decimal"},
        {"System.Void", "void"},
    };
    return table;
}

// A parser over the run time's type-name grammar, as far as full names use it:
//   Namespace.Outer`1+Inner[[Arg, Assembly, ...],[...]][,][]*&
class NameParser {
public:
    explicit NameParser(const std::string& text) : s_(text) {}

    // Reads one type from the cursor i_ and calls itself for each generic argument, all on the
    // same cursor. System.Nullable`1[[System.Int32, mscorlib]][] gives the raw name
    // System.Nullable`1, the argument int and the rank [], hence System.Nullable<int>[].
    std::string type() {
        std::string raw = plain_name();
        std::vector<std::string> args;
        // Two brackets open an argument list; a single one is an array rank and is left to the
        // suffix loop below.
        if (peek("[[")) {
            ++i_;  // the outer '['
            while (i_ < s_.size() && s_[i_] == '[') {
                ++i_;
                args.push_back(type());
                skip_assembly();  // ", Assembly, Version=..." up to the closing ']'
                if (i_ < s_.size() && s_[i_] == ']') ++i_;
                if (i_ < s_.size() && s_[i_] == ',') ++i_;
            }
            if (i_ < s_.size() && s_[i_] == ']') ++i_;
        }
        // Must wait until the arguments are read, since their presence decides whether the arity
        // is dropped or written out.
        std::string out = csharp_name(raw, args.empty());
        if (!args.empty()) {
            out += "<";
            for (size_t k = 0; k < args.size(); ++k) out += (k ? ", " : "") + args[k];
            out += ">";
        }
        // Array ranks read innermost first; C# writes the outermost first.
        std::vector<std::string> ranks;
        std::string tail;
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == '[' && !peek("[[")) {
                size_t close = s_.find(']', i_);
                if (close == std::string::npos) break;
                // Keeps the brackets and commas as they stand. System.Int32[,][] collects [,] and
                // then [], and the reversed flush gives int[][,].
                ranks.push_back(s_.substr(i_, close - i_ + 1));
                i_ = close + 1;
            } else if (c == '*' || c == '&') {
                // A pointer binds to what precedes it; by-reference comes last of all.
                if (c == '*') {
                    // Ranks read so far belong to the pointed-to type, so they are written before
                    // the star: System.Int32[]* becomes int[]*.
                    flush_ranks(out, ranks);
                    out += '*';
                } else {
                    // Held back so that it ends the result, where parameter and member_lines look
                    // for it to choose a ref, in or out keyword.
                    tail += '&';
                }
                ++i_;
            } else {
                // An unexpected character, such as the comma before an assembly name or the
                // bracket closing an argument, ends this type and is left for the caller.
                break;
            }
        }
        flush_ranks(out, ranks);
        return out + tail;
    }

private:
    // Needs i_ no greater than the text's length, or compare throws; at the very end it simply
    // finds no match.
    bool peek(const char* text) const { return s_.compare(i_, std::char_traits<char>::length(text), text) == 0; }

    static void flush_ranks(std::string& out, std::vector<std::string>& ranks) {
        for (auto it = ranks.rbegin(); it != ranks.rend(); ++it) out += *it;
        ranks.clear();
    }

    std::string plain_name() {
        std::string raw;
        while (i_ < s_.size() && s_[i_] != '[' && s_[i_] != ',' && s_[i_] != ']' && s_[i_] != '*' &&
               s_[i_] != '&') {
            // Drops the backslash and takes the next character literally, so an escaped comma or
            // bracket does not end the name.
            if (s_[i_] == '\\' && i_ + 1 < s_.size()) ++i_;  // an escaped character
            raw += s_[i_++];
        }
        return raw;
    }

    // Keywords for the built-in types, '.' between nested types. The generic arity
    // ("`2") is dropped when arguments follow, else written as C# writes an open
    // generic type ("<,>").
    static std::string csharp_name(const std::string& raw, bool open) {
        // Matches the whole name only; array, pointer and by-reference suffixes were never part of
        // it, so System.Int32[] still finds int.
        auto keyword = keywords().find(raw);
        if (keyword != keywords().end()) return keyword->second;
        std::string out;
        for (size_t k = 0; k < raw.size(); ++k) {
            if (raw[k] != '`') {
                out += raw[k] == '+' ? '.' : raw[k];
                continue;
            }
            size_t digits = k + 1;
            while (digits < raw.size() && std::isdigit(static_cast<unsigned char>(raw[digits]))) ++digits;
            int arity = digits > k + 1 ? std::stoi(raw.substr(k + 1, digits - k - 1)) : 0;
            // An arity of 2 needs one comma, so an open Dictionary`2 ends in <,>; with arguments,
            // nothing is written here.
            if (open && arity > 0) out += "<" + std::string(static_cast<size_t>(arity - 1), ',') + ">";
            // The loop's own increment then lands on the first character after the digits, such as
            // the + of Outer`1+Inner.
            k = digits - 1;
        }
        return out;
    }

    // Stops on the bracket that closes the current argument without consuming it; type() steps
    // over it. The depth count passes over bracket pairs inside the skipped text.
    void skip_assembly() {
        int depth = 0;
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == '[') ++depth;
            if (c == ']') {
                if (depth == 0) return;
                --depth;
            }
            ++i_;
        }
    }

    // A reference, not a copy: the text must outlive the parser. csharp_type_name meets this by
    // using the parser within one expression.
    const std::string& s_;
    size_t i_ = 0;
};

std::string text(BSTR b) { return bstr_text(b); }

// A descriptor's type in C#; a generic parameter has no full name.
std::string type_of(const VelkTypeInfo& t) {
    if (!t.pFullName) return "?";
    return csharp_type_name(text(t.pFullName));
}

// Needs a non-null pEnumInfo, which add_enums checks. For an array of enums it takes the element's
// name, so the line describes the enum itself. Names and values are parallel arrays, giving for
// example enum Color : int { Red = 0, Green = 1 }, or {} with no names.
std::string enum_line(const VelkTypeInfo& t) {
    const VelkEnumInfo* e = t.pEnumInfo;
    std::string name = csharp_type_name(text((t.flags & VELK_TYPE_ENUM_ARRAY) ? t.pElemFullName : t.pFullName));
    std::string out = "    enum " + name + " : " + csharp_type_name(text(e->pUnderlyingType)) + " {";
    for (int32_t i = 0; i < e->numNames; ++i)
        out += std::string(i ? ", " : " ") + text(e->pNames[i]) + " = " + std::to_string(e->pValues[i]);
    return out + (e->numNames ? " }" : "}");
}

void add_enums(std::vector<std::string>& lines, const VelkTypeInfo& t) {
    if (!t.pEnumInfo) return;
    std::string line = enum_line(t);
    // The search starts after the declaration in lines[0], so lines must not be empty; both
    // callers put the declaration in first. An enum used by two parameters is listed once.
    if (std::find(lines.begin() + 1, lines.end(), line) == lines.end()) lines.push_back(line);
}

std::string inherited(BSTR declaring) { return declaring ? "  // inherited from " + text(declaring) : ""; }

// A trailing & on the type is replaced by a keyword chosen from the direction flags. System.Int32&
// named count and flagged out only becomes out int count; in only gives in, neither gives ref, and
// both give [In, Out] ref. Without the &, the flags appear as attributes.
std::string parameter(const VelkParamInfo& p) {
    std::string type = type_of(p.typeInfo);
    bool by_ref = !type.empty() && type.back() == '&';
    if (by_ref) type.pop_back();
    bool in = p.flags & VELK_PARAM_IN, out = p.flags & VELK_PARAM_OUT;
    std::string s;
    if (p.flags & VELK_PARAM_OPTIONAL) s += "[Optional] ";
    if (p.flags & VELK_PARAM_LCID) s += "[Lcid] ";
    if (by_ref) {
        if (out && !in)
            s += "out ";
        else if (in && !out)
            s += "in ";
        else
            s += std::string(in ? "[In, Out] " : "") + "ref ";
    } else {
        if (in) s += "[In] ";
        if (out) s += "[Out] ";
    }
    s += type;
    std::string name = text(p.pName);
    if (!name.empty()) s += " " + name;
    return s;
}

std::string parameter_list(const VelkMethodInfo& m) {
    std::string s = "(";
    // Slot 0 describes the return value, so parameters start at 1: numParams of 3 means two
    // parameters in the list.
    for (int32_t j = 1; j < m.numParams; ++j) s += (j > 1 ? ", " : "") + parameter(*m.ppParamArray[j]);
    return s + ")";
}

std::vector<std::string> member_lines(const VelkMethodInfo& m, bool constructor) {
    std::string line = "public ";
    if (m.flags & VELK_MEMBER_STATIC) line += "static ";
    if (!constructor) {
        std::string ret = type_of(m.ppParamArray[0]->typeInfo);
        // A by-reference return is spelled with a leading ref: int& becomes ref int.
        if (!ret.empty() && ret.back() == '&') ret = "ref " + ret.substr(0, ret.size() - 1);
        line += ret + " ";
    }
    line += text(m.pName) + parameter_list(m) + inherited(m.pDeclTypeName);
    std::vector<std::string> lines = {line};
    // A method starts at slot 0 so that an enum return type is listed too; a constructor shows no
    // return type and skips it.
    for (int32_t j = constructor ? 1 : 0; j < m.numParams; ++j) add_enums(lines, m.ppParamArray[j]->typeInfo);
    return lines;
}

// Keeps an absent string (null) distinct from an empty one, which text() alone would merge.
void write_string(JsonWriter& json, const char* key, BSTR b) {
    json.key(key);
    if (b)
        json.value(text(b));
    else
        json.null();
}

}  // namespace

std::string csharp_type_name(const std::string& clr_full_name) { return NameParser(clr_full_name).type(); }

std::vector<std::string> constructor_lines(const VelkMethodInfo& ctor) { return member_lines(ctor, true); }
std::vector<std::string> method_lines(const VelkMethodInfo& method) { return member_lines(method, false); }

// Fields and properties share one record. A field ends in a semicolon and is readonly unless
// writable; a property lists its accessors, so one that is only readable gives public int Count {
// get; }.
std::vector<std::string> property_lines(const VelkPropInfo& p) {
    std::string line = "public ";
    bool field = p.flags & VELK_PROP_FIELD;
    if (p.flags & VELK_PROP_STATIC) line += "static ";
    if (field && !(p.flags & VELK_PROP_WRITABLE)) line += "readonly ";
    line += type_of(p.typeInfo) + " " + text(p.pName);
    if (field) {
        line += ";";
    } else {
        line += " {";
        if (p.flags & VELK_PROP_READABLE) line += " get;";
        if (p.flags & VELK_PROP_WRITABLE) line += " set;";
        line += " }";
    }
    std::vector<std::string> lines = {line + inherited(p.pDeclTypeName)};
    add_enums(lines, p.typeInfo);
    return lines;
}

// Writes a complete object, so inside another object the caller must have written the key just
// before.
void write_json(JsonWriter& json, const VelkTypeInfo& t) {
    json.begin_object();
    write_string(json, "pFullName", t.pFullName);
    write_string(json, "pAsmName", t.pAsmName);
    write_string(json, "pQualifiedName", t.pQualifiedName);
    write_string(json, "pElemFullName", t.pElemFullName);
    write_string(json, "pElemAsmName", t.pElemAsmName);
    json.key("flags").value(t.flags);
    json.key("arrayRank").value(t.arrayRank);
    json.key("pEnumInfo");
    if (const VelkEnumInfo* e = t.pEnumInfo) {
        json.begin_object();
        write_string(json, "pUnderlyingType", e->pUnderlyingType);
        json.key("numNames").value(e->numNames);
        json.key("pNames").begin_array();
        for (int32_t i = 0; i < e->numNames; ++i) {
            if (e->pNames[i])
                json.value(text(e->pNames[i]));
            else
                json.null();
        }
        json.end_array();
        json.key("pValues").begin_array();
        for (int32_t i = 0; i < e->numNames; ++i) json.value(e->pValues[i]);
        json.end_array();
        json.end_object();
    } else {
        json.null();
    }
    json.end_object();
}

// Unlike the overload for a type, writes bare keys: the caller must have an object open and closes
// it afterwards.
void write_json(JsonWriter& json, const VelkMethList& list) {
    json.key("numMethods").value(list.numMethods);
    json.key("ppMethodArray").begin_array();
    for (int32_t i = 0; i < list.numMethods; ++i) {
        const VelkMethodInfo& m = *list.ppMethodArray[i];
        json.begin_object();
        json.key("flags").value(m.flags);
        json.key("numParams").value(m.numParams);
        json.key("numOptParams").value(m.numOptParams);
        write_string(json, "pReserved", m.pReserved);
        write_string(json, "pName", m.pName);
        write_string(json, "pDeclTypeName", m.pDeclTypeName);
        json.key("ppParamArray").begin_array();
        // Starts at 0, unlike parameter_list, so the return slot is included and the array's
        // length equals numParams.
        for (int32_t j = 0; j < m.numParams; ++j) {
            const VelkParamInfo& p = *m.ppParamArray[j];
            json.begin_object();
            json.key("flags").value(p.flags);
            json.key("typeInfo");
            write_json(json, p.typeInfo);
            write_string(json, "pName", p.pName);
            json.end_object();
        }
        json.end_array();
        json.end_object();
    }
    json.end_array();
}

// Also writes its keys into an object the caller has open; each property then gets an object of
// its own with its type nested in it.
void write_json(JsonWriter& json, const VelkPropList& list) {
    json.key("numProps").value(list.numProps);
    json.key("ppPropArray").begin_array();
    for (int32_t i = 0; i < list.numProps; ++i) {
        const VelkPropInfo& p = *list.ppPropArray[i];
        json.begin_object();
        json.key("flags").value(p.flags);
        write_string(json, "pName", p.pName);
        json.key("typeInfo");
        write_json(json, p.typeInfo);
        write_string(json, "pDeclTypeName", p.pDeclTypeName);
        json.end_object();
    }
    json.end_array();
}

}  // namespace capstan_cli
