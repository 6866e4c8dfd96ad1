// The library's C exports. Each hands its call to the copy of the library built for the
// run time chosen when the library starts (platform/runtime_choice.h); that copy's
// exports/*_exports.cpp does the work and catches at its boundary.
//
// No name of the library's namespace here: both copies' flags compile this file, and
// the copies' own names are written out.
#include "exports/export_list.h"
#include "platform/runtime_choice.h"

#define CAPSTAN_DECLARE_EXPORT(name, parameters, arguments) int32_t name parameters;

namespace capstan_mono::exports::api {
CAPSTAN_EXPORTS(CAPSTAN_DECLARE_EXPORT)
}
#ifdef CAPSTAN_WITH_CORECLR
namespace capstan_coreclr::exports::api {
CAPSTAN_EXPORTS(CAPSTAN_DECLARE_EXPORT)
}
#define CAPSTAN_CORECLR_CALL(name, arguments) \
    if (capstan_runtime_choice::chosen_runtime() == CAPSTAN_RUNTIME_CORECLR) return capstan_coreclr::exports::api::name arguments;
#else
#define CAPSTAN_CORECLR_CALL(name, arguments)
#endif

#define CAPSTAN_DISPATCH_EXPORT(name, parameters, arguments)                        \
    extern "C" __attribute__((visibility("default"))) int32_t name parameters {     \
        CAPSTAN_CORECLR_CALL(name, arguments)                                       \
        return capstan_mono::exports::api::name arguments;                          \
    }

CAPSTAN_EXPORTS(CAPSTAN_DISPATCH_EXPORT)
