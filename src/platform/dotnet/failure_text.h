// A managed failure as text for a person, for the catalogue's reasons: a dependency that
// could not be loaded, by its name ("the dependency 'Gone, Version=1.0.0.0, ...' could not
// be loaded"), else the exception's class and message. The first of a
// ReflectionTypeLoadException's loader exceptions, and a TargetInvocationException's
// inner one, stand for it.
#pragma once

#include <string>

#include "platform/dotnet/exception.h"

namespace capstan::dotnet {

// Never throws; a failure to describe gives the class name.
std::string DescribeFailure(const ManagedException& e) noexcept;

// The text between the first pair of single quotes of a run-time message, or "".
inline std::string QuotedInMessage(const std::string& message) {
    size_t open = message.find('\'');
    if (open == std::string::npos) return "";
    size_t close = message.find('\'', open + 1);
    return close == std::string::npos ? "" : message.substr(open + 1, close - open - 1);
}

}  // namespace capstan::dotnet
