// Finding managed members once, and calling them with every exception checked.
//
// Hot paths go through unmanaged thunks: a thunk is compiled once per method and
// called like a C function with a trailing exception slot, which avoids the boxing and
// argument arrays of a reflective invoke. Thunks do not dispatch virtually, so a
// virtual member is resolved per receiver class first (VirtualThunk).
//
// Thunks run in the domain they were compiled in, which is always the library's own
// (ThreadScope puts every export there). Calls on objects that may be proxies to
// another domain use invoke_virtual, which lets the run time carry the call across.
// Code that enters another domain itself (domain_switch.h) binds its own thunks there.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <type_traits>

#include "platform/dotnet/exception.h"
#include "platform/dotnet/handle.h"

namespace capstan::dotnet {

// A class of the core library, looked up once per call site by the caller.
MonoClass* corlib_class(const char* name_space, const char* name);

// A method by name and parameter count, searched in `klass` and then its bases.
MonoMethod* find_method(MonoClass* klass, const char* name, int param_count);

// A method by signature, for overloads: "Compare(string,int,string,int,int)";
// parameter types of other namespaces are written qualified ("System.Type").
MonoMethod* find_method(MonoClass* klass, const char* signature);
// The same, null when there is none; raises nothing, so it serves in any domain.
MonoMethod* find_method_if_any(MonoClass* klass, const char* signature) noexcept;

// The native entry of a method's unmanaged thunk.
void* thunk_of(MonoMethod* method);

// Reflective invoke with the exception slot checked; value-type results come boxed.
Handle invoke(MonoMethod* method, void* self, void** args);

// As invoke, dispatched on the receiver's class (and across domains for a proxy).
Handle invoke_virtual(MonoMethod* method, Handle self, void** args);

[[noreturn]] void raise_null_receiver(MonoMethod* method);

template <class Sig>
class Thunk;

// A static method, or an instance method whose receiver class is fixed; the receiver
// is then the first argument.
template <class R, class... A>
class Thunk<R(A...)> {
public:
    explicit Thunk(MonoMethod* method) : fn_(reinterpret_cast<Fn>(thunk_of(method))) {}
    Thunk(MonoClass* klass, const char* signature) : Thunk(find_method(klass, signature)) {}

    R operator()(A... args) const {
        MonoException* exception = nullptr;
        if constexpr (std::is_void_v<R>) {
            fn_(args..., &exception);
            check(exception);
        } else {
            R result = fn_(args..., &exception);
            check(exception);
            return result;
        }
    }

    // As operator(), for a call whose failure is expected and handled on the spot:
    // false when it raised (`result` is then left alone), and no C++ exception is
    // built and unwound for it.
    template <class Out = R>
    bool attempt(Out& result, A... args) const {
        static_assert(!std::is_void_v<R>, "attempt needs a result");
        MonoException* exception = nullptr;
        R value = fn_(args..., &exception);
        if (exception) return false;
        result = value;
        return true;
    }

private:
    using Fn = R (*)(A..., MonoException**);
    Fn fn_;
};

// Receiver's vtable -> compiled thunk of the override that its class runs. A handful
// of entries is plenty: a reflection member sees one to three concrete classes.
//
// The key is the vtable the object header points to (one per class and domain), read
// directly: asking the run time for the object's class costs two thread-state changes
// per call, and the lookup runs at every virtual call of every listing.
class DispatchCache {
public:
    explicit DispatchCache(MonoMethod* base) : base_(base) {}
    MonoMethod* base() const { return base_; }

    void* lookup(MonoObject* self) const {
        MonoVTable* v = self->vtable;
        for (const Slot& s : slots_)
            if (s.vtable.load(std::memory_order_acquire) == v) return s.thunk;
        return resolve(self, v);
    }

private:
    void* resolve(MonoObject* self, MonoVTable* v) const;

    struct Slot {
        std::atomic<MonoVTable*> vtable{nullptr};
        void* thunk = nullptr;  // written before vtable is published
    };
    MonoMethod* base_;
    mutable std::array<Slot, 6> slots_;
    mutable std::mutex mutex_;
};

template <class Sig>
class VirtualThunk;

// An instance method dispatched on its receiver's class; the receiver is passed first
// and must not be null (a null receiver raises NullReferenceException, as managed
// code would). Not for proxies: their class says nothing about the remote type.
template <class R, class... A>
class VirtualThunk<R(A...)> {
public:
    explicit VirtualThunk(MonoMethod* base) : cache_(base) {}
    VirtualThunk(MonoClass* klass, const char* name)
        : cache_(find_method(klass, name, static_cast<int>(sizeof...(A)))) {}

    R operator()(MonoObject* self, A... args) const {
        if (!self) raise_null_receiver(cache_.base());
        auto fn = reinterpret_cast<R (*)(MonoObject*, A..., MonoException**)>(cache_.lookup(self));
        MonoException* exception = nullptr;
        if constexpr (std::is_void_v<R>) {
            fn(self, args..., &exception);
            check(exception);
        } else {
            R result = fn(self, args..., &exception);
            check(exception);
            return result;
        }
    }

private:
    DispatchCache cache_;
};

}  // namespace capstan::dotnet
