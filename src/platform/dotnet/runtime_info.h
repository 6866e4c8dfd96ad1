// Which run time serves this copy of the library, for a host's diagnostics.
#pragma once

#include <string>

namespace capstan::dotnet {

struct RuntimeInfo {
    std::string name;      // "mono" or "dotnet"
    std::string version;   // as the run time reports it
    std::string location;  // the file its code was loaded from
};

// The run time, started if need be (the caller holds a ThreadScope).
RuntimeInfo DescribeRuntime();

}  // namespace capstan::dotnet
