// capstan script [--domain DIR [--name NAME] [--app NAME]] [FILE]
//
// One operation a line, read from FILE or standard input:
//   NAME = new ASSEMBLY CLASS [ARG...]
//   [NAME =] call (ASSEMBLY CLASS | $OBJ) METHOD [ARG...]
//   [NAME =] get (ASSEMBLY CLASS | $OBJ) PROPERTY        set ... PROPERTY ARG
//   [NAME =] getfield (ASSEMBLY CLASS | $OBJ) FIELD      setfield ... FIELD ARG
//   [NAME =] isa $OBJ ASSEMBLY TYPE
//   close $OBJ
//   print ARG
// A result that is not assigned is printed (an object as its ToString(), then closed);
// "_ =" discards it. A variable holding an array stands for a .NET array of it where an
// object is needed ($OBJ). With --json each line that prints writes one JSON document. Blank lines and text after '#' are ignored; double quotes group
// words ("a b"), with \" \\ \n \t inside. The first failure ends the script; every
// object still held is closed.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "bridge_session.h"

namespace capstan_cli {
namespace {

using namespace capstan_cli::bridge;

struct SyntaxError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::string word;
    bool in_word = false, quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            if (c == '\\' && i + 1 < line.size()) {
                char n = line[++i];
                word += n == 'n' ? '\n' : n == 't' ? '\t' : n;
            } else if (c == '"') {
                quoted = false;
            } else {
                word += c;
            }
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            if (in_word) out.push_back(word);
            word.clear();
            in_word = false;
        } else if (c == '"') {
            quoted = in_word = true;
        } else if (c == '#' && !in_word) {
            break;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quoted) throw SyntaxError("a quote is not closed");
    if (in_word) out.push_back(word);
    return out;
}

bool is_name(const std::string& word) {
    if (word.empty() || std::isdigit(static_cast<unsigned char>(word[0]))) return false;
    for (char c : word)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// A handle made for the length of one operation, closed after it.
class Temporary {
public:
    explicit Temporary(Session& session) : session_(session) {}
    ~Temporary() {
        for (int32_t handle : handles_) {
            try {
                session_.close(handle);
            } catch (...) {
            }
        }
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    int32_t keep(int32_t handle) {
        handles_.push_back(handle);
        return handle;
    }

private:
    Session& session_;
    std::vector<int32_t> handles_;
};

class Script {
public:
    Script(Session& session, bool json) : session_(session), json_(json) {}

    // Closes what is still held, ignoring failures (the script's own failure counts).
    ~Script() {
        for (const auto& [name, value] : variables_)
            if (value.kind == kObject && value.i32) {
                try {
                    session_.close(value.i32);
                } catch (...) {
                }
            }
    }

    void run_line(const std::string& line, int number) {
        std::vector<std::string> w = words(line);
        if (w.empty()) return;
        line_ = number;
        Temporary temporary(session_);
        temporary_ = &temporary;
        std::string assign;
        if (w.size() >= 2 && w[1] == "=") {
            if (w[0] != "_" && !is_name(w[0])) throw SyntaxError("'" + w[0] + "' is no variable name");
            assign = w[0];
            w.erase(w.begin(), w.begin() + 2);
            if (w.empty()) throw SyntaxError("nothing to assign");
        }
        const std::string op = w[0];
        size_t at = 1;
        if (op == "new") {
            need_words(w, 3, "new ASSEMBLY CLASS [ARG...]");
            Value made = session_.create(w[1], w[2], arguments(w, 3));
            finish(assign, CallResult{made, {}});
        } else if (op == "call") {
            Target t = target(w, at, "call (ASSEMBLY CLASS | $OBJ) METHOD [ARG...]");
            need_words(w, at + 1, "call (ASSEMBLY CLASS | $OBJ) METHOD [ARG...]");
            finish(assign, session_.invoke(t, w[at], arguments(w, at + 1)));
        } else if (op == "get" || op == "getfield") {
            const char* usage = op == "get" ? "get (ASSEMBLY CLASS | $OBJ) PROPERTY"
                                            : "getfield (ASSEMBLY CLASS | $OBJ) FIELD";
            Target t = target(w, at, usage);
            exact_words(w, at + 1, usage);
            Value v = op == "get" ? session_.get_property(t, w[at]) : session_.get_field(t, w[at]);
            finish(assign, CallResult{v, {}});
        } else if (op == "set" || op == "setfield") {
            const char* usage = op == "set" ? "set (ASSEMBLY CLASS | $OBJ) PROPERTY ARG"
                                            : "setfield (ASSEMBLY CLASS | $OBJ) FIELD ARG";
            no_assignment(assign, op);
            Target t = target(w, at, usage);
            exact_words(w, at + 2, usage);
            Argument value = argument(w[at + 1]);
            if (op == "set")
                session_.set_property(t, w[at], value);
            else
                session_.set_field(t, w[at], value);
        } else if (op == "isa") {
            exact_words(w, 4, "isa $OBJ ASSEMBLY TYPE");
            Value b;
            b.kind = kBoolean;
            b.i32 = session_.is_instance_of(object(w[1]), w[2], w[3]);
            finish(assign, CallResult{b, {}});
        } else if (op == "close") {
            no_assignment(assign, op);
            exact_words(w, 2, "close $OBJ");
            auto it = w[1].size() > 1 && w[1][0] == '$' ? variables_.find(w[1].substr(1)) : variables_.end();
            if (it != variables_.end() && it->second.kind == kArray) {
                variables_.erase(it);  // the array is given back with its last copy
                return;
            }
            int32_t handle = object(w[1]);
            variables_.erase(w[1].substr(1));
            session_.close(handle);
        } else if (op == "print") {
            no_assignment(assign, op);
            exact_words(w, 2, "print ARG");
            Value v = argument(w[1]).value;
            if (json_) {
                JsonWriter json;
                json.begin_object().key("line").value(line_).key("kind").value(kind_name(v.kind)).key("result");
                write_json(json, session_.shown(v));
                std::printf("%s\n", json.end_object().str().c_str());
            } else {
                std::printf("%s\n", session_.text_of(v).c_str());
            }
            std::fflush(stdout);
        } else {
            throw SyntaxError("unknown operation '" + op + "'");
        }
    }

private:
    static void need_words(const std::vector<std::string>& w, size_t n, const char* usage) {
        if (w.size() < n) throw SyntaxError(std::string("usage: ") + usage);
    }
    static void exact_words(const std::vector<std::string>& w, size_t n, const char* usage) {
        if (w.size() != n) throw SyntaxError(std::string("usage: ") + usage);
    }
    static void no_assignment(const std::string& assign, const std::string& op) {
        if (!assign.empty()) throw SyntaxError(op + " has no result to assign");
    }

    Argument argument(const std::string& word) const {
        try {
            return parse_argument(word, variables_);
        } catch (const std::invalid_argument& e) {
            throw SyntaxError(e.what());
        }
    }

    std::vector<Argument> arguments(const std::vector<std::string>& w, size_t from) const {
        std::vector<Argument> out;
        for (size_t i = from; i < w.size(); ++i) out.push_back(argument(w[i]));
        return out;
    }

    // The object a variable holds; for an array, a .NET array made of it for this line.
    int32_t object(const std::string& word) const {
        auto it = word.size() > 1 && word[0] == '$' ? variables_.find(word.substr(1)) : variables_.end();
        if (it == variables_.end()) throw SyntaxError("no variable " + word);
        if (it->second.kind == kArray && it->second.array) return temporary_->keep(session_.array_object(it->second));
        if (it->second.kind != kObject) throw SyntaxError(word + " holds no object");
        return it->second.i32;
    }

    // $OBJ, or ASSEMBLY CLASS; advances `at` past it.
    Target target(const std::vector<std::string>& w, size_t& at, const char* usage) const {
        need_words(w, at + 1, usage);
        if (w[at][0] == '$') return Target::Instance(object(w[at++]));
        need_words(w, at + 2, usage);
        at += 2;
        return Target::Static(w[at - 2], w[at - 1]);
    }

    void finish(const std::string& assign, CallResult result) {
        JsonWriter json;
        if (json_) json.begin_object().key("line").value(line_);
        if (assign.empty()) {
            show(session_, std::move(result), json_ ? &json : nullptr);
            return;
        }
        // By-reference values are shown even when the result is kept.
        if (!json_ || !result.by_reference.empty())
            show(session_, CallResult{Value(), std::move(result.by_reference)}, json_ ? &json : nullptr, false);
        if (assign == "_") {
            if (result.value.kind == kObject && result.value.i32) session_.close(result.value.i32);
            return;
        }
        auto old = variables_.find(assign);
        if (old != variables_.end() && old->second.kind == kObject && old->second.i32) {
            int32_t previous = old->second.i32;
            variables_.erase(old);
            session_.close(previous);
        }
        variables_[assign] = result.value;
    }

    Session& session_;
    const bool json_;
    int line_ = 0;
    Temporary* temporary_ = nullptr;  // the current line's
    Variables variables_;
};

int run(const Library& library, const Args& args) {
    if (args.positional.size() > 1)
        throw Failure{std::string("usage: capstan script ") + kSessionUsage + " [FILE]", 2};
    std::ifstream file;
    if (!args.positional.empty()) {
        file.open(args.positional[0]);
        if (!file) throw Failure{"cannot read '" + args.positional[0] + "'", 1};
    }
    std::istream& in = args.positional.empty() ? std::cin : file;

    Session session(library, args);
    {
        Script script(session, args.has("--json"));
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            try {
                script.run_line(line, number);
            } catch (const SyntaxError& e) {
                throw Failure{"line " + std::to_string(number) + ": " + e.what(), 2};
            } catch (const Failure& f) {
                Failure at_line = f;  // the status stays, for --json
                at_line.message = "line " + std::to_string(number) + ": " + f.message;
                throw at_line;
            }
        }
    }
    session.finish();
    return 0;
}

const bool registered = register_command(
    {"script", "[--domain DIR [--name NAME] [--app NAME]] [FILE] [--json]",
     "run bridge operations, one a line, from FILE or standard input (see docs/cli.md)",
     session_options(), run, {"--json"}});

}  // namespace
}  // namespace capstan_cli
