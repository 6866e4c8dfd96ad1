// The few Windows calls the host linkage is written against, over the POSIX loader.
//
// A module is a loaded ELF object: the main program or a shared library. Its "file
// name" is the last component of the path it was loaded from.
#pragma once

#include <cstdint>

namespace capstan::win32 {

using HMODULE = void*;
using FARPROC = void*;
using HWND = void*;
using UINT = uint32_t;

constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_ICONERROR = 0x0010;
constexpr UINT MB_TASKMODAL = 0x2000;
constexpr int IDOK = 1;

// Null: the main program. A name: an already-loaded module with that file name; never
// loads one. Null when there is none.
HMODULE GetModuleHandleA(const char* moduleName);

// An exported function or data symbol defined by that module itself (not by one of its
// dependencies), or null.
FARPROC GetProcAddress(HMODULE module, const char* procName);

// There is no desktop: the caption and text go to standard error. Answers IDOK.
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);

// Ends the process at once with `exitCode`, after flushing standard streams.
[[noreturn]] void ExitProcess(UINT exitCode);

}  // namespace capstan::win32
