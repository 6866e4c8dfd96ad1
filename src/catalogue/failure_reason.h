// Why the calling thread's last catalogue call failed, as text for a person: kept per
// thread from the start of each call (TrelGetStrongAssemblyName and the four listings) to
// the start of its next one, beside the status the call returns, which stays as it is.
// Every function here is noexcept: a reason that cannot be made for want of memory is
// left out, and never changes a status.
#pragma once

#include <cstdint>
#include <string>

namespace capstan::dotnet {
class ManagedException;
}

namespace capstan::catalogue::reason {

// A catalogue call starts: the last call's reason is forgotten.
void Clear() noexcept;

// The reason, replacing any before it.
void Set(const std::string& text) noexcept;

// As Set, with the text `before`, `name` and `after` joined here.
void SetJoined(const char* before, const char* name, const char* after) noexcept;

// Puts `context` in front of the reason ("context: reason"), or makes it the reason
// when there is none yet: the member a failure was met in, around the failure itself.
void Wrap(const std::string& context) noexcept;

// Whether the current call has a reason yet.
bool Has() noexcept;

// The call ends with `status`: a failure that met no reason of its own gets `fallback`.
int32_t Settle(int32_t status, const char* fallback) noexcept;

// The reason of the last call on this thread; empty after a success.
const std::string& Text() noexcept;

// A managed failure as a reason: a dependency that could not be loaded by its name
// ("the dependency 'Gone, Version=1.0.0.0, ...' could not be loaded"), else the
// exception's class and message. The first of a ReflectionTypeLoadException's loader
// exceptions stands for it.
std::string Describe(const dotnet::ManagedException& e) noexcept;

// The failure in flight (inside a catch block), described as above.
std::string DescribeCurrent() noexcept;

// Inside a catch block: the reason becomes "context: " and the failure in flight.
void SetCurrent(const char* context) noexcept;

// Inside a catch block: as Wrap, with the failure in flight as the reason when the call
// has none yet.
// The context is `before`, `name` and `after` joined (made here, where running out of
// memory is caught).
void WrapCurrent(const char* before, const char* name, const char* after) noexcept;

}  // namespace capstan::catalogue::reason
