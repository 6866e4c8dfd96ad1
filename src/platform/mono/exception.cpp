/*
 * Carries a managed exception through C++ code and throws new ones by class name. Copies share one
 * GC handle to the object, and the type name is stored at construction, so it is there even when
 * managed code cannot answer.
 */
#include "platform/dotnet/exception.h"

#include "platform/mono/call.h"
#include "platform/dotnet/string.h"

namespace capstan::dotnet {

ManagedException::ManagedException(Handle exception)
    : exception_(std::make_shared<GcHandle>(exception)) {
    MonoClass* k = exception.klass();
    const char* ns = mono_class_get_namespace(k);
    type_name_ = (ns && *ns) ? std::string(ns) + "." + mono_class_get_name(k)
                             : std::string(mono_class_get_name(k));
}

std::string ManagedException::message() const {
    try {
        static const VirtualThunk<MonoString*()> get_Message(
            corlib_class("System", "Exception"), "get_Message");
        String text(get_Message(object().get()));
        // An exception with a null Message, or one whose getter raises, is described by its type
        // name instead.
        return text ? text.ToUtf8() : type_name_;
    } catch (...) {
        return type_name_;
    }
}

bool ManagedException::IsOutOfMemory() const {
    static MonoClass* const out_of_memory = corlib_class("System", "OutOfMemoryException");
    return is(out_of_memory);
}

bool ManagedException::is(MonoClass* klass) const {
    Handle e = object();
    // isinst also accepts subclasses of `klass`, not just the exact class.
    return e && mono_object_isinst(e.get(), klass) != nullptr;
}

void raise(const char* name_space, const char* name, const char* message) {
    MonoException* e = mono_exception_from_name_msg(mono_get_corlib(), name_space, name, message);
    throw ManagedException(Handle(e));
}

}  // namespace capstan::dotnet
