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
//   NAME = delegate ASSEMBLY TYPE HANDLER
//   [NAME =] on (ASSEMBLY CLASS | $OBJ) EVENT [HANDLER]     off $NAME
//   wait SECONDS [$NAME COUNT]
// HANDLER is ascending, descending, print, or do OPERATION... (one of the lines above
// that call, get, set, test or print, run with the arguments as $a, $b, ...).
// A result that is not assigned is printed (an object as its ToString(), then closed);
// "_ =" discards it. A variable holding an array stands for a .NET array of it where an
// object is needed ($OBJ). With --json each line that prints writes one JSON document. Blank lines and text after '#' are ignored; double quotes group
// words ("a b"), with \" \\ \n \t inside. The first failure ends the script; every
// object still held is closed.
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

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

// What the script's host functions share with it and with one another, on whatever
// threads .NET calls them.
struct Shared {
    Shared(const Library& l, int32_t d, bool j) : library(l), domain(d), json(j) {}
    const Library& library;
    const int32_t domain;
    const bool json;
    // A handler's lines are written whole, one handler at a time; recursive, as a
    // handler's line may make .NET call another handler on the same thread.
    std::recursive_mutex output;
    std::mutex state;   // guards what follows, and the handlers' counts for `wait`
    std::condition_variable fired;
    bool ended = false;  // under `output`: the script's lines are done, handlers print no more
    bool leaked = false; // a handler could not be removed: this stays for the process
    int failures = 0;    // of event handlers, which no call of the script's sees
    std::string first_failure;
    std::vector<int32_t> kept;  // objects given to .NET as answers: the host closes them
    std::list<Value> answers;   // texts and arrays given as answers, read after the return
};

enum class Builtin { Print, Ascending, Descending, Line };

// One host function of the script: a delegate's or an event handler's.
struct Handler {
    Shared* shared = nullptr;
    std::string label;  // heads its printed lines
    int line = 0;       // the line that made it
    Builtin kind = Builtin::Print;
    std::vector<std::string> body;  // a Line's operation
    Variables scope;                // a Line's variables: the script's when it was made
    bool event = false;
    std::atomic<int> calls{0};  // ended, with success or not
};

struct Subscription {
    std::string name;  // empty when none was given
    int32_t cookie;
    Handler* handler;
};

int32_t call_handler(void* context, int32_t argc, const HalyardValue* args, HalyardValue* result, char* message,
                     int32_t messageSize);

// The operations a handler's line may be: none that keeps anything.
const std::set<std::string> kHandlerOperations = {"new", "call", "get", "getfield", "set", "setfield", "isa", "print"};

class Script {
public:
    Script(Session& session, Shared& shared) : session_(session), json_(shared.json), shared_(&shared) {}
    // A handler's line: the variables are borrowed, and with `capture` a result that is
    // not assigned is kept as the answer instead of printed.
    Script(Session& session, bool json, Variables scope, bool capture)
        : session_(session), json_(json), capture_(capture), borrowed_(true), variables_(std::move(scope)) {}

    // Removes the handlers, then closes what is still held (the delegates among it),
    // ignoring failures (the script's own failure counts).
    ~Script() {
        if (shared_) end_output();
        bool all_removed = true;
        for (const Subscription& s : subscriptions_) {
            try {
                session_.remove_handler(s.cookie);
            } catch (...) {
                all_removed = false;
            }
        }
        // A handler the library may still call keeps its record, and the script's
        // shared state, for the rest of the process.
        if (!all_removed) {
            for (auto& h : handlers_) static_cast<void>(h.release());
            if (shared_) shared_->leaked = true;
        }
        if (borrowed_) return;
        for (const auto& [name, value] : variables_)
            if (value.kind == kObject && value.i32) {
                try {
                    session_.close(value.i32);
                } catch (...) {
                }
            }
        if (!shared_) return;
        std::vector<int32_t> kept;
        std::list<Value> answers;
        {
            std::lock_guard<std::mutex> lock(shared_->state);
            kept.swap(shared_->kept);
            answers.swap(shared_->answers);
        }
        for (int32_t handle : kept) {
            try {
                session_.close(handle);
            } catch (...) {
            }
        }
    }

    void run_line(const std::string& line, int number) {
        std::vector<std::string> w = words(line);
        if (w.empty()) return;
        run(std::move(w), number);
    }

    // The line being run is the script's last: what it prints is the last output.
    void set_last() { last_ = true; }

    // From now on no event handler prints or runs its line: nothing a handler writes
    // comes after the script's last line's output.
    void end_output() {
        std::lock_guard<std::recursive_mutex> lock(shared_->output);
        shared_->ended = true;
    }

    // The answer of a handler's line (Empty when it printed or assigned).
    Value& captured() { return captured_; }

    void run(std::vector<std::string> w, int number) {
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
            std::string text;
            if (json_) {
                JsonWriter json;
                json.begin_object().key("line").value(line_).key("kind").value(kind_name(v.kind)).key("result");
                write_json(json, session_.shown(v));
                text = json.end_object().str();
            } else {
                text = session_.text_of(v);
            }
            emit([&] {
                std::printf("%s\n", text.c_str());
                std::fflush(stdout);
            });
        } else if (op == "delegate" && shared_) {
            const char* usage = "NAME = delegate ASSEMBLY TYPE (ascending | descending | print | do OPERATION...)";
            if (assign.empty()) throw SyntaxError(std::string("a delegate is kept by a name: ") + usage);
            need_words(w, 4, usage);
            Handler& h = handler(w, 3, assign, false, usage);
            finish(assign, CallResult{session_.create_delegate(w[1], w[2], &call_handler, &h), {}});
        } else if (op == "on" && shared_) {
            const char* usage = "[NAME =] on (ASSEMBLY CLASS | $OBJ) EVENT [print | do OPERATION...]";
            Target t = target(w, at, usage);
            need_words(w, at + 1, usage);
            const std::string event = w[at];
            const std::string name = assign == "_" ? "" : assign;
            Handler& h = handler(w, at + 1, name.empty() ? event : name, true, usage);
            // A name given again: its subscription goes first, as a variable's object does.
            if (!name.empty()) {
                for (auto it = subscriptions_.begin(); it != subscriptions_.end(); ++it)
                    if (it->name == name) {
                        session_.remove_handler(it->cookie);  // kept, to be tried again, when it fails
                        subscriptions_.erase(it);
                        break;
                    }
            }
            subscriptions_.push_back({name, session_.add_handler(t, event, &call_handler, &h), &h});
        } else if (op == "off" && shared_) {
            no_assignment(assign, op);
            exact_words(w, 2, "off $NAME");
            auto it = subscription(w[1]);
            session_.remove_handler(it->cookie);
            subscriptions_.erase(it);
        } else if (op == "wait" && shared_) {
            const char* usage = "wait SECONDS [$NAME COUNT]";
            no_assignment(assign, op);
            if (w.size() != 2 && w.size() != 4) throw SyntaxError(std::string("usage: ") + usage);
            const double seconds = number_of(w[1], 1e6, "SECONDS");
            const auto bound = std::chrono::duration<double>(seconds);
            if (w.size() == 2) {
                std::this_thread::sleep_for(bound);
                return;
            }
            Handler* h = subscription(w[2])->handler;
            const double count = number_of(w[3], 1e9, "COUNT");
            if (count != std::floor(count)) throw SyntaxError("COUNT '" + w[3] + "' is no whole number");
            std::unique_lock<std::mutex> lock(shared_->state);
            if (!shared_->fired.wait_for(lock, bound, [&] { return h->calls >= count; }))
                throw Failure{w[2].substr(1) + " was called " + std::to_string(h->calls.load()) + " of " + w[3] +
                                  " times in " + w[1] + " seconds",
                              1};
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

    // Prints the script's own lines whole among the handlers'; after the last line's,
    // handlers print no more.
    template <class Print>
    void emit(Print&& print) {
        if (!shared_) {
            print();
            return;
        }
        std::lock_guard<std::recursive_mutex> lock(shared_->output);
        print();
        if (last_) shared_->ended = true;
    }

    // A non-negative number of at most `most`.
    static double number_of(const std::string& word, double most, const char* what) {
        char* end = nullptr;
        double d = word.empty() ? NAN : std::strtod(word.c_str(), &end);
        if (std::isnan(d) || *end || d < 0 || d > most)
            throw SyntaxError(std::string(what) + " '" + word + "' is no number from 0 to " +
                              std::to_string(static_cast<long long>(most)));
        return d;
    }

    std::list<Subscription>::iterator subscription(const std::string& word) {
        for (auto it = subscriptions_.begin(); it != subscriptions_.end(); ++it)
            if (!it->name.empty() && word == "$" + it->name) return it;
        throw SyntaxError("no subscription " + word);
    }

    // The handler that w[at...] describes.
    Handler& handler(const std::vector<std::string>& w, size_t at, const std::string& label, bool event,
                     const char* usage) {
        auto h = std::make_unique<Handler>();
        h->shared = shared_;
        h->label = label;
        h->line = line_;
        h->event = event;
        const std::string spec = at < w.size() ? w[at] : "";
        if (spec.empty() && event) {
            h->kind = Builtin::Print;
        } else if ((spec == "ascending" || spec == "descending" || spec == "print") && w.size() == at + 1) {
            if (event && spec != "print")
                throw SyntaxError("an event's handler prints or runs a line: " + spec + " answers a comparison");
            h->kind = spec == "print" ? Builtin::Print : spec == "ascending" ? Builtin::Ascending : Builtin::Descending;
        } else if (spec == "do") {
            h->kind = Builtin::Line;
            h->body.assign(w.begin() + static_cast<std::ptrdiff_t>(at) + 1, w.end());
            if (h->body.empty()) throw SyntaxError(std::string("usage: ") + usage);
            if (h->body.size() >= 2 && h->body[1] == "=")
                throw SyntaxError("a handler's line assigns nothing: its result is its answer");
            if (!kHandlerOperations.count(h->body[0]))
                throw SyntaxError("a handler's line cannot be '" + h->body[0] +
                                  "': it may be new, call, get, getfield, set, setfield, isa or print");
            h->scope = variables_;
        } else if (spec.empty() || spec == "ascending" || spec == "descending" || spec == "print") {
            throw SyntaxError(std::string("usage: ") + usage);
        } else {
            throw SyntaxError("unknown handler '" + spec + "': ascending, descending, print or do OPERATION...");
        }
        handlers_.push_back(std::move(h));
        return *handlers_.back();
    }

    void finish(const std::string& assign, CallResult result) {
        if (capture_ && assign.empty()) {
            for (const auto& entry : result.by_reference)
                if (entry.second.kind == kObject && entry.second.i32) session_.close(entry.second.i32);
            captured_ = std::move(result.value);
            return;
        }
        JsonWriter json;
        if (json_) json.begin_object().key("line").value(line_);
        if (assign.empty()) {
            emit([&] { show(session_, std::move(result), json_ ? &json : nullptr); });
            return;
        }
        // By-reference values are shown even when the result is kept.
        if (!json_ || !result.by_reference.empty())
            emit([&] {
                show(session_, CallResult{Value(), std::move(result.by_reference)}, json_ ? &json : nullptr, false);
            });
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
    Shared* shared_ = nullptr;  // the script's own; none for a handler's line
    const bool capture_ = false;
    const bool borrowed_ = false;
    bool last_ = false;
    int line_ = 0;
    Temporary* temporary_ = nullptr;  // the current line's
    std::list<std::unique_ptr<Handler>> handlers_;  // outlive every delegate and subscription
    std::list<Subscription> subscriptions_;
    Variables variables_;
    Value captured_;
};

// A value the host function was given, copied but for what it borrows: a text is copied,
// an Object's handle or an Array's block stays the library's.
Value borrowed(const HalyardValue& v) {
    Value out;
    out.kind = v.kind;
    switch (v.kind) {
        case kInt32:
        case kBoolean:
        case kObject: out.i32 = v.u.i32; break;
        case kInt64: out.i64 = v.u.i64; break;
        case kDouble: out.f64 = v.u.f64; break;
        case kString:
            out.null_text = v.u.text == nullptr;
            if (v.u.text) out.text = v.u.text;
            break;
        case kArray:
            if (v.u.array) out.array = std::shared_ptr<const HalyardArray>(v.u.array, [](const HalyardArray*) {});
            break;
        default: out.kind = kEmpty; break;
    }
    return out;
}

// ascending's order: numbers by value (NaN first, as .NET orders it), texts by their
// UTF-8 bytes (which is their characters' order, a null text first).
int compare(const HalyardValue& a, const HalyardValue& b) {
    auto number = [](const HalyardValue& v, double& d, int64_t& i, bool& is_double) {
        is_double = v.kind == kDouble;
        if (v.kind == kInt32 || v.kind == kBoolean) i = v.u.i32;
        else if (v.kind == kInt64) i = v.u.i64;
        else if (v.kind == kDouble) d = v.u.f64;
        else return false;
        return true;
    };
    double da = 0, db = 0;
    int64_t ia = 0, ib = 0;
    bool fa = false, fb = false;
    if (number(a, da, ia, fa) && number(b, db, ib, fb)) {
        if (!fa && !fb) return ia < ib ? -1 : ia > ib ? 1 : 0;
        if (!fa) da = static_cast<double>(ia);
        if (!fb) db = static_cast<double>(ib);
        if (std::isnan(da) || std::isnan(db)) return std::isnan(da) ? (std::isnan(db) ? 0 : -1) : 1;
        return da < db ? -1 : da > db ? 1 : 0;
    }
    if (a.kind == kString && b.kind == kString) {
        if (!a.u.text || !b.u.text) return a.u.text ? 1 : b.u.text ? -1 : 0;
        int c = std::strcmp(a.u.text, b.u.text);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    throw std::invalid_argument(std::string("ascending and descending compare numbers or texts, not ") +
                                kind_name(a.kind) + " and " + kind_name(b.kind));
}

// What a handler does with its arguments; throws with the reason it failed.
void answer(Handler& h, int32_t argc, const HalyardValue* args, HalyardValue* result) {
    Shared& shared = *h.shared;
    if (h.kind == Builtin::Ascending || h.kind == Builtin::Descending) {
        if (argc != 2) throw std::invalid_argument("a comparison takes 2 arguments, not " + std::to_string(argc));
        int c = compare(args[0], args[1]);
        result->kind = kInt32;
        result->u.i32 = h.kind == Builtin::Ascending ? c : -c;
        return;
    }
    Session session(shared.library, shared.domain);
    if (h.kind == Builtin::Print) {
        // label(ARG, ...), each as the script prints a value: an object as its ToString().
        std::string line;
        if (shared.json) {
            JsonWriter json;
            json.begin_object().key("line").value(h.line).key("handler").value(h.label).key("arguments").begin_array();
            for (int32_t i = 0; i < argc; ++i) write_json(json, session.shown(borrowed(args[i])));
            line = json.end_array().end_object().str();
        } else {
            line = h.label + "(";
            for (int32_t i = 0; i < argc; ++i) line += (i ? ", " : "") + session.text_of(borrowed(args[i]));
            line += ")";
        }
        line += "\n";
        std::lock_guard<std::recursive_mutex> lock(shared.output);
        if (shared.ended) return;
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        return;
    }
    Variables scope = h.scope;
    for (int32_t i = 0; i < argc && i < 26; ++i) scope[std::string(1, char('a' + i))] = borrowed(args[i]);
    Script line(session, shared.json, std::move(scope), !h.event);
    {
        std::lock_guard<std::recursive_mutex> lock(shared.output);
        if (h.event && shared.ended) return;
        line.run(h.body, h.line);
    }
    // A text or an array answer is read after the function returns: it is kept until
    // the script's end, as is an object's handle, which is the host's to close.
    Value& got = line.captured();
    if (got.kind == kString || got.kind == kArray) {
        std::lock_guard<std::mutex> lock(shared.state);
        shared.answers.push_back(std::move(got));
        *result = to_halyard(shared.answers.back());
        return;
    }
    if (got.kind == kObject && got.i32) {
        std::lock_guard<std::mutex> lock(shared.state);
        shared.kept.push_back(got.i32);
    }
    *result = to_halyard(got);
}

int32_t call_handler(void* context, int32_t argc, const HalyardValue* args, HalyardValue* result, char* message,
                     int32_t messageSize) {
    Handler* h = static_cast<Handler*>(context);
    std::string failure;
    try {
        answer(*h, argc, args, result);
    } catch (const Failure& f) {
        failure = f.message.empty() ? "the handler failed" : f.message;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "the handler failed";
    }
    try {
        std::lock_guard<std::mutex> lock(h->shared->state);
        ++h->calls;
        if (!failure.empty()) {
            failure = h->label + " (line " + std::to_string(h->line) + ") failed: " + failure;
            if (h->event && h->shared->failures++ == 0) h->shared->first_failure = failure;
        }
    } catch (...) {
        failure = "the handler failed";
    }
    h->shared->fired.notify_all();
    if (failure.empty()) return 0;
    if (message && messageSize > 0) {
        size_t n = std::min(failure.size(), static_cast<size_t>(messageSize) - 1);
        while (n > 0 && n < failure.size() && (static_cast<unsigned char>(failure[n]) & 0xC0) == 0x80) --n;
        std::memcpy(message, failure.data(), n);
        message[n] = '\0';
    }
    return 1;
}

int run(const Library& library, const Args& args) {
    if (args.positional.size() > 1)
        throw Failure{std::string("usage: capstan script ") + kSessionUsage + " [FILE]", 2};
    std::ifstream file;
    if (!args.positional.empty()) {
        file.open(args.positional[0]);
        if (!file) throw Failure{"cannot read '" + args.positional[0] + "'", 1};
    }
    std::istream& in = args.positional.empty() ? std::cin : file;
    // From a file the last line is known before it runs; from a pipe or a terminal only
    // after (looking ahead there would wait for the next line before running this one).
    struct stat st {};
    const bool whole_file = !args.positional.empty() || (fstat(0, &st) == 0 && S_ISREG(st.st_mode));

    Session session(library, args);
    auto owned = std::make_unique<Shared>(library, session.domain(), args.has("--json"));
    Shared& shared = *owned;
    struct KeepWhenLeaked {
        std::unique_ptr<Shared>& shared;
        ~KeepWhenLeaked() {
            if (shared->leaked) static_cast<void>(shared.release());
        }
    } keep{owned};
    {
        Script script(session, shared);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            try {
                if (whole_file && in.peek() == std::char_traits<char>::eof()) script.set_last();
                script.run_line(line, number);
                // After the last line handlers print no more, at once: waiting for the
                // next line is what reading it would do anyway.
                if (in.peek() == std::char_traits<char>::eof()) script.end_output();
            } catch (const SyntaxError& e) {
                throw Failure{"line " + std::to_string(number) + ": " + e.what(), 2};
            } catch (const Failure& f) {
                Failure at_line = f;  // the status stays, for --json
                at_line.message = "line " + std::to_string(number) + ": " + f.message;
                throw at_line;
            }
        }
        script.end_output();
    }
    // Every handler is removed: what failed on .NET's threads is the script's failure.
    if (shared.failures)
        throw Failure{shared.first_failure +
                          (shared.failures > 1 ? " (and " + std::to_string(shared.failures - 1) + " more)" : ""),
                      1};
    session.finish();
    return 0;
}

const bool registered = register_command(
    {"script", "[--domain DIR [--name NAME] [--app NAME]] [FILE] [--json]",
     "run bridge operations, one a line, from FILE or standard input (see docs/cli.md)",
     session_options(), run, {"--json"}});

}  // namespace
}  // namespace capstan_cli
