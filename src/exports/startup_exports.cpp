#include <algorithm>
#include <cstring>
#include <string>

#include "capstan.h"
#include "exports/boundary.h"
#include "platform/dotnet/runtime_info.h"
#include "platform/runtime_choice.h"
#include "startup/initialisation.h"

using capstan::exports::at_boundary;

namespace capstan::exports::api {

int32_t InitCapstan(const char* resDir) {
    return at_boundary(0, [&] { return capstan::startup::InitCapstan(resDir); });
}

int32_t TrelDescribeRuntime(char* text, int32_t capacity) {
    if (!text || capacity <= 0) return -1;
    return at_boundary(-1, [&] {
        const capstan::dotnet::RuntimeInfo info = capstan::dotnet::DescribeRuntime();
        const std::string lines = info.name + " " + info.version + "\n" + info.location + "\n" +
                                  capstan_runtime_choice_reason() + "\n";
        const size_t room = static_cast<size_t>(capacity) - 1;
        const size_t n = std::min(room, lines.size());
        std::memcpy(text, lines.data(), n);
        text[n] = '\0';
        return lines.size() > room ? 2 : 0;
    });
}

}  // namespace capstan::exports::api
