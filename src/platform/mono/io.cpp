/*
 * Forwards directory, file and console operations to the managed System.IO and System.Console
 * methods, so path handling is the run time's own. Each function builds its thunk on first call
 * and keeps it in a local static.
 */
#include "platform/dotnet/io.h"

#include "platform/mono/call.h"

namespace capstan::dotnet {

bool Directory::Exists(String path) {
    static MonoClass* k = corlib_class("System.IO", "Directory");
    static const Thunk<MonoBoolean(MonoObject*)> exists(k, "Exists(string)");
    // MonoBoolean is an integer type, hence the comparison.
    return exists(path.get()) != 0;
}

Array<String> Directory::GetDirectories(String path) {
    static MonoClass* k = corlib_class("System.IO", "Directory");
    static const Thunk<MonoObject*(MonoObject*)> get(k, "GetDirectories(string)");
    return Array<String>(get(path.get()));
}

String Directory::GetCurrentDirectory() {
    static MonoClass* k = corlib_class("System.IO", "Directory");
    static const Thunk<MonoObject*()> get(k, "GetCurrentDirectory()");
    return String(get());
}

bool File::Exists(String path) {
    static MonoClass* k = corlib_class("System.IO", "File");
    static const Thunk<MonoBoolean(MonoObject*)> exists(k, "Exists(string)");
    return exists(path.get()) != 0;
}

void Console::Write(String text) {
    static MonoClass* k = corlib_class("System", "Console");
    // Console.Write has many overloads; the parameter type in the descriptor selects the string
    // one.
    static const Thunk<void(MonoObject*)> write(k, "Write(string)");
    write(text.get());
}

}  // namespace capstan::dotnet
