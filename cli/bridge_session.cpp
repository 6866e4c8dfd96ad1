/*
 * Makes .NET calls through the function pointers of a loaded library, in an application domain
 * that is either created here or handed in by number. An operation usually clears message_,
 * converts its arguments to HalyardValues, makes the call, and turns a nonzero status into a
 * Failure built from the text in message_. Written results go through take_written, which gives
 * arrays an owner, while object handles remain plain integers that must be closed explicitly. When
 * no overload matches, create and invoke extend the error through candidates(), which may itself
 * use invoke and get_property. show() prints a CallResult and then closes its handles, so it comes
 * last.
 */
#include "bridge_session.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "overloads.h"

namespace capstan_cli::bridge {
namespace {

constexpr int32_t kInstanceMember = HALYARD_INSTANCE_MEMBER;
constexpr int32_t kStaticMember = HALYARD_STATIC_MEMBER;
constexpr int32_t kNoMatchingOverload = 6;  // the agent's code

// Borrows the string's own buffer, so the string must outlive the library call and stay unchanged
// until it returns.
const unsigned char* bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.c_str());
}

// The invokeType, names and object of a target, as the agent takes them.
struct Addressed {
    int32_t invoke_type;
    // Both names are borrowed from the Target, which must therefore outlive this struct. They are
    // null when an object handle is given.
    const unsigned char* assembly;
    const unsigned char* klass;
    int32_t object;
};
// A nonzero handle decides the case, whatever names the target carries: object 7 gives
// {kInstanceMember, nullptr, nullptr, 7}.
Addressed address(const Target& t) {
    if (t.object) return {kInstanceMember, nullptr, nullptr, t.object};
    return {kStaticMember, bytes(t.assembly), bytes(t.klass), 0};
}

}  // namespace

std::vector<std::string> session_options() { return {"--domain", "--name", "--app"}; }

// Without --domain no domain is created, and --name or --app is refused there instead of being
// silently ignored.
Session::Session(const Library& library, const Args& args) : library_(library) {
    if (!args.has("--domain")) {
        if (args.has("--name") || args.has("--app")) throw Failure{"--name and --app need --domain", 2};
        return;
    }
    std::string dir = args.get("--domain"), name = args.get("--name"), app = args.get("--app");
    struct stat st {};
    // stat follows symbolic links, so a link to a directory is accepted.
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw Failure{"--domain '" + dir + "' names no directory", 2};
    int32_t id = 0;
    message_.assign("");
    int32_t status = need(library_.TrelCreateAppDomain, "TrelCreateAppDomain")(
        args.has("--app") ? app.c_str() : nullptr, dir.c_str(), args.has("--name") ? name.c_str() : nullptr,
        &id, message_.out());
    if (status != 0) {
        // Written before the agent's Init: the domain exists and is ours to free.
        if (id) library_.TrelFreeAppDomain(id, nullptr);
        fail(status, "cannot make a domain for '" + dir + "'");
    }
    domain_ = id;
    set_top_level_domain(domain_);
}

// Borrows a domain that belongs to someone else: with owns_domain_ false, neither finish() nor the
// destructor frees it or resets the top-level domain.
Session::Session(const Library& library, int32_t domain)
    : library_(library), domain_(domain), owns_domain_(false) {}

// Covers the paths that did not reach finish(), which sets domain_ to 0 and so turns this into a
// no-op. The status is ignored, because a destructor must not throw.
Session::~Session() {
    if (domain_ && owns_domain_) {
        set_top_level_domain(0);
        library_.TrelFreeAppDomain(domain_, nullptr);
    }
}

// Frees an owned domain like the destructor, but reports a failure. A second call does nothing, as
// does a call on a borrowed domain.
void Session::finish() {
    if (!domain_ || !owns_domain_) return;
    int32_t id = domain_;
    // Cleared before the library is called: if check() throws, the destructor must not free the
    // same domain again.
    domain_ = 0;
    set_top_level_domain(0);
    message_.assign("");
    check(need(library_.TrelFreeAppDomain, "TrelFreeAppDomain")(id, message_.out()), "cannot free the domain");
}

// Does not return. The library's text wins over what, which serves just when message_ is empty;
// more is appended in either case. No other call may touch message_ between the failure and this
// point.
void Session::fail(int32_t status, const std::string& what, const std::string& more) {
    std::string text = message_.text();
    Failure failure = status_failure(text.empty() ? what : text, status);
    failure.message += more;
    throw failure;
}

void Session::check(int32_t status, const std::string& what) {
    if (status != 0) fail(status, what);
}

// Replaces the array pointer set by take() with one whose deleter returns the array to the
// library. The deleter copies the domain number, since finish() zeroes domain_, but keeps a
// pointer to library_, which must still exist when the last copy of the Value goes.
Value Session::take_written(HalyardValue& written) {
    // Read first, because take() receives written by non-const reference.
    const HalyardArray* array = written.kind == kArray ? written.u.array : nullptr;
    Value v = take(written);
    if (array) {
        const Library* library = &library_;
        int32_t domain = domain_;
        // Should the control block not fit in memory, the deleter gives the array back.
        v.array = std::shared_ptr<const HalyardArray>(array, [library, domain](const HalyardArray* a) {
            if (library->TrelFreeArray) library->TrelFreeArray(domain, a);
        });
    }
    return v;
}

// An array is released when v goes out of scope, but a handle is a bare integer and needs an
// explicit close.
void Session::discard(HalyardValue& written) {
    Value v = take_written(written);
    if (v.kind == kObject && v.i32) library_.TrelCloseInstance(domain_, v.i32);
}

// Values written back for the constructor's arguments are dropped; the new object's handle is the
// sole result, and the caller has to close it.
Value Session::create(const std::string& assembly, const std::string& klass,
                      const std::vector<Argument>& args) {
    std::vector<HalyardValue> data;
    for (const Argument& a : args) {
        if (!a.type.empty())
            throw Failure{"TYPE= names a method's parameter type; a constructor is chosen by the kinds of "
                          "the arguments alone",
                          2};
        data.push_back(to_halyard(a.value));
    }
    data.push_back(HalyardValue{});  // never read: keeps the array non-empty
    std::vector<HalyardValue> out(args.size() + 1, HalyardValue{});
    int32_t instance = 0;
    message_.assign("");
    int32_t status = need(library_.TrelCreateInstance, "TrelCreateInstance")(
        bytes(assembly), bytes(klass), static_cast<int32_t>(args.size()),
        reinterpret_cast<int32_t*>(data.data()), reinterpret_cast<int32_t*>(out.data()), &instance,
        message_.out());
    // Done before the status is looked at, so that success and failure both release what was
    // written. These releases do not receive message_, so its text is still there for fail().
    for (HalyardValue& v : out) discard(v);
    if (status == kNoMatchingOverload) {
        std::string text = message_.text();
        std::string more = candidates(Target::Static(assembly, klass), "", args.size());
        message_.assign(text);
        fail(status, "cannot create " + klass, more);
    }
    check(status, "cannot create " + klass);
    // A zero handle after a successful call becomes a default Value, not object 0.
    return instance ? Value::Object(instance) : Value();
}

// Slot 0 of out takes the return value and slot i + 1 belongs to args[i], so two arguments need
// three slots. Object handles in the returned CallResult are the caller's to close.
CallResult Session::invoke(const Target& target, const std::string& method,
                           const std::vector<Argument>& args) {
    // An argument without a type names none (a null entry), as does the whole array
    // when no argument names one: the agent then chooses by the arguments' kinds.
    std::vector<const char*> types;
    std::vector<HalyardValue> data;
    bool typed = false;
    for (const Argument& a : args) {
        // Points into args, which stays alive throughout the call.
        types.push_back(a.type.empty() ? nullptr : a.type.c_str());
        typed = typed || !a.type.empty();
        data.push_back(to_halyard(a.value));
    }
    // Never read: it keeps the array non-empty, so its address is not null.
    data.push_back(HalyardValue{});
    std::vector<HalyardValue> out(args.size() + 1, HalyardValue{});
    Addressed t = address(target);
    message_.assign("");
    int32_t status = need(library_.TrelInvokeMethod, "TrelInvokeMethod")(
        t.invoke_type, t.assembly, t.klass, t.object, method.c_str(), static_cast<int32_t>(args.size()),
        typed ? types.data() : nullptr, reinterpret_cast<int32_t*>(data.data()),
        reinterpret_cast<int32_t*>(out.data()), message_.out());
    if (status != 0) {
        // Arrays and handles already written would otherwise be lost when fail() throws.
        for (HalyardValue& v : out) discard(v);
        if (status != kNoMatchingOverload) fail(status, "cannot call " + method);
        // For an instance target candidates() makes calls of its own, each of which clears
        // message_. The text is saved and put back so that fail() reports this call's error and
        // not that of a lookup.
        std::string text = message_.text();
        std::string more = candidates(target, method, args.size());
        message_.assign(text);
        fail(status, "cannot call " + method, more);
    }
    CallResult result;
    result.value = take_written(out[0]);
    // The agent writes a value after the call for each by-reference parameter, and
    // Empty for the others: a parameter named by-reference is shown even when Empty.
    for (size_t i = 0; i < args.size(); ++i) {
        // Positions count from 1: "System.Int32&" as the type of args[0] yields an entry at
        // position 1, read from out[1], even if that slot is Empty.
        const std::string& type = args[i].type;
        if ((!type.empty() && type.back() == '&') || out[i + 1].kind != kEmpty)
            result.by_reference.emplace_back(i + 1, take_written(out[i + 1]));
    }
    return result;
}

Value Session::get_property(const Target& target, const std::string& name) {
    HalyardValue value{};
    Addressed t = address(target);
    message_.assign("");
    int32_t status = need(library_.TrelInvokeProperty, "TrelInvokeProperty")(
        t.invoke_type, t.assembly, t.klass, t.object, name.c_str(), reinterpret_cast<int32_t*>(&value),
        nullptr, 1, message_.out());
    // Taken before the status check so that an array has an owner if fail() throws. An object
    // handle has none, hence the explicit close on the error path.
    Value got = take_written(value);
    if (status != 0) {
        if (got.kind == kObject && got.i32) library_.TrelCloseInstance(domain_, got.i32);
        fail(status, "cannot get " + name);
    }
    return got;
}

// Uses the same library function as get_property, with 0 instead of 1 as the argument before the
// message. The value is input here, so nothing is taken back from it.
void Session::set_property(const Target& target, const std::string& name, const Argument& value) {
    HalyardValue v = to_halyard(value.value);
    Addressed t = address(target);
    message_.assign("");
    check(need(library_.TrelInvokeProperty, "TrelInvokeProperty")(
              t.invoke_type, t.assembly, t.klass, t.object, name.c_str(),
              reinterpret_cast<int32_t*>(&v), nullptr, 0, message_.out()),
          "cannot set " + name);
}

// Follows get_property in its cleanup: the value is taken first, and a handle written by a failed
// call is closed before the throw.
Value Session::get_field(const Target& target, const std::string& name) {
    HalyardValue value{};
    Addressed t = address(target);
    message_.assign("");
    int32_t status = need(library_.TrelGetSetField, "TrelGetSetField")(
        t.invoke_type, t.assembly, t.klass, t.object, name.c_str(), reinterpret_cast<int32_t*>(&value), 1,
        message_.out());
    Value got = take_written(value);
    if (status != 0) {
        if (got.kind == kObject && got.i32) library_.TrelCloseInstance(domain_, got.i32);
        fail(status, "cannot get field " + name);
    }
    return got;
}

void Session::set_field(const Target& target, const std::string& name, const Argument& value) {
    HalyardValue v = to_halyard(value.value);
    Addressed t = address(target);
    message_.assign("");
    check(need(library_.TrelGetSetField, "TrelGetSetField")(t.invoke_type, t.assembly, t.klass, t.object,
                                                           name.c_str(), reinterpret_cast<int32_t*>(&v), 0,
                                                           message_.out()),
          "cannot set field " + name);
}

// The answer arrives in ok, apart from the status: a type that does not match returns false, while
// a test that could not be made throws.
bool Session::is_instance_of(int32_t object, const std::string& assembly, const std::string& type) {
    int32_t ok = 0;
    message_.assign("");
    check(need(library_.TrelIsDownCastOK, "TrelIsDownCastOK")(object, assembly.c_str(), type.c_str(), &ok,
                                                             message_.out()),
          "cannot test the object against " + type);
    return ok != 0;
}

void Session::close(int32_t object) {
    // TrelCloseInstance takes no message buffer. Without this reset, fail() would report text left
    // over from an earlier call.
    message_.assign("");
    check(need(library_.TrelCloseInstance, "TrelCloseInstance")(domain_, object),
          "cannot close object " + std::to_string(object));
}

// fn and context are passed on as raw pointers and the Session does nothing to keep context alive.
// The returned handle is the caller's to close.
Value Session::create_delegate(const std::string& assembly, const std::string& type, TrelCallbackFn fn,
                               void* context) {
    int32_t handle = 0;
    message_.assign("");
    check(need(library_.TrelCreateDelegate, "TrelCreateDelegate")(bytes(assembly), bytes(type), fn, context,
                                                                 &handle, message_.out()),
          "cannot make a delegate of " + type);
    return Value::Object(handle);
}

// The cookie is what remove_handler needs later, so the caller has to keep it.
int32_t Session::add_handler(const Target& target, const std::string& event, TrelCallbackFn fn, void* context) {
    Addressed t = address(target);
    int32_t cookie = 0;
    message_.assign("");
    check(need(library_.TrelAddEventHandler, "TrelAddEventHandler")(t.invoke_type, t.assembly, t.klass, t.object,
                                                                   event.c_str(), fn, context, &cookie,
                                                                   message_.out()),
          "cannot handle the event " + event);
    return cookie;
}

void Session::remove_handler(int32_t cookie) {
    message_.assign("");
    check(need(library_.TrelRemoveEventHandler, "TrelRemoveEventHandler")(domain_, cookie, message_.out()),
          "cannot remove the handler");
}

// A static target already carries its names. For an object they are looked up through GetType,
// then the type's FullName and Assembly, then the assembly's FullName and Location.
std::string Session::candidates(const Target& target, const std::string& method, size_t arity) {
    if (!target.object) {
        VelkAssemblyInfo assembly{target.assembly.c_str(), nullptr, 0, nullptr};
        return overload_candidates(library_, assembly, target.klass, method, arity);
    }
    // The object's class and its assembly's file, from the object itself.
    std::vector<int32_t> held;
    // Records each handle as soon as it is obtained, so the loop at the end closes it even if a
    // later lookup throws.
    auto keep = [&](const Value& v) {
        if (v.kind != kObject || !v.i32) throw Failure{"no object", 1};
        held.push_back(v.i32);
        return Target::Instance(v.i32);
    };
    auto text = [&](const Value& v) {
        if (v.kind != kString) throw Failure{"no text", 1};
        return v.text;
    };
    std::string more;
    try {
        Target type = keep(invoke(target, "GetType", {}).value);
        std::string klass = text(get_property(type, "FullName"));
        Target assembly = keep(get_property(type, "Assembly"));
        std::string name = text(get_property(assembly, "FullName"));
        std::string path = text(get_property(assembly, "Location"));
        // Holds pointers into name and path, so both strings must live until overload_candidates
        // returns.
        VelkAssemblyInfo info{name.c_str(), path.empty() ? nullptr : path.c_str(), 0, nullptr};
        more = overload_candidates(library_, info, klass, method, arity);
    } catch (const Failure&) {
        // A failed lookup must not replace the error being reported, so the listing is requested
        // without assembly or class.
        more = overload_candidates(library_, VelkAssemblyInfo{nullptr, nullptr, 0, nullptr}, "", method, arity);
    }
    // Reached after success and after a caught Failure alike; the statuses are ignored so as not
    // to hide the original error.
    for (int32_t handle : held) library_.TrelCloseInstance(domain_, handle);
    return more;
}

Value Session::shown(const Value& value) {
    if (value.kind != kObject || !value.i32) return value;
    std::string text;
    try {
        CallResult r = invoke(Target::Instance(value.i32), "ToString", {});
        if (r.value.kind == kObject && r.value.i32) library_.TrelCloseInstance(domain_, r.value.i32);
        if (r.value.kind != kString || r.value.null_text) return value;
        text = r.value.text;
    } catch (const Failure&) {
        return value;
    }
    // An array's ToString() is the name of its type, which no other class can make it
    // be without also being no one-dimensional array, which the conversion refuses.
    if (text.size() > 2 && text.compare(text.size() - 2, 2, "[]") == 0) {
        // "System.Int32[]" gets here, whereas "System.Int32[,]" ends in ",]" and is shown as text.
        Value elements = elements_of(value.i32, text);
        if (elements.kind == kArray) return elements;
    }
    return Value::Text(text);
}

// Tries a direct conversion first, then one to objects whose texts are collected. A default Value
// means neither worked, and shown() falls back on the type's name. type_name must end in "[]".
Value Session::elements_of(int32_t object, const std::string& type_name) {
    if (!library_.TrelConvertToVelkType) return Value();
    const std::string element = type_name.substr(0, type_name.size() - 2);
    // The kind an array result would have, or one that takes the element type exactly;
    // any other element is shown as its ToString() text, as .NET writes it (a float,
    // a ulong above Int64, a decimal, an enumeration's name).
    int32_t kind = kEmpty;
    if (element == "System.Byte" || element == "System.SByte" || element == "System.Int16" ||
        element == "System.UInt16")
        kind = kInt32;
    else if (element == "System.Char")
        kind = kString;
    // The two descriptors say "array of element_kind". A refusal is an expected outcome here, so
    // it returns a default Value instead of throwing.
    auto convert = [&](int32_t element_kind) {
        int16_t td[2] = {static_cast<int16_t>(kArray), static_cast<int16_t>(element_kind)};
        HalyardValue written{};
        // The library receives just the union, so the kind must be set by hand for take_written to
        // recognise the array.
        written.kind = kArray;
        int32_t handle = object;
        message_.assign("");
        if (library_.TrelConvertToVelkType(&handle, &written.u, TDIter{td}, 0, 0, message_.out()) != 0)
            return Value();
        return take_written(written);
    };
    Value v = convert(kind);
    if (v.kind == kArray && v.array) {
        // Bytes travel as Int32 elements, so this flag is what still tells a byte array from the
        // other small integer types.
        v.bytes = element == "System.Byte";
        return v;
    }
    // A kind picked for a particular element type gets no second attempt as objects.
    if (kind != kEmpty) return Value();
    Value objects = convert(kObject);
    if (objects.kind != kArray || !objects.array) return Value();
    // Each element's text, kept beside the array of their pointers.
    struct Texts {
        // The header points to pointers, which point into texts, so all three must live together
        // and texts must not change once pointers is filled.
        HalyardArray header{};
        std::vector<std::string> texts;
        std::vector<const char*> pointers;
    };
    auto texts = std::make_shared<Texts>();
    const HalyardArray& a = *objects.array;
    texts->texts.reserve(a.count);
    for (int32_t i = 0; i < a.count; ++i) {
        Value text = a.u.i32[i] ? shown(Value::Object(a.u.i32[i])) : Value();
        texts->texts.push_back(text.kind == kString ? text.text : "");
    }
    // A null element stays null.
    for (int32_t i = 0; i < a.count; ++i) texts->pointers.push_back(a.u.i32[i] ? texts->texts[i].c_str() : nullptr);
    texts->header.elementKind = kString;
    texts->header.count = a.count;
    texts->header.u.items = a.count ? texts->pointers.data() : nullptr;
    Value out;
    out.kind = kArray;
    // Shares ownership of the whole Texts while pointing at its header, so the strings last as
    // long as the array. The library did not allocate this one, so TrelFreeArray plays no part.
    out.array = std::shared_ptr<const HalyardArray>(texts, &texts->header);
    return out;
}

// The returned handle is a new .NET object that the caller must close.
int32_t Session::array_object(const Value& array) {
    HalyardValue h = to_halyard(array);
    int16_t kind = static_cast<int16_t>(kArray);
    int32_t handle = 0;
    message_.assign("");
    check(need(library_.TrelConvertToTrelType, "TrelConvertToTrelType")(&h.u, TDIter{&kind}, nullptr, &handle,
                                                                       message_.out()),
          "cannot make a .NET array of the array");
    if (!handle) throw Failure{"a null array is no object", 1};
    return handle;
}

// With json, the caller must already have begun the object that is ended here. Handles are closed
// even when has_result is false and the result is not printed.
void show(Session& session, CallResult result, JsonWriter* json, bool has_result) {
    // An Empty result prints nothing as plain text but is still reported in JSON.
    has_result = has_result && (result.value.kind != kEmpty || json);
    if (json) {
        if (has_result) {
            // Names the kind before shown() converts the value, so an object printed as text is
            // still labelled as an object.
            json->key("kind").value(kind_name(result.value.kind)).key("result");
            write_json(*json, session.shown(result.value));
        }
        json->key("byReference").begin_array();
        for (const auto& [position, value] : result.by_reference) {
            json->begin_object().key("argument").value(static_cast<int64_t>(position));
            json->key("kind").value(kind_name(value.kind)).key("value");
            write_json(*json, session.shown(value));
            json->end_object();
        }
        json->end_array().end_object();
        std::printf("%s\n", json->str().c_str());
    } else {
        if (has_result) std::printf("%s\n", session.text_of(result.value).c_str());
        for (const auto& [position, value] : result.by_reference)
            std::printf("argument %zu: %s\n", position, session.text_of(value).c_str());
    }
    // Flushed before the handles are closed, since close() can throw and the output should be out
    // by then.
    std::fflush(stdout);
    // Runs after printing because shown() still calls ToString() on these handles.
    auto release = [&](const Value& v) {
        if (v.kind == kObject && v.i32) session.close(v.i32);
    };
    release(result.value);
    for (const auto& entry : result.by_reference) release(entry.second);
}

}  // namespace capstan_cli::bridge
