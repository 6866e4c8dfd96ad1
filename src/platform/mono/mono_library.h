// Finds the Mono run time and fills the table of its entry points (mono_api.h). The
// library links no run time: it joins the Mono already in the process, or opens the one
// CAPSTAN_MONO_LIBRARY names, or libmonosgen-2.0.so.1 by the loader's search.
#pragma once

#include <string>

namespace capstan::dotnet {

// The run time's library by its soname, as the loader looks for it.
constexpr char kMonoLibrary[] = "libmonosgen-2.0.so.1";
// A path to open instead, when the process has no Mono yet.
constexpr char kMonoLibraryVariable[] = "CAPSTAN_MONO_LIBRARY";

// Opens the run time and fills every entry point, or none. The first call decides;
// later ones (from any thread) give its answer. On failure `error` says what was
// looked for, where, and what the loader answered ("cannot load the Mono run time:
// ..."); nothing is left loaded that the call opened. Never throws.
bool load_mono(std::string& error) noexcept;

// Whether a Mono already loaded in the process runs: a host started it, and a root
// domain exists. Loads nothing and needs no load_mono.
bool mono_in_process() noexcept;

// The file the entry points came from (the host program's when it carries the run time
// itself); empty until load_mono succeeded.
std::string mono_library_path();

}  // namespace capstan::dotnet
