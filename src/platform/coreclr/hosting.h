// CoreCLR inside the process, reached through nethost and hostfxr (never linked: hostfxr
// is opened with dlopen), with the library's own runtime configuration and managed
// assembly. Native code reaches managed code only through function pointers to the
// [UnmanagedCallersOnly] methods of one class, Capstan.CoreClr.Entry (managed/Entry.cs
// gives their conventions).
//
// Where things are looked for:
//   capstan.runtimeconfig.json  beside the library, or in capstan/ beside it
//   Capstan.CoreClr.dll         beside the library, or in capstan/ beside it
//   both only in $CAPSTAN_CORECLR_DIR when that is set
//   hostfxr                     one already loaded in the process; else nethost's search
//                               (beside the assembly, $DOTNET_ROOT, the global install);
//                               else, with no DOTNET_ROOT, beside the `dotnet` on PATH
#pragma once

#include <string>

namespace capstan::coreclr {

// Starts CoreCLR, or joins the one a .NET program already runs in this process, and
// loads the managed assembly into the default load context. Once it has succeeded it
// returns true at once; a failed start leaves nothing half-made and may be tried again.
// On failure `error` is one line: what was looked for, where, and what hostfxr
// reported (its status in hex). Thread-safe; never ends the process and writes nothing.
bool start(std::string& error);

// True once start has succeeded.
bool started();

// True when this build can start CoreCLR at all (the .NET SDK was found when it was
// configured).
bool supported();

// True when CoreCLR's library is loaded in the process (a .NET program loaded us, or
// we started it).
bool in_process();

// The function pointer of the [UnmanagedCallersOnly] method `method` of the entry
// class; resolved once and cached. Null before a successful start or when there is no
// such method (then `error`, if given, says why).
void* entry(const char* method);
void* entry(const char* method, std::string& error);

// An [UnmanagedCallersOnly] method of another assembly, which is loaded into the default
// load context first ("Namespace.Class, Assembly" names the class). Not cached.
void* function(const char* assembly_path, const char* type_name, const char* method, std::string& error);

// The same, as the function type the caller declares for it.
template <typename Function>
Function entry_as(const char* method) {
    return reinterpret_cast<Function>(entry(method));
}

// Which run time was started and where it came from; empty before a successful start.
struct Origin {
    std::string version;         // the run time's version ("10.0.12")
    std::string framework_dir;   // the shared framework's directory (its core library)
    std::string hostfxr;         // the hostfxr library that started or joined it
    std::string runtime_config;  // the library's runtime configuration
    std::string assembly;        // the library's managed assembly
    bool joined = false;         // the process ran CoreCLR before the library started
};
Origin describe();

// "CoreCLR 10.0.12 from <framework dir> (hostfxr <path>), started|joined": one line for
// `capstan paths`; "CoreCLR: not started" before start.
std::string describe_line();

}  // namespace capstan::coreclr
