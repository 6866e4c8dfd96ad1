// The managed entries the facade calls, resolved once after the run time has started,
// and the calls that turn an entry's `thrown` slot into a C++ exception.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/coreclr/ops.h"
#include "platform/dotnet/handle.h"

namespace capstan::coreclr {

struct Api {
    int (*frame_mark)();
    void (*frame_pop)(int);
    void (*frame_bind)(int*);
    intptr_t (*keep)(int, int*);
    int (*target)(intptr_t, int*);
    void (*free)(intptr_t);
    int (*string_from_utf8)(const char*, int, int*);
    int (*string_from_utf16)(const char16_t*, int, int*);
    int (*string_length)(int, int*);
    int (*string_copy)(int, char16_t*, int, int*);
    int (*string_compare)(int, int, int, int, int, int*);
    int (*bytes_copy)(int, uint8_t*, int, int*);
    int (*exception_message)(int, int*);
    int (*new_exception)(int, int, int*);
    intptr_t (*assembly_key)(int, int*);
    void (*set_assembly_resolver)(intptr_t, int*);
    int (*ref)(int, int, int, int*);
    int (*integer)(int, int, int, int*);
    int (*parts)(int, int, int, int*, int*);
};

// The entries; starts the run time first if need be. A start that fails throws
// std::runtime_error with the one-line reason, which goes to standard error once per
// process. Inline: every call of the facade asks for them, and once made they are one
// read (start_api makes them, once).
const Api& start_api();
extern std::atomic<const Api*> g_api;
inline const Api& api() {
    if (const Api* a = g_api.load(std::memory_order_acquire)) return *a;
    return start_api();
}

// Throws the exception whose local a `thrown` slot holds (std::bad_alloc for -1).
[[noreturn]] void rethrow(int thrown);

inline int local(dotnet::ObjectRef ref) { return static_cast<int>(ref); }

// One facade method: one call of Entry.Ref or Entry.Int.
inline dotnet::ObjectRef ref(RefOp op, dotnet::ObjectRef self = 0, dotnet::ObjectRef arg = 0) {
    int thrown = 0;
    int result = api().ref(static_cast<int>(op), local(self), local(arg), &thrown);
    if (thrown) rethrow(thrown);
    return result;
}

inline int32_t integer(IntOp op, dotnet::ObjectRef self = 0, dotnet::ObjectRef arg = 0) {
    int thrown = 0;
    int result = api().integer(static_cast<int>(op), local(self), local(arg), &thrown);
    if (thrown) rethrow(thrown);
    return result;
}

inline bool flag(IntOp op, dotnet::ObjectRef self = 0, dotnet::ObjectRef arg = 0) {
    return integer(op, self, arg) != 0;
}

// Several locals and numbers of one member in one call of Entry.Parts, into `out`.
inline int32_t parts(PartsOp op, dotnet::ObjectRef self, int32_t arg, int* out) {
    int thrown = 0;
    int result = api().parts(static_cast<int>(op), local(self), arg, out, &thrown);
    if (thrown) rethrow(thrown);
    return result;
}

// Throws what an entry with its own signature left in `thrown`.
inline void check_thrown(int thrown) {
    if (thrown) rethrow(thrown);
}

}  // namespace capstan::coreclr
