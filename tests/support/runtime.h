// The run time a suite runs on (CAPSTAN_RUNTIME, which the dotnet entries set), for the
// expectations that differ between them: one table, a column per run time.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

namespace testruntime {

inline bool dotnet() {
    const char* chosen = std::getenv("CAPSTAN_RUNTIME");
    return chosen && std::strcmp(chosen, "dotnet") == 0;
}

// The value for this run time.
template <class T>
T on(T mono, T net) {
    return dotnet() ? net : mono;
}
inline std::string on(const char* mono, const char* net) { return dotnet() ? net : mono; }

// The agent's file in a resource directory: .NET's build lies in net10.0/.
inline std::string agent_file(const std::string& resources) {
    return resources + (dotnet() ? "/net10.0/halyard.dll" : "/halyard.dll");
}

// The assembly that defines System.Object.
inline std::string core_library() {
    return dotnet() ? "System.Private.CoreLib, Version=10.0.0.0, Culture=neutral, PublicKeyToken=7cec85d7bea7798e"
                    : "mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089";
}

}  // namespace testruntime
