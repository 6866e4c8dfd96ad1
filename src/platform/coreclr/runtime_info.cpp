/*
 * Reports the hosted CoreCLR by copying its origin record into the library's general runtime
 * description.
 */
#include "platform/dotnet/runtime_info.h"

#include "platform/coreclr/hosting.h"
#include "platform/dotnet/thread_scope.h"

namespace capstan::dotnet {

RuntimeInfo DescribeRuntime() {
    const coreclr::Origin origin = coreclr::describe();
    RuntimeInfo info;
    info.name = "dotnet";
    // A joined run time gives "10.0.12 (joined)"; before a successful start this is empty.
    info.version = origin.version + (origin.joined ? " (joined)" : "");
    info.location = origin.framework_dir;
    return info;
}

}  // namespace capstan::dotnet
