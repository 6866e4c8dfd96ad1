/*
 * Remembers where the agent's assembly lies and offers it when the run time cannot resolve an
 * assembly. InitCapstan has to run first: it fills the path buffer and then subscribes
 * ResolveSibling, which reads that buffer when called.
 */
#include "startup/initialisation.h"

#include <cstring>

#include "platform/dotnet/appdomain.h"
#include "platform/dotnet/assembly.h"
#include "platform/vetting/vetting.h"

namespace capstan::startup {

using namespace capstan::dotnet;

char gHalyardDLLPath[kHalyardPathSize];

int32_t InitCapstan(const char* resDir) {
    if (!resDir) return 0;
    // The path must fit the buffer; a longer directory changes nothing.
    size_t length = strnlen(resDir, kMaxResourceDirLength + 1);
    // Of 300 bytes, 12 go to "/halyard.dll" and 1 to the terminator, so a length of 287 passes and
    // 288 is refused.
    if (length > kMaxResourceDirLength) return 0;

    AppDomain domain = AppDomain::CurrentDomain();
    std::memcpy(gHalyardDLLPath, resDir, length + 1);
    std::strcat(gHalyardDLLPath, kHalyardFileName);
    vetting::SetResourceDirectory(resDir);
    domain.add_AssemblyResolve(&ResolveSibling);
    return 1;
}

Assembly ResolveSibling(String requested_name) noexcept {
    try {
        static constexpr char kSibling[] = "Halyard";
        String path = String::FromAnsi(gHalyardDLLPath, strnlen(gHalyardDLLPath, kHalyardPathSize));
        String sibling = String::FromAnsi(kSibling);
        if (String::Compare(requested_name, 0, sibling, 0, sibling.Length()) != 0) return Assembly();
        return Assembly::LoadFrom(path);
    } catch (...) {
        return Assembly();
    }
}

}  // namespace capstan::startup
