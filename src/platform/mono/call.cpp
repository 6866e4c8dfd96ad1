/*
 * Finds core classes and methods, gets their thunks and makes reflective calls, raising a managed
 * exception when a class or member is missing. Method lookups climb from the given class to its
 * bases and stop at the first match, so an override wins over the method it replaces. The slow
 * path of the dispatch cache is here too: it resolves a receiver's override and publishes the
 * thunk for the lock-free lookup.
 */
#include "platform/mono/call.h"

#include <cstdio>
#include <string>

namespace capstan::dotnet {

MonoClass* corlib_class(const char* name_space, const char* name) {
    MonoClass* k = mono_class_from_name(mono_get_corlib(), name_space, name);
    if (!k) {
        std::string what = std::string("missing core class ") + name_space + "." + name;
        raise("System", "TypeLoadException", what.c_str());
    }
    return k;
}

MonoMethod* find_method(MonoClass* klass, const char* name, int param_count) {
    for (MonoClass* k = klass; k; k = mono_class_get_parent(k))
        if (MonoMethod* m = mono_class_get_method_from_name(k, name, param_count)) return m;
    std::string what = std::string("missing member ") + mono_class_get_name(klass) + "." + name;
    raise("System", "MissingMethodException", what.c_str());
}

MonoMethod* find_method_if_any(MonoClass* klass, const char* signature) noexcept {
    char desc[512];
    // The leading colon leaves the class part of the description empty. With it and the final
    // zero, a signature of up to 510 characters fits; a longer one would be cut short, so it finds
    // nothing.
    if (std::snprintf(desc, sizeof desc, ":%s", signature) >= static_cast<int>(sizeof desc)) return nullptr;
    MonoMethodDesc* d = mono_method_desc_new(desc, true);
    if (!d) return nullptr;
    MonoMethod* found = nullptr;
    for (MonoClass* k = klass; k && !found; k = mono_class_get_parent(k))
        found = mono_method_desc_search_in_class(d, k);
    mono_method_desc_free(d);
    return found;
}

MonoMethod* find_method(MonoClass* klass, const char* signature) {
    MonoMethod* found = find_method_if_any(klass, signature);
    if (!found) {
        std::string what = std::string("missing member ") + mono_class_get_name(klass) + "." + signature;
        raise("System", "MissingMethodException", what.c_str());
    }
    return found;
}

void* thunk_of(MonoMethod* method) {
    void* fn = mono_method_get_unmanaged_thunk(method);
    if (!fn) raise("System", "MissingMethodException", mono_method_get_name(method));
    return fn;
}

Handle invoke(MonoMethod* method, void* self, void** args) {
    MonoObject* exception = nullptr;
    MonoObject* result = mono_runtime_invoke(method, self, args, &exception);
    check(exception);
    return Handle(result);
}

Handle invoke_virtual(MonoMethod* method, Handle self, void** args) {
    if (!self) raise_null_receiver(method);
    MonoMethod* target = mono_object_get_virtual_method(self.get(), method);
    return invoke(target ? target : method, self.get(), args);
}

void raise_null_receiver(MonoMethod* method) {
    std::string what = std::string("call of ") + mono_method_get_name(method) + " on null";
    raise("System", "NullReferenceException", what.c_str());
}

void* DispatchCache::resolve(MonoObject* self, MonoVTable* v) const {
    MonoMethod* target = mono_object_get_virtual_method(self, base_);
    void* thunk = thunk_of(target ? target : base_);
    // The thunk is obtained outside the lock, so two threads may both get here for one class; the
    // second then finds the first one's slot and returns that thunk.
    std::lock_guard<std::mutex> lock(mutex_);
    for (Slot& s : slots_) {
        MonoVTable* seen = s.vtable.load(std::memory_order_relaxed);
        if (seen == v) return s.thunk;
        if (!seen) {
            s.thunk = thunk;
            // Release pairs with the acquire load in lookup: a reader that sees this vtable also
            // sees its thunk.
            s.vtable.store(v, std::memory_order_release);
            return thunk;
        }
    }
    return thunk;  // full: still correct, just not cached
}

}  // namespace capstan::dotnet
