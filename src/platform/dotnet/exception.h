// The one C++ exception type for managed exceptions, and the check that raises it.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "platform/dotnet/gc_handle.h"

namespace capstan::dotnet {

class ManagedException : public std::exception {
public:
    explicit ManagedException(Handle exception);

    // The exception object; valid while this exception lives.
    Handle object() const { return exception_->target(); }

    // The exception's class, namespace-qualified ("System.IO.FileNotFoundException").
    const char* what() const noexcept override { return type_name_.c_str(); }

    // Exception.Message as UTF-8; falls back to the class name when that fails.
    std::string message() const;

    // An OutOfMemoryException (or one derived from it).
    bool IsOutOfMemory() const;

#ifdef CAPSTAN_ON_MONO
    // True when the exception is an instance of `klass` (or derives from it).
    bool is(MonoClass* klass) const;
#endif

private:
    std::shared_ptr<GcHandle> exception_;  // shared: C++ exceptions must be copyable
    std::string type_name_;
};

// Throws ManagedException when a call left an exception in its slot.
#ifdef CAPSTAN_ON_MONO
inline void check(MonoException* exception) {
    if (exception) throw ManagedException(Handle(exception));
}
#endif
inline void check(ObjectRef exception) {
    if (exception) throw ManagedException(Handle(exception));
}

// Raises a new run-time exception of a corlib class with a message, for failures that
// this side detects (a conversion the run time refused, a call on null).
[[noreturn]] void raise(const char* name_space, const char* name, const char* message);

}  // namespace capstan::dotnet
