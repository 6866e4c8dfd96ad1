#include "catalogue/failure_reason.h"

#include <new>

#include "platform/dotnet/exception.h"
#include "platform/dotnet/mono_api.h"
#include "platform/heap.h"

namespace capstan::catalogue::reason {

namespace {

thread_local std::string t_reason;
thread_local bool t_has = false;

std::string Utf8(MonoString* s) {
    if (!s) return "";
    MonoError error;
    char* text = mono_string_to_utf8_checked(s, &error);
    if (!mono_error_ok(&error)) {
        mono_error_cleanup(&error);
        return "";
    }
    std::string out = text ? text : "";
    mono_free(text);
    return out;
}

// A property of a managed object read without running anything that could throw into
// these frames: null on any failure.
MonoObject* Property(MonoObject* obj, const char* name) {
    if (!obj) return nullptr;
    for (MonoClass* k = mono_object_get_class(obj); k; k = mono_class_get_parent(k)) {
        MonoProperty* p = mono_class_get_property_from_name(k, name);
        if (!p) continue;
        MonoMethod* getter = mono_property_get_get_method(p);
        if (getter) getter = mono_object_get_virtual_method(obj, getter);
        if (!getter) return nullptr;
        MonoObject* exc = nullptr;
        MonoObject* value = mono_runtime_invoke(getter, obj, nullptr, &exc);
        return exc ? nullptr : value;
    }
    return nullptr;
}

std::string ClassName(MonoObject* obj) {
    MonoClass* k = mono_object_get_class(obj);
    const char* ns = mono_class_get_namespace(k);
    std::string name = ns && *ns ? std::string(ns) + "." : "";
    return name + mono_class_get_name(k);
}

bool Is(MonoObject* obj, const char* ns, const char* name) {
    for (MonoClass* k = mono_object_get_class(obj); k; k = mono_class_get_parent(k))
        if (std::string(mono_class_get_namespace(k)) == ns && std::string(mono_class_get_name(k)) == name)
            return true;
    return false;
}

// The text between the first pair of single quotes of a run-time message, or "".
std::string Quoted(const std::string& message) {
    size_t open = message.find('\'');
    if (open == std::string::npos) return "";
    size_t close = message.find('\'', open + 1);
    return close == std::string::npos ? "" : message.substr(open + 1, close - open - 1);
}

std::string DescribeObject(MonoObject* exc, int depth) {
    if (!exc) return "a failure of the run time";
    const std::string message = Utf8(reinterpret_cast<MonoString*>(Property(exc, "Message")));
    if (depth < 4 && Is(exc, "System.Reflection", "ReflectionTypeLoadException")) {
        auto* loader = reinterpret_cast<MonoArray*>(Property(exc, "LoaderExceptions"));
        for (uintptr_t i = 0, n = loader ? mono_array_length(loader) : 0; i < n; ++i)
            if (MonoObject* inner = mono_array_get(loader, MonoObject*, i)) return DescribeObject(inner, depth + 1);
    }
    if (depth < 4 && Is(exc, "System.Reflection", "TargetInvocationException"))
        if (MonoObject* inner = Property(exc, "InnerException")) return DescribeObject(inner, depth + 1);
    if (Is(exc, "System.IO", "FileNotFoundException") || Is(exc, "System.IO", "FileLoadException") ||
        Is(exc, "System", "BadImageFormatException")) {
        std::string named = Utf8(reinterpret_cast<MonoString*>(Property(exc, "FileName")));
        if (named.empty()) named = Quoted(message);
        if (!named.empty()) return "the dependency '" + named + "' could not be loaded";
    }
    if (Is(exc, "System", "TypeLoadException")) {
        // "Could not load type 'T' from assembly 'A, ...'": the assembly lacks the type.
        size_t from = message.find(" from assembly '");
        if (from != std::string::npos) {
            std::string assembly = Quoted(message.substr(from + 1));
            if (!assembly.empty())
                return "the dependency '" + assembly + "' could not be loaded, or lacks the type '" +
                       Quoted(message) + "'";
        }
    }
    return ClassName(exc) + (message.empty() ? "" : ": " + message);
}

}  // namespace

void Clear() noexcept {
    t_reason.clear();
    t_has = false;
}

void Set(const std::string& text) noexcept {
    try {
        t_reason = text;
        t_has = true;
    } catch (...) {
        t_reason.clear();
        t_has = true;  // a reason was met; memory ran short describing it
    }
}

void SetJoined(const char* before, const char* name, const char* after) noexcept {
    try {
        Set(std::string(before ? before : "") + (name ? name : "") + (after ? after : ""));
    } catch (...) {
        Set("");
    }
}

void Wrap(const std::string& context) noexcept {
    try {
        t_reason = t_has && !t_reason.empty() ? context + ": " + t_reason : context;
        t_has = true;
    } catch (...) {
    }
}

bool Has() noexcept { return t_has; }

int32_t Settle(int32_t status, const char* fallback) noexcept {
    if (status == 0) {
        Clear();
    } else if (!t_has) {
        Set(fallback);
    }
    return status;
}

const std::string& Text() noexcept { return t_reason; }

std::string Describe(const dotnet::ManagedException& e) noexcept {
    try {
        return DescribeObject(e.object().get(), 0);
    } catch (...) {
        try {
            return e.what();
        } catch (...) {
            return "";
        }
    }
}

std::string DescribeCurrent() noexcept {
    try {
        throw;
    } catch (const dotnet::ManagedException& e) {
        return Describe(e);
    } catch (const heap::Exhausted&) {
        return "the native heap was exhausted";
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (...) {
        return "";
    }
}

void SetCurrent(const char* context) noexcept {
    try {
        std::string why = DescribeCurrent();
        Set(why.empty() ? std::string(context) : std::string(context) + ": " + why);
    } catch (...) {
        Set("");
    }
}

void WrapCurrent(const char* before, const char* name, const char* after) noexcept {
    try {
        if (!t_has) Set(DescribeCurrent());
        Wrap(std::string(before ? before : "") + (name ? name : "") + (after ? after : ""));
    } catch (...) {
    }
}

}  // namespace capstan::catalogue::reason
