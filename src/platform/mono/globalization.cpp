/*
 * Reaches the managed culture classes through thunks: Current fetches the current culture's
 * CompareInfo, which can then be asked for its name or for the sort key bytes of a string. The
 * lookups kept in function-local statics happen once, on first use.
 */
#include "platform/dotnet/globalization.h"

#include "platform/mono/call.h"

namespace capstan::dotnet {
namespace {
MonoClass* globalization_class(const char* name) { return corlib_class("System.Globalization", name); }
}  // namespace

CompareInfo CompareInfo::Current() {
    static MonoClass* culture_info = globalization_class("CultureInfo");
    static const Thunk<MonoObject*()> current(culture_info, "get_CurrentCulture()");
    static const VirtualThunk<MonoObject*()> compare_info(culture_info, "get_CompareInfo");
    // The static getter's result is the receiver of the virtual one.
    return CompareInfo(compare_info(current()));
}

// Makes the run time run CompareInfo's static constructor at this point rather than at whichever
// later use would trigger it. A type initializer runs once, so repeating the call is harmless.
void CompareInfo::RunTypeInitializerHere() {
    static MonoMethod* const run = find_method(
        corlib_class("System.Runtime.CompilerServices", "RuntimeHelpers"),
        "RunClassConstructor(System.RuntimeTypeHandle)");
    // A RuntimeTypeHandle is the run time's type pointer; a value argument is passed by address.
    void* handle = mono_class_get_type(globalization_class("CompareInfo"));
    void* args[] = {&handle};
    invoke(run, nullptr, args);
}

String CompareInfo::Name() const {
    static const VirtualThunk<MonoObject*()> get(globalization_class("CompareInfo"), "get_Name");
    return String(get(object_));
}

ByteArray CompareInfo::SortKeyData(String text) const {
    static const VirtualThunk<MonoObject*(MonoObject*)> get_sort_key(
        find_method(globalization_class("CompareInfo"), "GetSortKey(string)"));
    static const VirtualThunk<MonoObject*()> key_data(globalization_class("SortKey"), "get_KeyData");
    return ByteArray(key_data(get_sort_key(object_, text.get())));
}

}  // namespace capstan::dotnet
