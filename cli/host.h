// The CLI as a host (the host kit exports the host functions), and the library it loads.
#pragma once

#include <cstdint>
#include <string>

#include "capstan.h"
#include "capstan_callbacks.h"

namespace capstan_cli {

// The domain id that TrelGetTopLevelPanelAppDomain reports (0: none).
void set_top_level_domain(int32_t id);

// The library's exports, resolved from libcapstan.so.
struct Library {
#define CAPSTAN_CLI_EXPORT(name) decltype(&::name) name = nullptr;
#include "exports.def"
#undef CAPSTAN_CLI_EXPORT
    std::string path;                  // where the library was loaded from
};

// Loads the library (by default from where an install puts it beside the executable,
// else from the build tree's ../lib; `path` names another) and resolves every export.
// Throws std::runtime_error with the reason.
const Library& load_library(const std::string& path);

// The directory that holds the loaded library.
std::string library_directory(const Library& library);

// Where halyard.dll is by default: the install's resource directory beside the library
// when it holds the file, else the library's own directory (as in the build tree).
std::string default_resource_directory(const Library& library);

}  // namespace capstan_cli
