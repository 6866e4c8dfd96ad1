/*
 * Calls the library's catalogue and bridge exports, writes what comes back as text and releases
 * the memory handed over, so that a call's outcome can be handled as one string. A status other
 * than 0 goes into that text instead of stopping the work. Built on these wrappers are short
 * scenarios that take a domain and a number k, gathered at the end into a table of cases, each
 * tagged with where it belongs. Most bridge calls pass no domain: they depend on the top-level
 * domain set for the thread, which must be the one that issued the handles in use. Each thread
 * counts its own export calls.
 */
#include "calls.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "bstr_text.h"
#include "host.h"
#include "paths.h"

namespace relcalls {

using testsupport::bstr_text;

// Handed out by reference, so a caller can read the count or set it back. Being thread_local it
// needs no lock, but a total over several threads has to be added up by those threads.
int64_t& export_calls() {
    thread_local int64_t count = 0;
    return count;
}

namespace {

// Counts one export call; returns its status.
int32_t counted(int32_t status) {
    // The export has already run when this is reached, since its status is the argument. A refused
    // call is therefore counted like a successful one.
    ++export_calls();
    return status;
}

std::string num(int64_t v) { return std::to_string(v); }

}  // namespace

// ---- The catalogue -------------------------------------------------------------------

VelkAssemblyInfo by_name(const char* name) { return VelkAssemblyInfo{name, nullptr, 0, nullptr}; }

// The record holds a bare pointer, so the path needs an owner that outlives every use of it. Nodes
// of a std::set do not move when others are inserted, and nothing is erased here, so the pointer
// stays good; the same path given twice yields the same pointer. The lock is there because threads
// insert into the one set.
VelkAssemblyInfo by_path(const std::string& path) {
    static std::mutex mutex;
    static std::set<std::string> kept;
    std::lock_guard<std::mutex> lock(mutex);
    return VelkAssemblyInfo{"unused-name", kept.insert(path).first->c_str(), 0, nullptr};
}

namespace {

// The fields stand in a fixed order with bars between them, and the last is either the enum's
// content or a dash. An enum over System.Int32 with Red = 0 and Blue = 1 ends in
// "System.Int32:Red=0,Blue=1}".
std::string type_text(const VelkTypeInfo& t) {
    std::string out = "{" + bstr_text(t.pFullName) + "|" + bstr_text(t.pAsmName) + "|" +
                      bstr_text(t.pQualifiedName) + "|" + bstr_text(t.pElemFullName) + "|" +
                      bstr_text(t.pElemAsmName) + "|" + num(t.flags) + "|" + num(t.arrayRank) + "|";
    if (const VelkEnumInfo* e = t.pEnumInfo) {
        out += bstr_text(e->pUnderlyingType) + ":";
        for (int32_t i = 0; i < e->numNames; ++i)
            out += (i ? "," : "") + bstr_text(e->pNames[i]) + "=" + num(e->pValues[i]);
    } else {
        out += "-";
    }
    return out + "}";
}

}  // namespace

// The record comes by value because the export writes its count and array into it; the caller's
// own copy stays as it was.
std::string namespaces(VelkAssemblyInfo info) {
    int32_t status = counted(TrelListClassesInAssembly(&info, nullptr));
    std::string out = "status " + num(status) + " namespaces " + num(info.numNameSpaces);
    // The array is tested along with the count, so a count without an array is still reported but
    // never followed.
    for (int32_t i = 0; i < info.numNameSpaces && info.ppNameSpaceArray; ++i) {
        const VelkNamespaceInfo* ns = info.ppNameSpaceArray[i];
        out += " [" + bstr_text(ns->pNameSpaceName) + ":";
        for (int32_t k = 0; k < ns->numClasses; ++k)
            out += " " + bstr_text(ns->pClassNames[k]) + "=" + num(ns->pClassFlags[k]);
        out += "]";
    }
    // The release needs the count as well as the array, so neither may be changed before this
    // point. All strings have been copied into the text by now.
    if (info.ppNameSpaceArray)
        out += " free " + num(counted(TrelFreeNamespaceArray(info.ppNameSpaceArray, info.numNameSpaces)));
    return out;
}

std::string class_info(VelkAssemblyInfo info, const char* className) {
    // Cleared first, so that a call that fails without touching the record reads as flags 0 and no
    // base list.
    VelkClassInfo record{};
    int32_t status = counted(TrelGetClassInfo(info, className, &record));
    std::string out = "status " + num(status) + " flags " + num(record.flags);
    if (const VelkBaseClassList* bases = record.pBaseClassList) {
        out += " bases " + num(bases->numBaseClasses);
        for (int32_t i = 0; i < bases->numBaseClasses; ++i) {
            const VelkBaseClassInfo* b = bases->ppBaseClassArray[i];
            out += " [" + bstr_text(b->pName) + "|" + bstr_text(b->pFullName) + "|" + bstr_text(b->pAsmName) + "]";
        }
    }
    // Released whatever the status was, also when the record is still empty; the status of the
    // release is part of the text.
    out += " free " + num(counted(TrelFreeVelkClassInfo(&record)));
    return out;
}

// With load_methods true the export lists the methods, with false the constructors. The text has
// one line for each method and a deeper indented one for each parameter.
std::string methods(VelkAssemblyInfo info, const char* className, bool load_methods) {
    VelkMethList* list = nullptr;
    int32_t status = counted(TrelListMethodsInClass(info, className, &list, load_methods ? 1 : 0));
    std::string out = "status " + num(status);
    // Without a list there is nothing to walk or to release, so the text ends here.
    if (!list) return out + " no list";
    out += " methods " + num(list->numMethods);
    for (int32_t i = 0; i < list->numMethods; ++i) {
        const VelkMethodInfo* m = list->ppMethodArray[i];
        out += "\n  " + num(m->flags) + " " + bstr_text(m->pName) + " opt " + num(m->numOptParams) +
               " decl " + bstr_text(m->pDeclTypeName) + " reserved " + bstr_text(m->pReserved);
        for (int32_t p = 0; p < m->numParams; ++p) {
            const VelkParamInfo* param = m->ppParamArray[p];
            out += "\n    " + num(param->flags) + " " + bstr_text(param->pName) + " " + type_text(param->typeInfo);
        }
    }
    // The release comes last because the loops above read strings that belong to the list.
    return out + "\n  free " + num(counted(TrelFreeVelkMethList(list)));
}

// Follows the same path as methods(): list, write, release, with an early end when no list came
// back.
std::string props(VelkAssemblyInfo info, const char* className) {
    VelkPropList* list = nullptr;
    int32_t status = counted(TrelListPropsInClass(info, className, &list));
    std::string out = "status " + num(status);
    if (!list) return out + " no list";
    out += " props " + num(list->numProps);
    for (int32_t i = 0; i < list->numProps; ++i) {
        const VelkPropInfo* p = list->ppPropArray[i];
        out += "\n  " + num(p->flags) + " " + bstr_text(p->pName) + " decl " + bstr_text(p->pDeclTypeName) +
               " " + type_text(p->typeInfo);
    }
    return out + "\n  free " + num(counted(TrelFreeVelkPropList(list)));
}

std::string strong_name(VelkAssemblyInfo info) {
    BSTR name = nullptr;
    int32_t status = counted(TrelGetStrongAssemblyName(info, &name));
    // The text is copied out before the BSTR is released below.
    std::string out = "status " + num(status) + " " + bstr_text(name);
    if (name) {
        // The BSTR is the run time's; only its own release may free it: Mono's where
        // Mono runs, else the C heap's (the library makes .NET's BSTRs with malloc, the
        // length before the text).
        using FreeBstr = void (*)(void*);
        // Searched among the symbols already loaded into the process, so nothing here has to link
        // against Mono. The search happens once, at the first name to be released, and its answer,
        // null included, is kept for all threads.
        static const auto free_bstr = reinterpret_cast<FreeBstr>(dlsym(RTLD_DEFAULT, "mono_free_bstr"));
        if (free_bstr)
            free_bstr(name);
        else
            std::free(reinterpret_cast<char*>(name) - sizeof(uint32_t));
    }
    return out;
}

// ---- The bridge ------------------------------------------------------------------------

Value I32(int32_t v) {
    Value out{};
    out.kind = 1;
    out.u.i32 = v;
    return out;
}
Value Str(const char* text) {
    // Only borrows the pointer: the text must live until the call that uses it has returned. Such
    // a value must not go to take(), which would free memory that may not come from malloc.
    Value out{};
    out.kind = 4;
    out.u.text = text;
    return out;
}
Value Dbl(double v) {
    Value out{};
    out.kind = 2;
    out.u.f64 = v;
    return out;
}
Value Bool(bool v) {
    // A bool travels in the integer member as 1 or 0; only the kind tells it from an Int32.
    Value out{};
    out.kind = 3;
    out.u.i32 = v ? 1 : 0;
    return out;
}
// Kind 0 serves both as the place of a by-reference argument and as the slot into which a result
// is written.
Value Empty() { return Value{}; }

// Writes a value the library returned and uses it up: a string is freed here. Its pointer is then
// set to null, so a second take() gives "string:<null>" instead of freeing twice.
std::string take(Value& v) {
    switch (v.kind) {
        case 0: return "empty";
        case 1: return "int:" + num(v.u.i32);
        case 2: {
            // Seventeen significant digits are enough to tell any two doubles apart. The longest
            // text is 7 characters of prefix and 24 of number, as in a negative value with a
            // three-digit exponent, which fits in 40 with the final zero.
            char buffer[40];
            std::snprintf(buffer, sizeof buffer, "double:%.17g", v.u.f64);
            return buffer;
        }
        case 3: return v.u.i32 ? "bool:true" : "bool:false";
        case 4: {
            std::string text = v.u.text ? "string:" + std::string(v.u.text) : "string:<null>";
            std::free(const_cast<char*>(v.u.text));
            v.u.text = nullptr;
            return text;
        }
        // The handle's number is left out of the text, so two results that differ only in it read
        // the same.
        case 5: return "object";
        default: return "kind " + num(v.kind);
    }
}

// The flag keeps an empty message apart from none at all: status 9 gives "status 9: " in the first
// case and "status 9 (no message)" in the second.
std::string failure(int32_t status, bool delivered, const std::string& message) {
    return "status " + num(status) + (delivered ? ": " + message : " (no message)");
}

const unsigned char* target_assembly() {
    // Static, so that the pointer returned stays valid after the function ends.
    static const std::string path = testpaths::fixture("BridgeTarget.dll");
    return reinterpret_cast<const unsigned char*>(path.c_str());
}

namespace {

const unsigned char* text(const char* s) { return reinterpret_cast<const unsigned char*>(s); }
// No arguments are passed as a null pointer. The result points into the caller's vector, which
// must not grow or go away before the call returns.
int32_t* data(std::vector<Value>& args) { return args.empty() ? nullptr : reinterpret_cast<int32_t*>(args.data()); }

}  // namespace

// An object of 0 means a static call, so klass is needed then. With an object, klass may be null,
// or may name the class whose member is wanted.
std::string call(int32_t object, const char* klass, const char* method, std::vector<const char*> types,
                 std::vector<Value> args, const char* assembly) {
    // A named assembly wins; otherwise a class is looked for in the fixture, and without a class
    // no assembly is passed either.
    const unsigned char* asm_name = assembly ? text(assembly) : klass ? target_assembly() : nullptr;
    relhost::HostString err;
    // Slot 0 is for the result and slot i for argument i, counted from 1, so two arguments need
    // three slots. All start as kind 0, which is how slots left unwritten are recognised below.
    std::vector<Value> out(args.size() + 1);
    const int32_t invoke_type = object ? 0 : 1;
    int32_t status = counted(TrelInvokeMethod(invoke_type, asm_name,
                                              klass ? text(klass) : nullptr, object, method,
                                              static_cast<int32_t>(args.size()),
                                              types.empty() ? nullptr : types.data(), data(args),
                                              reinterpret_cast<int32_t*>(out.data()), err.out()));
    if (status != 0) return failure(status, err.delivered(), err.text());
    std::string result = take(out[0]);
    // Only slots that were filled appear: an Int32 of 5 in slot 2 adds " out2=int:5". Going
    // through take() also frees strings handed back this way.
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i].kind != 0) result += " out" + num(static_cast<int64_t>(i)) + "=" + take(out[i]);
    return result;
}

// Returns 0 on failure and only then writes why. Callers must test for 0 before going on, because
// call() would take it for a static call.
int32_t make(const char* klass, std::vector<Value> args, std::string* why, const char* assembly) {
    relhost::HostString err;
    int32_t instance = 0;
    int32_t status = counted(TrelCreateInstance(assembly ? text(assembly) : target_assembly(), text(klass), static_cast<int32_t>(args.size()),
                                                data(args), nullptr, &instance, err.out()));
    if (status != 0) {
        if (why) *why = "make " + std::string(klass) + ": " + failure(status, err.delivered(), err.text());
        return 0;
    }
    return instance;
}

// Writes the field when set is given and reads it when set is null; the export is told which by 0
// or 1.
std::string field(int32_t object, const char* name, Value* set) {
    relhost::HostString err;
    Value v = set ? *set : Empty();
    int32_t status = counted(TrelGetSetField(0, nullptr, nullptr, object, name, reinterpret_cast<int32_t*>(&v),
                                             set ? 0 : 1, err.out()));
    if (status != 0) return failure(status, err.delivered(), err.text());
    // After a write the value is not passed to take(), since its string still belongs to the
    // caller. After a read the string is ours to free.
    return set ? "set" : take(v);
}

std::string property(int32_t object, const char* name) {
    relhost::HostString err;
    Value v = Empty();
    int32_t status = counted(TrelInvokeProperty(0, nullptr, nullptr, object, name, reinterpret_cast<int32_t*>(&v),
                                                nullptr, 1, err.out()));
    if (status != 0) return failure(status, err.delivered(), err.text());
    return take(v);
}

std::string is_a(int32_t object, const char* type) {
    relhost::HostString err;
    // Starts at a value that is neither answer, so a call that returns 0 without writing one shows
    // up as "isOK -1".
    int32_t ok = -1;
    int32_t status = counted(TrelIsDownCastOK(object, reinterpret_cast<const char*>(target_assembly()), type, &ok,
                                              err.out()));
    if (status != 0) return failure(status, err.delivered(), err.text());
    return ok == 1 ? "yes" : ok == 0 ? "no" : "isOK " + num(ok);
}

// The domain must be the one whose agent issued the handle; it is passed on directly and does not
// depend on the thread's setting.
std::string close(int32_t domain, int32_t object) {
    int32_t status = counted(TrelCloseInstance(domain, object));
    return status ? "close status " + num(status) : "closed";
}

// ---- The cases of the thread run ---------------------------------------------------------

namespace {

const char* const kTarget = "Capstan.Fixtures.BridgeTarget";
const char* const kDerived = "Capstan.Fixtures.DerivedTarget";
const char* const kRemote = "Capstan.Fixtures.RemoteTarget";
const char* const kCopied = "Capstan.Fixtures.CopiedTarget";

std::string fixture(const char* name) { return testpaths::fixture(name); }

// An object's whole life through one agent: made, written, read, called, tested, closed.
std::string instance_life(int32_t domain, int k) {
    std::string why;
    // A failed creation leaves nothing to close, so the reason alone is the result.
    int32_t object = make(kTarget, {I32(k % 1000)}, &why);
    if (!object) return why;
    // Kept in a variable because set only points at its text while the field is written.
    std::string label = "thread label " + num(k);
    Value set = Str(label.c_str());
    std::string out = field(object, "Label", &set);
    out += " | " + property(object, "Summary");
    out += " | " + call(object, nullptr, "Scale", {"int"}, {I32(3)});
    out += " | " + call(object, nullptr, "Touch");
    out += " | " + field(object, "Count");
    out += " | " + is_a(object, "Capstan.Fixtures.IDescribed");
    out += " | " + is_a(object, "Capstan.Fixtures.DerivedTarget");
    out += " | " + call(object, nullptr, "Describe");
    return out + " | " + close(domain, object);
}

// Members chosen by the class named: the derived class's own, or its base's.
std::string derived(int32_t domain, int k) {
    std::string why;
    // The argument runs from 1 to 50 for k from 0 up and is never 0: k = 49 gives 50, k = 50 gives
    // 1.
    int32_t object = make(kDerived, {I32(k % 50 + 1)}, &why);
    if (!object) return why;
    std::string out = call(object, nullptr, "Scale", {"int"}, {I32(2)});
    out += " | " + call(object, kTarget, "Scale", {"int"}, {I32(2)});
    out += " | " + call(object, nullptr, "Describe");
    out += " | " + call(object, nullptr, "FailOnInstance");
    return out + " | " + close(domain, object);
}

std::string statics(int32_t, int k) {
    // The accented letter takes two bytes in UTF-8, so length in bytes and in characters differ:
    // for k = 7 the text has 8 bytes but 7 characters.
    std::string text = "h\xc3\xa9llo " + num(k);
    std::string out = call(0, kTarget, "Add", {"int", "int"}, {I32(k), I32(1000)});
    out += " | " + call(0, kTarget, "Echo", {"string"}, {Str(text.c_str())});
    // No type names are given here, so the arguments' own kinds are all the library has to go by.
    out += " | " + call(0, kTarget, "Length", {}, {Str(text.c_str())});
    // The two empty values hold the places of the by-reference integers; with the first argument
    // they make four output slots.
    out += " | " + call(0, kTarget, "Split", {"int", "int&", "int&"}, {I32(k), Empty(), Empty()});
    // A quarter is exact in binary, so the argument carries no rounding of its own for any k.
    out += " | " + call(0, kTarget, "Half", {"double"}, {Dbl(k + 0.25)});
    return out + " | " + call(0, kTarget, "Not", {}, {Bool(k % 2 == 1)});
}

std::string failures(int32_t domain, int k) {
    std::string message = "failure number " + num(k);
    std::string out = call(0, kTarget, "Fail", {"string"}, {Str(message.c_str())});
    out += " | " + call(0, kTarget, "NoSuchMethod");
    out += " | " + call(0, "Capstan.Fixtures.NoSuchClass", "Anything");
    // A string is passed where "int" is named, so that the refusal of an unsuitable argument is
    // covered too.
    out += " | " + call(0, kTarget, "Add", {"int", "int"}, {Str("not a number"), I32(1)});
    // Handles this agent never issued.
    out += " | " + call(0x7ffff000 + k % 100, nullptr, "Describe");
    // Uses the same number as the call before. The remainder keeps it inside int32_t: at most
    // 0x7ffff000 + 99 = 0x7ffff063.
    return out + " | " + close(domain, 0x7ffff000 + k % 100);
}

std::string conversions(int32_t domain, int k) {
    relhost::HostString err;
    int16_t int_kind = 1, double_kind = 2, string_kind = 4;
    // For k = 5 the object made below holds 15, and the conversions back should read "double 15"
    // and "int 15".
    int32_t value = k * 3, handle = 0;
    int32_t status = counted(TrelConvertToTrelType(&value, TDIter{&int_kind}, "System.Int64", &handle, err.out()));
    if (status) return failure(status, err.delivered(), err.text());
    double back = 0;
    // The 0 after the kind leaves the handle open, as the next two conversions still need it; the
    // last one passes 1 and so closes it.
    status = counted(TrelConvertToVelkType(&handle, &back, TDIter{&double_kind}, 0, 0, err.out()));
    std::string out = status ? failure(status, err.delivered(), err.text()) : "double " + num(static_cast<int64_t>(back));
    char* as_text = nullptr;
    status = counted(TrelConvertToVelkType(&handle, &as_text, TDIter{&string_kind}, 0, 0, err.out()));
    out += " | " + (status ? failure(status, err.delivered(), err.text()) : "text " + std::string(as_text ? as_text : "<null>"));
    // The string was allocated for the host, which has to free it. After a failed conversion the
    // pointer is still null unless the call wrote to it, and freeing null does nothing.
    std::free(as_text);
    int32_t narrowed = 0;
    status = counted(TrelConvertToVelkType(&handle, &narrowed, TDIter{&int_kind}, 1, 0, err.out()));
    out += " | " + (status ? failure(status, err.delivered(), err.text()) : "int " + num(narrowed));
    // Closed by the conversion above: closing again is refused.
    return out + " | " + close(domain, handle);
}

// Neither parameter is used: the call passes no domain, so the answer shows which one the thread
// was set to.
std::string domain_name(int32_t, int) { return call(0, kTarget, "DomainName"); }

// A MarshalByRefObject made in the case's domain, reached from the default agent
// through a proxy; and a serializable one made by the default agent, copied there.
std::string marshalled(int32_t domain, int k) {
    // Expects the thread to be set to the given domain on entry, and leaves it so on both ways
    // out. In between, the setting is switched before each group of calls, since a handle means
    // something only to the agent that issued it.
    std::string why;
    int32_t remote = make(kRemote, {I32(k)}, &why);
    if (!remote) return why;
    // The export is told the domain the object comes from; the one it goes to is the thread's
    // current setting, so the switch has to come first.
    relhost::set_top_level_domain(0);
    int32_t proxy = 0;
    int32_t status = counted(TrelGetMarshaledInstance(domain, remote, &proxy));
    std::string out = "marshal status " + num(status);
    out += " | " + call(proxy, nullptr, "Increment");
    out += " | " + call(proxy, nullptr, "DomainName");
    out += " | " + close(0, proxy);

    // Made while the default domain is still set, so this handle belongs to the default agent.
    int32_t copied = make(kCopied, {I32(k + 5)}, &why);
    // Now the other direction: the object comes from domain 0 and the copy's handle is issued in
    // the case's domain.
    relhost::set_top_level_domain(domain);
    int32_t copy = 0;
    status = counted(TrelGetMarshaledInstance(0, copied, &copy));
    out += " | copy status " + num(status);
    out += " | " + call(copy, nullptr, "Increment");
    out += " | " + call(copy, nullptr, "DomainName");
    out += " | " + call(remote, nullptr, "Increment");  // the original saw the proxy's call
    out += " | " + close(domain, copy);
    out += " | " + close(domain, remote);
    // The handle of the copied object's original belongs to the default agent, so it can be called
    // only after switching back.
    relhost::set_top_level_domain(0);
    out += " | " + call(copied, nullptr, "Increment");  // the original is separate from the copy
    out += " | " + close(0, copied);
    relhost::set_top_level_domain(domain);
    return out;
}

// Makes three cases of one scenario, one for each kind of domain: "statics" becomes
// "statics@default", "statics@shared" and "statics@own".
template <std::string (*Fn)(int32_t, int)>
std::vector<Case> everywhere(const char* name) {
    return {{std::string(name) + "@default", kDefault, Fn},
            {std::string(name) + "@shared", kShared, Fn},
            {std::string(name) + "@own", kOwn, Fn}};
}

// The catalogue cases ignore both the domain and k, so they ask the same question each time they
// run. Missing assemblies and classes are among them, so that the failing paths run beside the
// successful ones.
std::vector<Case> all_cases() {
    std::vector<Case> out = {
        {"namespaces ListingTree", kNowhere, [](int32_t, int) { return namespaces(by_path(fixture("ListingTree.dll"))); }},
        {"namespaces BridgeTarget", kNowhere,
         [](int32_t, int) { return namespaces(by_path(fixture("BridgeTarget.dll"))); }},
        {"namespaces System.Xml", kNowhere, [](int32_t, int) { return namespaces(by_name("System.Xml")); }},
        {"namespaces missing", kNowhere, [](int32_t, int) { return namespaces(by_name("No.Such.Assembly")); }},
        {"class FileNotFoundException", kNowhere,
         [](int32_t, int) { return class_info(by_name("mscorlib"), "System.IO.FileNotFoundException"); }},
        {"class DerivedTarget", kNowhere,
         [](int32_t, int) { return class_info(by_path(fixture("BridgeTarget.dll")), "DerivedTarget"); }},
        {"class IDescribed", kNowhere,
         [](int32_t, int) { return class_info(by_path(fixture("BridgeTarget.dll")), "Capstan.Fixtures.IDescribed"); }},
        {"class in missing assembly", kNowhere,
         [](int32_t, int) { return class_info(by_name("No.Such.Assembly"), "Anything"); }},
        {"methods BridgeTarget", kNowhere,
         [](int32_t, int) { return methods(by_path(fixture("BridgeTarget.dll")), "BridgeTarget", true); }},
        {"ctors BridgeTarget", kNowhere,
         [](int32_t, int) { return methods(by_path(fixture("BridgeTarget.dll")), "BridgeTarget", false); }},
        {"methods Methods", kNowhere,
         [](int32_t, int) { return methods(by_path(fixture("MembersFixture.dll")), "Methods", true); }},
        {"methods Hashtable", kNowhere,
         [](int32_t, int) { return methods(by_name("mscorlib"), "System.Collections.Hashtable", true); }},
        {"methods of missing class", kNowhere,
         [](int32_t, int) { return methods(by_name("mscorlib"), "System.NoSuchClass", true); }},
        {"props BridgeTarget", kNowhere,
         [](int32_t, int) { return props(by_path(fixture("BridgeTarget.dll")), "BridgeTarget"); }},
        {"props DateTime", kNowhere, [](int32_t, int) { return props(by_name("mscorlib"), "System.DateTime"); }},
        {"props of missing class", kNowhere,
         [](int32_t, int) { return props(by_name("mscorlib"), "System.NoSuchClass"); }},
        {"strong name System.Xml", kNowhere, [](int32_t, int) { return strong_name(by_name("System.Xml")); }},
    };
    for (auto& c : everywhere<instance_life>("instance")) out.push_back(c);
    for (auto& c : everywhere<derived>("derived")) out.push_back(c);
    for (auto& c : everywhere<statics>("statics")) out.push_back(c);
    for (auto& c : everywhere<failures>("failures")) out.push_back(c);
    for (auto& c : everywhere<conversions>("conversions")) out.push_back(c);
    for (auto& c : everywhere<domain_name>("domain name")) out.push_back(c);
    // There is no @default variant: source and target would then be the same domain, where
    // marshalling gives back the same handle instead of a proxy or a copy.
    out.push_back({"marshalled@shared", kShared, marshalled});
    out.push_back({"marshalled@own", kOwn, marshalled});
    return out;
}

}  // namespace

// The table is built once, at the first call, even if several threads arrive together. It does not
// change afterwards, so references to its cases stay valid and can be read without a lock.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = all_cases();
    return all;
}

}  // namespace relcalls
