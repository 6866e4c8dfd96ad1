// The run time inside the process: joined when the process already runs one, started
// on first use otherwise, with the library's managed classes loaded from memory.
#pragma once

#include <string>

#include "platform/mono/mono_api.h"

namespace capstan::dotnet {

struct Runtime {
    MonoDomain* domain;       // the library's own application domain
    MonoImage* own_image;     // the library's managed classes
    bool started_here;        // false when the process ran a run time before us
    std::string suspend_policy;
};

// Starts or joins the run time once; throws std::runtime_error when that fails. The
// calling thread is attached afterwards.
const Runtime& runtime();

// A class of the library's own managed assembly.
MonoClass* own_class(const char* name_space, const char* name);

// Serves the managed `extern` method `name` ("Class::Method") with a native function.
void add_internal_call(const char* name, const void* function);

}  // namespace capstan::dotnet
