/*
 * Turns a managed exception into a short text for a reader. It goes through wrapper exceptions to
 * an inner cause, names the dependency when a load failed, and otherwise gives class and message.
 * The helpers call Mono directly and answer failures with an empty string or null, so that trouble
 * while describing costs only detail; what() is the last resort.
 */
#include "platform/dotnet/failure_text.h"

#include "platform/mono/mono_api.h"

namespace capstan::dotnet {
namespace {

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
        // The walk finds the nearest class that declares the property; the getter is then resolved
        // on the object, so an override in a subclass runs.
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
    // Names are compared all the way up the base classes, so a subclass counts as its base.
    for (MonoClass* k = mono_object_get_class(obj); k; k = mono_class_get_parent(k))
        if (std::string(mono_class_get_namespace(k)) == ns && std::string(mono_class_get_name(k)) == name)
            return true;
    return false;
}

std::string DescribeObject(MonoObject* exc, int depth) {
    if (!exc) return "a failure of the run time";
    const std::string message = Utf8(reinterpret_cast<MonoString*>(Property(exc, "Message")));
    // At most four wrappers are opened, at depths 0 to 3. At depth 4 the exception is described as
    // it stands, which bounds the recursion on a long or circular chain.
    if (depth < 4 && Is(exc, "System.Reflection", "ReflectionTypeLoadException")) {
        auto* loader = reinterpret_cast<MonoArray*>(Property(exc, "LoaderExceptions"));
        // The first entry that is not null decides; null entries carry no cause and are passed
        // over.
        for (uintptr_t i = 0, n = loader ? mono_array_length(loader) : 0; i < n; ++i)
            if (MonoObject* inner = mono_array_get(loader, MonoObject*, i)) return DescribeObject(inner, depth + 1);
    }
    if (depth < 4 && Is(exc, "System.Reflection", "TargetInvocationException"))
        if (MonoObject* inner = Property(exc, "InnerException")) return DescribeObject(inner, depth + 1);
    if (Is(exc, "System.IO", "FileNotFoundException") || Is(exc, "System.IO", "FileLoadException") ||
        Is(exc, "System", "BadImageFormatException")) {
        std::string named = Utf8(reinterpret_cast<MonoString*>(Property(exc, "FileName")));
        if (named.empty()) named = QuotedInMessage(message);
        if (!named.empty()) return "the dependency '" + named + "' could not be loaded";
    }
    if (Is(exc, "System", "TypeLoadException")) {
        // "Could not load type 'T' from assembly 'A, ...'": the assembly lacks the type.
        size_t from = message.find(" from assembly '");
        if (from != std::string::npos) {
            // Cutting the message at "from assembly" puts the assembly's quotes first; in the
            // whole message the quoted type 'T' comes first.
            std::string assembly = QuotedInMessage(message.substr(from + 1));
            if (!assembly.empty())
                return "the dependency '" + assembly + "' could not be loaded, or lacks the type '" +
                       QuotedInMessage(message) + "'";
        }
    }
    return ClassName(exc) + (message.empty() ? "" : ": " + message);
}

}  // namespace

std::string DescribeFailure(const ManagedException& e) noexcept {
    try {
        return DescribeObject(e.object().get(), 0);
    } catch (...) {
        return e.what();
    }
}

}  // namespace capstan::dotnet
