#include "platform/dotnet/failure_text.h"

namespace capstan::dotnet {

// From the exception's class and message alone: a missing dependency's name is the
// quoted file of the run time's message.
std::string DescribeFailure(const ManagedException& e) noexcept {
    try {
        const std::string type = e.what();
        const std::string message = e.message();
        if (type == "System.IO.FileNotFoundException" || type == "System.IO.FileLoadException" ||
            type == "System.BadImageFormatException") {
            const std::string named = QuotedInMessage(message);
            if (!named.empty()) return "the dependency '" + named + "' could not be loaded";
        }
        return type + (message.empty() || message == type ? "" : ": " + message);
    } catch (...) {
        return "";
    }
}

}  // namespace capstan::dotnet
