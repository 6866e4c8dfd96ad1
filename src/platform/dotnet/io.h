// System.IO.Directory, System.IO.File and System.Console, as far as the library uses them.
#pragma once

#include "platform/dotnet/array.h"
#include "platform/dotnet/string.h"

namespace capstan::dotnet {

struct Directory {
    static bool Exists(String path);
    static Array<String> GetDirectories(String path);
    static String GetCurrentDirectory();
};

struct File {
    static bool Exists(String path);
};

struct Console {
    static void Write(String text);
};

}  // namespace capstan::dotnet
