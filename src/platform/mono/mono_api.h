// The run time's embedding interface, plus the few exported functions its installed
// headers leave out.
#pragma once

#include <mono/jit/jit.h>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/assembly.h>
#include <mono/metadata/class.h>
#include <mono/metadata/debug-helpers.h>
#include <mono/metadata/exception.h>
#include <mono/metadata/image.h>
#include <mono/metadata/loader.h>
#include <mono/metadata/mono-config.h>
#include <mono/metadata/mono-gc.h>
#include <mono/metadata/object.h>
#include <mono/metadata/threads.h>

extern "C" {
// Releases a BSTR made by the run time's marshalling (Marshal.StringToBSTR).
void mono_free_bstr(void* bstr);
// The absolute, symbolic-link-resolved form of a path under which the run time keeps a
// loaded image; freed with mono_free.
char* mono_path_resolve_symlinks(const char* path);
}
