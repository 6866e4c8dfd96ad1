// What the probes do: start (or join) CoreCLR and call a few entries, reporting one line.
// Built with the hosting code alone, outside the library, so that a .NET program can
// load it (libcoreclr_join_probe.so) and a plain executable can run it with a chosen
// environment (coreclr_start_probe).
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/coreclr/hosting.h"

namespace {

using namespace capstan::coreclr;

// "System.Math" asked of mscorlib, and the assembly that answers: the proof that the
// entries run and that a facade's forwarding is followed.
bool forwarded_math(std::string& out) {
    using make_fn = int (*)(const unsigned char*, int, int*);
    using one_fn = int (*)(int, int*);
    using copy_fn = int (*)(int, char16_t*, int, int*);
    auto make = entry_as<make_fn>("StringFromUtf8");
    auto get_type = entry_as<one_fn>("TypeGetType");
    auto assembly_of = entry_as<one_fn>("TypeAssembly");
    auto full_name = entry_as<one_fn>("AssemblyFullName");
    auto copy = entry_as<copy_fn>("StringCopy");
    auto mark = entry_as<int (*)()>("FrameMark");
    auto pop = entry_as<void (*)(int)>("FramePop");
    if (!make || !get_type || !assembly_of || !full_name || !copy || !mark || !pop) {
        out = "an entry is missing";
        return false;
    }
    const int m = mark();
    const char name[] = "System.Math, mscorlib";
    int thrown = 0;
    int type = get_type(make(reinterpret_cast<const unsigned char*>(name), int(sizeof name - 1), &thrown), &thrown);
    int text = thrown || !type ? 0 : full_name(assembly_of(type, &thrown), &thrown);
    char16_t buffer[256];
    int length = text && !thrown ? copy(text, buffer, 256, &thrown) : 0;
    pop(m);
    if (thrown || length <= 0 || length > 256) {
        out = "System.Math, mscorlib not resolved";
        return false;
    }
    std::string ascii;
    for (int i = 0; i < length; ++i) ascii += buffer[i] < 128 ? char(buffer[i]) : '?';
    out = "System.Math in " + ascii.substr(0, ascii.find(','));
    return true;
}

}  // namespace

// 0 and a report ("CoreCLR 10.0.12 from ... joined; System.Math in System.Private.CoreLib"),
// or 1 and the error line.
int coreclr_probe(std::string& out) {
    std::string error;
    if (!start(error)) {
        out = error;
        return 1;
    }
    std::string math;
    if (!forwarded_math(math)) {
        out = math;
        return 1;
    }
    out = describe_line() + "; " + math;
    return 0;
}

extern "C" __attribute__((visibility("default"))) int capstan_coreclr_probe(char* buffer, int capacity) {
    std::string out;
    int rc = 1;
    try {
        rc = coreclr_probe(out);
    } catch (...) {
        out = "exception";
    }
    if (capacity > 0) {
        std::snprintf(buffer, static_cast<size_t>(capacity), "%s", out.c_str());
    }
    return rc;
}
