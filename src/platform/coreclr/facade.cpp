// The facade over CoreCLR: each method one call of a managed entry (api.h), objects as
// locals of the calling thread's frame.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "platform/coreclr/api.h"
#include "platform/dotnet/appdomain.h"
#include "platform/dotnet/array_list.h"
#include "platform/dotnet/assembly.h"
#include "platform/dotnet/enum.h"
#include "platform/dotnet/exception.h"
#include "platform/dotnet/gc_handle.h"
#include "platform/dotnet/globalization.h"
#include "platform/dotnet/io.h"
#include "platform/dotnet/marshal.h"
#include "platform/dotnet/member.h"
#include "platform/dotnet/object.h"
#include "platform/dotnet/string.h"
#include "platform/dotnet/type.h"
#include "platform/fault.h"

namespace capstan::dotnet {

using coreclr::api;
using coreclr::flag;
using coreclr::IntOp;
using coreclr::integer;
using coreclr::local;
using coreclr::PartsOp;
using coreclr::ref;
using coreclr::RefOp;

namespace {

// Raised by the GcHandle constructor and lowered by reset. Relaxed updates are enough, because no
// other data is published through the count.
std::atomic<int64_t> g_live_handles{0};
// Raised by Counted and lowered by FreeBSTR, so only BSTRs handed to callers are in it; the
// private block of a BstrSource is not.
std::atomic<int64_t> g_live_bstrs{0};

// Appends one code point in one to four bytes. Surrogates must be gone already, which utf8_of sees
// to. Example: 0x20AC takes the three-byte branch and gives 0xE2 (0xE0 | 2), 0x82 (0x80 | 0x02)
// and 0xAC (0x80 | 0x2C).
void append_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Converts without failing on malformed text: a surrogate pair becomes one code point, and a half
// without its partner becomes U+FFFD. The reserve is exact for ASCII alone; other text may make
// the string grow.
std::string utf8_of(const std::u16string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            // Each half carries ten bits above the base 0x10000. Example: 0xD83D 0xDE00 gives
            // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The index then steps over the low half,
            // which would otherwise be read again as a lone surrogate.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;  // a lone surrogate
        }
        append_utf8(out, c);
    }
    return out;
}

// The assembly-resolution answer for the process (one, as on the other run time).
std::atomic<AssemblyResolver> g_resolver{nullptr};

// The function the run time calls back to resolve an assembly: it takes the local of the requested
// name and returns the local of the answer, or 0 for none. Being noexcept, it ends the process if
// a resolver throws, instead of letting a C++ exception unwind into managed frames.
int resolve_trampoline(int requested_name) noexcept {
    // Pairs with the release store in add_AssemblyResolve.
    AssemblyResolver resolver = g_resolver.load(std::memory_order_acquire);
    if (!resolver) return 0;
    return local(resolver(String(static_cast<ObjectRef>(requested_name))).get());
}

}  // namespace

// ---- handles and exceptions ----

bool Handle::same(const Handle& other) const {
    // Equal locals name the same object, but different locals may do so too, so only the run time
    // can settle that case. Null against non-null is answered here without a call.
    if (object_ == other.object_) return true;
    if (!object_ || !other.object_) return false;
    return flag(IntOp::Same, object_, other.object_);
}

GcHandle::GcHandle(Handle object) {
    // A null object makes no handle and leaves the live count alone.
    if (object.is_null()) return;
    int thrown = 0;
    // A local is tied to the calling thread's frame; the value that keep returns is what target
    // and free take later.
    intptr_t value = api().keep(local(object.get()), &thrown);
    coreclr::check_thrown(thrown);
    value_ = static_cast<GcHandleValue>(value);
    // Counted only after check_thrown has passed, so a keep that failed is not in the live count.
    if (value_) g_live_handles.fetch_add(1, std::memory_order_relaxed);
}

// The exchange clears `value_` before the entry runs, so a second reset finds 0 and neither frees
// nor counts again.
void GcHandle::reset() {
    if (!value_) return;
    api().free(static_cast<intptr_t>(std::exchange(value_, 0)));
    g_live_handles.fetch_sub(1, std::memory_order_relaxed);
}

Handle GcHandle::target() const { return TargetOf(value_); }

// Turns a handle value back into a local of the calling thread; 0 gives a null Handle without a
// call. Assembly::Of also comes through here, so an assembly's key has to be a value that target
// accepts.
Handle GcHandle::TargetOf(GcHandleValue value) {
    if (!value) return Handle();
    int thrown = 0;
    int result = api().target(static_cast<intptr_t>(value), &thrown);
    coreclr::check_thrown(thrown);
    return Handle(static_cast<ObjectRef>(result));
}

int64_t GcHandle::live() { return g_live_handles.load(); }

// The handle is shared, so copies of the exception, which C++ may make while throwing, refer to
// one GcHandle. The class name is read now because message() falls back on it later. If that
// reading fails, a general name stands in, so the second failure does not replace the exception
// being built.
ManagedException::ManagedException(Handle exception) : exception_(std::make_shared<GcHandle>(exception)) {
    try {
        type_name_ = Object(exception).GetType().FullName().ToUtf8();
    } catch (...) {
        type_name_ = "System.Exception";
    }
}

// Asks the run time anew on each call. A `thrown` slot that is set, a null text or a C++ exception
// all lead to the class name, so reporting one failure does not raise another. DescribeFailure
// compares the two texts to avoid printing the name twice.
std::string ManagedException::message() const {
    try {
        int thrown = 0;
        int text = api().exception_message(local(object().get()), &thrown);
        if (thrown || !text) return type_name_;
        return String(static_cast<ObjectRef>(text)).ToUtf8();
    } catch (...) {
        return type_name_;
    }
}

// Walks up the base classes, so a class derived from System.OutOfMemoryException counts as well.
// The null BaseType above the root ends the loop, and a failure on the way counts as no.
bool ManagedException::IsOutOfMemory() const {
    try {
        for (Type t = Object(object()).GetType(); t; t = t.BaseType())
            if (t.FullName().ToUtf8() == "System.OutOfMemoryException") return true;
    } catch (...) {
    }
    return false;
}

// Builds the object without throwing it; raise does that. The class is found by its full name:
// "System" and "OutOfMemoryException" become "System.OutOfMemoryException". An entry that fails
// throws its own exception from check_thrown instead.
Handle NewException(const char* name_space, const char* name, const char* message) {
    const std::string full = std::string(name_space) + "." + name;
    int thrown = 0;
    int e = api().new_exception(local(String::FromAnsi(full.c_str()).get()),
                                local(String::FromAnsi(message).get()), &thrown);
    coreclr::check_thrown(thrown);
    return Handle(static_cast<ObjectRef>(e));
}

// Does not return: it throws the new exception, or whatever NewException threw while making it.
// BstrBlock and Make depend on this, as they go on to use the block right after their checks.
void raise(const char* name_space, const char* name, const char* message) {
    throw ManagedException(NewException(name_space, name, message));
}

// ---- strings ----

String String::FromAnsi(const char* text) { return text ? FromAnsi(text, std::strlen(text)) : String(); }

// `length` counts bytes of UTF-8, so the text needs no NUL. A null pointer gives a null String
// without a call.
String String::FromAnsi(const char* text, size_t length) {
    if (!text) return String();
    int thrown = 0;
    int s = api().string_from_utf8(text, static_cast<int>(length), &thrown);
    coreclr::check_thrown(thrown);
    return String(static_cast<ObjectRef>(s));
}

// `length` counts UTF-16 units, so a surrogate pair is two. Unlike FromAnsi, it has no test for
// null: the pointer goes to the entry as given.
String String::FromUtf16(const char16_t* text, size_t length) {
    int thrown = 0;
    int s = api().string_from_utf16(text, static_cast<int>(length), &thrown);
    coreclr::check_thrown(thrown);
    return String(static_cast<ObjectRef>(s));
}

int32_t String::Length() const {
    int thrown = 0;
    int n = api().string_length(local(object_), &thrown);
    coreclr::check_thrown(thrown);
    return n;
}

std::u16string String::ToUtf16() const {
    if (is_null()) return std::u16string();
    // One call for a short text: most names fit.
    char16_t buffer[256];
    int thrown = 0;
    // The entry returns the full length even when the buffer is too short. With 300 units, n is
    // 300 and a second call fills a string of that size; with exactly 256 the buffer is enough, as
    // no NUL is counted.
    int n = api().string_copy(local(object_), buffer, 256, &thrown);
    coreclr::check_thrown(thrown);
    if (n <= 256) return std::u16string(buffer, static_cast<size_t>(n));
    std::u16string big(static_cast<size_t>(n), u'\0');
    n = api().string_copy(local(object_), big.data(), n, &thrown);
    coreclr::check_thrown(thrown);
    return big;
}

std::string String::ToUtf8() const { return is_null() ? std::string() : utf8_of(ToUtf16()); }

int32_t String::CompareTo(String other) const { return integer(IntOp::StringCompareTo, object_, other.get()); }

int32_t String::Compare(String a, int32_t index_a, String b, int32_t index_b, int32_t length) {
    int thrown = 0;
    int r = api().string_compare(local(a.get()), index_a, local(b.get()), index_b, length, &thrown);
    coreclr::check_thrown(thrown);
    return r;
}

String String::Concat(String a, String b) { return String(ref(RefOp::StringConcat, a.get(), b.get())); }

// Two calls, because RefOp calls carry two objects at most; the intermediate string is an object
// of its own.
String String::Concat(String a, String b, String c) { return Concat(Concat(a, b), c); }

String String::Join(String separator, Array<String> values) {
    return String(ref(RefOp::StringJoin, separator.get(), values.get()));
}

// ---- BSTRs: made natively, in the layout every BSTR has ----

namespace {

// The byte length before the text and a NUL after it; malloc, as the other run time's
// BSTRs are, so that one release serves both. Not counted: the caller counts what it
// hands out.
unsigned char* BstrBlock(const char16_t* chars, size_t length, size_t& total) {
    const size_t bytes = length * sizeof(char16_t);
    // Checked before the sum below: at the limit, the prefix and the NUL bring the total to
    // 0x7FFFFFF6, which still fits a signed 32-bit number, and `bytes` fits the prefix.
    if (bytes > 0x7FFFFFF0u) raise("System", "OutOfMemoryException", "string too long for a BSTR");
    // Three characters take 4 + 6 + 2 = 12 bytes, while the prefix says 6, since it leaves out
    // itself and the NUL.
    total = sizeof(uint32_t) + bytes + sizeof(char16_t);
    auto* block = static_cast<unsigned char*>(std::malloc(total));
    if (!block) raise("System", "OutOfMemoryException", "no memory for a BSTR");
    const uint32_t prefix = static_cast<uint32_t>(bytes);
    std::memcpy(block, &prefix, sizeof prefix);
    if (bytes) std::memcpy(block + sizeof prefix, chars, bytes);
    std::memset(block + sizeof prefix + bytes, 0, sizeof(char16_t));
    return block;
}

// Takes over a block from BstrBlock's layout and gives out the address of its text, four bytes in.
// FreeBSTR steps back by the same four to reach what malloc returned.
BSTR Counted(unsigned char* block) {
    g_live_bstrs.fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<BSTR>(block + sizeof(uint32_t));
}

// Copies of at most 256 units go through a buffer on the stack (most names); longer
// texts through a string of their own.
template <class Use>
auto WithText(String text, Use use) {
    // `use` runs once, and its pointer is good only during that call, so it must copy what it
    // wants to keep. The callers have already turned null texts away.
    char16_t buffer[256];
    int thrown = 0;
    int length = api().string_copy(local(text.get()), buffer, 256, &thrown);
    coreclr::check_thrown(thrown);
    // Exactly 256 units still fit. A longer text is fetched from the start by ToUtf16, which has
    // its own short attempt first, so it costs three calls of string_copy in all.
    if (length > 256) {
        const std::u16string long_text = text.ToUtf16();
        return use(long_text.data(), long_text.size());
    }
    return use(buffer, static_cast<size_t>(length));
}

}  // namespace

// A null String gives a null BSTR, while an empty one gives a real block of six bytes. The caller
// owns the result and releases it with FreeBSTR.
BSTR Marshal::StringToBSTR(String text) {
    if (text.is_null()) return nullptr;
    // Comes before any allocation, so a forced failure has nothing to release and the live count
    // stays right.
    if (fault::should_fail(fault::Site::Bstr)) raise("System", "OutOfMemoryException", "injected BSTR failure");
    size_t total = 0;
    // `total` is there only because BstrBlock reports it; BstrSource is the user that keeps it.
    // Counted runs last, so a failed block is not counted.
    return Counted(WithText(text, [&](const char16_t* chars, size_t length) { return BstrBlock(chars, length, total); }));
}

// Fetches the text once and keeps it as a finished block, from which Make can produce any number
// of BSTRs without asking the run time for the text again. A null text leaves no block.
BstrSource::BstrSource(String text) {
    if (text.is_null()) return;
    block_ = WithText(text, [&](const char16_t* chars, size_t length) { return BstrBlock(chars, length, bytes_); });
}

// Takes the other's block and leaves it null, so each block is freed once. The self test matters:
// without it, a move onto itself would free the block and then keep the pointer. The other's size
// stays behind unused, since Make looks at the block first.
BstrSource& BstrSource::operator=(BstrSource&& other) noexcept {
    if (this != &other) {
        std::free(block_);
        block_ = std::exchange(other.block_, nullptr);
        bytes_ = other.bytes_;
    }
    return *this;
}

BstrSource::~BstrSource() { std::free(block_); }

// Each result is a full copy, prefix and NUL included, that belongs to the caller and may outlive
// this source. FreeBSTR releases it; the destructor frees only the source's own block.
BSTR BstrSource::Make() const {
    if (!block_) return nullptr;
    if (fault::should_fail(fault::Site::Bstr)) raise("System", "OutOfMemoryException", "injected BSTR failure");
    auto* block = static_cast<unsigned char*>(std::malloc(bytes_));
    if (!block) raise("System", "OutOfMemoryException", "no memory for a BSTR");
    std::memcpy(block, block_, bytes_);
    return Counted(block);
}

bool BstrSource::is_null() const { return block_ == nullptr; }

// `count` must not be negative, as it is cast to size_t for the reserve, nor exceed the array's
// length. A null text still takes a place, so index i here matches index i of the array.
BstrSources::BstrSources(Array<String> texts, int32_t count) {
    items_.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) items_.emplace_back(texts[i]);
}

// `at` checks the range: too large an index throws std::out_of_range, and so does a negative one,
// which the cast makes huge.
BSTR BstrSources::Make(int32_t i) const { return items_.at(static_cast<size_t>(i)).Make(); }

// Takes only pointers made by Counted, since it steps back over the prefix and calls free. Null is
// ignored and not counted.
void Marshal::FreeBSTR(BSTR bstr) {
    if (!bstr) return;
    g_live_bstrs.fetch_sub(1, std::memory_order_relaxed);
    std::free(reinterpret_cast<unsigned char*>(bstr) - sizeof(uint32_t));
}

int64_t Marshal::LiveBSTRs() { return g_live_bstrs.load(); }

// ---- objects, arrays, enumerations ----

String Object::ToString() const { return String(ref(RefOp::ObjectToString, object_)); }
bool Object::Equals(Object other) const { return flag(IntOp::ObjectEquals, object_, other.get()); }
Type Object::GetType() const { return Type(ref(RefOp::ObjectGetType, object_)); }

int32_t ReferenceArrayLength(Handle array) { return integer(IntOp::ArrayLength, array.get()); }
// The index travels in the slot that otherwise holds a second object's local; the entry for this
// op reads it as a number. ArrayGetValue does the same.
ObjectRef ReferenceArrayElement(Handle array, int32_t i) { return ref(RefOp::ArrayElement, array.get(), i); }

Array<String> Enum::GetNames(Type enum_type) { return Array<String>(ref(RefOp::EnumGetNames, enum_type.get())); }
Handle Enum::GetValues(Type enum_type) { return Handle(ref(RefOp::EnumGetValues, enum_type.get())); }
Type Enum::GetUnderlyingType(Type enum_type) { return Type(ref(RefOp::EnumGetUnderlyingType, enum_type.get())); }
int32_t Convert::ToInt32(Object value) { return integer(IntOp::ConvertToInt32, value.get()); }
Object ArrayGetValue(Handle array, int32_t index) { return Object(Handle(ref(RefOp::ArrayGetValue, array.get(), index))); }
int32_t ArrayLength(Handle array) { return integer(IntOp::ArrayLength, array.get()); }

ArrayList ArrayList::New() { return ArrayList(ref(RefOp::ArrayListNew)); }
int32_t ArrayList::Add(Object value) { return integer(IntOp::ArrayListAdd, object_, value.get()); }
int32_t ArrayList::IndexOf(Object value) const { return integer(IntOp::ArrayListIndexOf, object_, value.get()); }

// ---- assemblies ----

AssemblyName AssemblyName::New() { return AssemblyName(ref(RefOp::AssemblyNameNew)); }
// A setter has no result; it goes through integer() so that a managed exception is still rethrown.
void AssemblyName::SetName(String name) { integer(IntOp::AssemblyNameSetName, object_, name.get()); }
void AssemblyName::SetCodeBase(String code_base) { integer(IntOp::AssemblyNameSetCodeBase, object_, code_base.get()); }

Assembly Assembly::LoadFrom(String path) { return Assembly(ref(RefOp::AssemblyLoadFrom, path.get())); }
Assembly Assembly::Load(AssemblyName name) { return Assembly(ref(RefOp::AssemblyLoadName, name.get())); }
Assembly Assembly::Load(String name) { return Assembly(ref(RefOp::AssemblyLoad, name.get())); }
Assembly Assembly::LoadWithPartialName(String name) {
    return Assembly(ref(RefOp::AssemblyLoadWithPartialName, name.get()));
}

// Only a managed exception counts as a failed load. Others, such as the std::bad_alloc that
// rethrow makes of -1, pass through to the caller. On false, `loaded` keeps its old value, because
// the assignment comes after the load.
bool Assembly::TryLoadFrom(String path, Assembly& loaded) {
    try {
        loaded = LoadFrom(path);
        return true;
    } catch (const ManagedException&) {
        return false;
    }
}

bool Assembly::TryLoad(AssemblyName name, Assembly& loaded) {
    try {
        loaded = Load(name);
        return true;
    } catch (const ManagedException&) {
        return false;
    }
}

// CoreCLR does not answer a load of a vanished file with an image it still holds.
bool Assembly::ImageLoadedFromMissing(const char*) { return false; }

String Assembly::FullName() const { return String(ref(RefOp::AssemblyFullName, object_)); }
Type Assembly::GetType(String name) const { return Type(ref(RefOp::AssemblyGetType, object_, name.get())); }
Array<Type> Assembly::GetTypes() const { return Array<Type>(ref(RefOp::AssemblyGetTypes, object_)); }
Array<Type> Assembly::GetExportedTypes() const { return Array<Type>(ref(RefOp::AssemblyGetExportedTypes, object_)); }
Array<Type> Assembly::GetTypesAndForwarded() const {
    return Array<Type>(ref(RefOp::AssemblyGetTypesAndForwarded, object_));
}
bool Assembly::IsDynamic() const { return flag(IntOp::AssemblyIsDynamic, object_); }

// The pointer is the entry's key under another type, not an address to read through. Of casts it
// back to a GcHandleValue and asks for the target, so the two must change together.
NativeAssembly* Assembly::Native() const {
    if (!object_) return nullptr;
    int thrown = 0;
    intptr_t key = api().assembly_key(local(object_), &thrown);
    coreclr::check_thrown(thrown);
    return reinterpret_cast<NativeAssembly*>(key);
}

const void* Assembly::Identity() const { return Native(); }

// The way back from Native: the result is a local of the calling thread, so a key can be stored
// and turned into an Assembly later.
Assembly Assembly::Of(NativeAssembly* assembly) {
    if (!assembly) return Assembly();
    return Assembly(GcHandle::TargetOf(reinterpret_cast<GcHandleValue>(assembly)).get());
}

bool Assembly::IsRefusalStandIn() const { return false; }

// ---- types and members ----

bool Type::Loaded() const { return object_ && flag(IntOp::TypeLoaded, object_); }
String Type::Name() const { return String(ref(RefOp::TypeName, object_)); }
String Type::FullName() const { return String(ref(RefOp::TypeFullName, object_)); }
String Type::Namespace() const { return String(ref(RefOp::TypeNamespace, object_)); }
String Type::AssemblyQualifiedName() const { return String(ref(RefOp::TypeAssemblyQualifiedName, object_)); }
Assembly Type::GetAssembly() const { return Assembly(ref(RefOp::TypeAssembly, object_)); }
Type Type::BaseType() const { return Type(ref(RefOp::TypeBaseType, object_)); }
// Reads the flags on first use and keeps them in this object, so IsEnum, IsInterface and IsArray
// together cost one call. A negative `flags_` means not read yet, so the entry's own value must
// not be negative.
int32_t Type::flags() const {
    if (flags_ < 0) flags_ = integer(IntOp::TypeFlags, object_);
    return flags_;
}
bool Type::IsEnum() const { return flags() & coreclr::kTypeIsEnum; }
bool Type::IsInterface() const { return flags() & coreclr::kTypeIsInterface; }
bool Type::IsArray() const { return flags() & coreclr::kTypeIsArray; }
int32_t Type::GetArrayRank() const { return integer(IntOp::TypeGetArrayRank, object_); }
Type Type::GetElementType() const { return Type(ref(RefOp::TypeGetElementType, object_)); }
Array<ConstructorInfo> Type::GetConstructors() const {
    return Array<ConstructorInfo>(ref(RefOp::TypeGetConstructors, object_));
}
Array<MethodInfo> Type::GetMethods() const { return Array<MethodInfo>(ref(RefOp::TypeGetMethods, object_)); }
Array<PropertyInfo> Type::GetProperties() const {
    return Array<PropertyInfo>(ref(RefOp::TypeGetProperties, object_));
}
Array<FieldInfo> Type::GetFields() const { return Array<FieldInfo>(ref(RefOp::TypeGetFields, object_)); }
bool Type::Equals(Type other) const { return flag(IntOp::TypeEquals, object_, other.get()); }

TypeDelegator::TypeDelegator(Type delegating_type) { object_ = ref(RefOp::TypeDelegatorNew, delegating_type.get()); }

String MemberInfo::Name() const { return String(ref(RefOp::MemberName, object_)); }
Type MemberInfo::DeclaringType() const { return Type(ref(RefOp::MemberDeclaringType, object_)); }
Type MemberInfo::ReflectedType() const { return Type(ref(RefOp::MemberReflectedType, object_)); }

// Cached like Type::flags, with a negative value for not read. Methods that come from At have the
// value already.
int32_t MethodBase::flags() const {
    if (flags_ < 0) flags_ = integer(IntOp::MethodFlags, object_);
    return flags_;
}
bool MethodBase::IsPublic() const { return flags() & coreclr::kMethodIsPublic; }
bool MethodBase::IsConstructor() const { return flags() & coreclr::kMethodIsConstructor; }
bool MethodBase::IsSpecialName() const { return flags() & coreclr::kMethodIsSpecialName; }
bool MethodBase::IsAbstract() const { return flags() & coreclr::kMethodIsAbstract; }
bool MethodBase::IsStatic() const { return flags() & coreclr::kMethodIsStatic; }
Array<ParameterInfo> MethodBase::GetParameters() const {
    return Array<ParameterInfo>(ref(RefOp::MethodGetParameters, object_));
}
// Fetches the element and its flags in one call: the local arrives in `out`, the flags as the
// result. Storing them in `flags_` saves IsStatic, IsPublic and the others a call per method in a
// listing.
MethodBase MethodBase::At(Array<MethodBase> methods, int32_t i) {
    int out[1] = {0};
    const int32_t flags = coreclr::parts(PartsOp::MethodAt, methods.get(), i, out);
    MethodBase method(static_cast<ObjectRef>(out[0]));
    method.flags_ = flags;
    return method;
}

// One call in place of four. The slots come back in the fixed order name, declaring name, return
// type, parameters, and must be read in that order. If the entry throws, parts() throws before any
// of the outputs is assigned.
int32_t MethodBase::ReadListed(bool method, String& name, String& declaringName, Type& returnType,
                               Array<ParameterInfo>& parameters) const {
    int out[4] = {0, 0, 0, 0};
    const int32_t count = coreclr::parts(PartsOp::MethodListed, object_, method ? 1 : 0, out);
    name = String(static_cast<ObjectRef>(out[0]));
    declaringName = String(static_cast<ObjectRef>(out[1]));
    returnType = Type(static_cast<ObjectRef>(out[2]));
    parameters = Array<ParameterInfo>(static_cast<ObjectRef>(out[3]));
    return count;
}

Type MethodInfo::ReturnType() const { return Type(ref(RefOp::MethodReturnType, object_)); }

String ParameterInfo::Name() const { return String(ref(RefOp::ParameterName, object_)); }
Type ParameterInfo::ParameterType() const { return Type(ref(RefOp::ParameterType, object_)); }
int32_t ParameterInfo::flags() const {
    if (flags_ < 0) flags_ = integer(IntOp::ParameterFlags, object_);
    return flags_;
}
// Brings the parameter, its name and its type as three locals, with the flags as the result, so
// that IsIn, IsOut and the rest need no further call for this parameter.
ParameterInfo ParameterInfo::At(Array<ParameterInfo> parameters, int32_t i, String& name, Type& type) {
    int out[3] = {0, 0, 0};
    const int32_t flags = coreclr::parts(PartsOp::ParameterAt, parameters.get(), i, out);
    ParameterInfo parameter(static_cast<ObjectRef>(out[0]));
    parameter.flags_ = flags;
    name = String(static_cast<ObjectRef>(out[1]));
    type = Type(static_cast<ObjectRef>(out[2]));
    return parameter;
}

bool ParameterInfo::IsIn() const { return flags() & coreclr::kParameterIsIn; }
bool ParameterInfo::IsOut() const { return flags() & coreclr::kParameterIsOut; }
bool ParameterInfo::IsLcid() const { return flags() & coreclr::kParameterIsLcid; }
bool ParameterInfo::IsOptional() const { return flags() & coreclr::kParameterIsOptional; }

Array<ParameterInfo> PropertyInfo::GetIndexParameters() const {
    return Array<ParameterInfo>(ref(RefOp::PropertyGetIndexParameters, object_));
}
MethodInfo PropertyInfo::GetGetMethod() const { return MethodInfo(ref(RefOp::PropertyGetGetMethod, object_)); }
MethodInfo PropertyInfo::GetSetMethod() const { return MethodInfo(ref(RefOp::PropertyGetSetMethod, object_)); }
Array<MethodInfo> PropertyInfo::GetAccessors() const {
    return Array<MethodInfo>(ref(RefOp::PropertyGetAccessors, object_));
}
Type PropertyInfo::PropertyType() const { return Type(ref(RefOp::PropertyType, object_)); }
bool PropertyInfo::CanRead() const { return flag(IntOp::PropertyCanRead, object_); }
bool PropertyInfo::CanWrite() const { return flag(IntOp::PropertyCanWrite, object_); }
Object PropertyInfo::Attributes() const { return Object(Handle(ref(RefOp::PropertyAttributes, object_))); }

namespace {

// The slot order that the PropertyAt and FieldAt entries share: name, type, declaring name,
// attributes. A change here has to be made in both entries.
void FillListed(const int (&out)[4], ListedMember& parts) {
    parts.name = String(static_cast<ObjectRef>(out[0]));
    parts.type = Type(static_cast<ObjectRef>(out[1]));
    parts.declaringName = String(static_cast<ObjectRef>(out[2]));
    parts.attributes = String(static_cast<ObjectRef>(out[3]));
}

}  // namespace

bool PropertyInfo::ReadListed(Array<PropertyInfo> properties, int32_t i, bool withAttributes, ListedMember& parts) {
    // The last slot works both ways: it goes in as 1 or 0 to say whether attributes are wanted,
    // and FillListed reads it afterwards as the local of their text.
    int out[4] = {0, 0, 0, withAttributes ? 1 : 0};
    const int32_t flags = coreclr::parts(PartsOp::PropertyAt, properties.get(), i, out);
    // A negative result means the entry gave no parts for this member; `parts` is then left
    // untouched.
    if (flags < 0) return false;
    FillListed(out, parts);
    // The bits are 1 for readable, 2 for writable and 4 for static. Example: 5 is a static
    // property that can be read but not written.
    parts.canRead = flags & 1;
    parts.canWrite = flags & 2;
    parts.isStatic = flags & 4;
    parts.isInitOnly = false;
    return true;
}

bool FieldInfo::ReadListed(Array<FieldInfo> fields, int32_t i, bool withAttributes, ListedMember& parts) {
    int out[4] = {0, 0, 0, withAttributes ? 1 : 0};
    const int32_t flags = coreclr::parts(PartsOp::FieldAt, fields.get(), i, out);
    if (flags < 0) return false;
    FillListed(out, parts);
    // The bits differ from a property's: 1 is init-only and 2 is static. Example: 3 is a static
    // init-only field, so canWrite comes out false.
    parts.isInitOnly = flags & 1;
    parts.canRead = true;
    parts.canWrite = !parts.isInitOnly;
    parts.isStatic = flags & 2;
    return true;
}

bool FieldInfo::IsPublic() const { return flag(IntOp::FieldIsPublic, object_); }
bool FieldInfo::IsInitOnly() const { return flag(IntOp::FieldIsInitOnly, object_); }
bool FieldInfo::IsStatic() const { return flag(IntOp::FieldIsStatic, object_); }
Type FieldInfo::FieldType() const { return Type(ref(RefOp::FieldType, object_)); }
Object FieldInfo::Attributes() const { return Object(Handle(ref(RefOp::FieldAttributes, object_))); }

// ---- globalization ----

int32_t ByteArray::Length() const { return static_cast<int32_t>(is_null() ? 0 : (data(), copy_.size())); }

// Copies the bytes out on first use and keeps them in `copy_`, so the pointer is good as long as
// this object and its copy are. An array of no bytes leaves the copy empty and is therefore asked
// for again each time.
const uint8_t* ByteArray::data() const {
    if (is_null()) return nullptr;
    if (copy_.empty()) {
        uint8_t buffer[512];
        int thrown = 0;
        int n = api().bytes_copy(local(object_), buffer, 512, &thrown);
        coreclr::check_thrown(thrown);
        // Same protocol as string_copy: n is the full length. With 600 bytes the copy is resized
        // to 600 and a second call fills it; up to 512 the first call is enough.
        if (n <= 512) {
            copy_.assign(buffer, buffer + n);
        } else {
            copy_.resize(static_cast<size_t>(n));
            api().bytes_copy(local(object_), copy_.data(), n, &thrown);
            coreclr::check_thrown(thrown);
        }
    }
    return copy_.data();
}

CompareInfo CompareInfo::Current() { return CompareInfo(ref(RefOp::CompareInfoCurrent)); }
String CompareInfo::Name() const { return String(ref(RefOp::CompareInfoName, object_)); }
ByteArray CompareInfo::SortKeyData(String text) const {
    return ByteArray(ref(RefOp::CompareInfoSortKeyData, object_, text.get()));
}
// ICU's comparison has no type initializer that deadlocks this way.
void CompareInfo::RunTypeInitializerHere() {}

// ---- files and the console ----

bool Directory::Exists(String path) { return flag(IntOp::DirectoryExists, path.get()); }
Array<String> Directory::GetDirectories(String path) {
    return Array<String>(ref(RefOp::DirectoryGetDirectories, path.get()));
}
String Directory::GetCurrentDirectory() { return String(ref(RefOp::DirectoryGetCurrentDirectory)); }
bool File::Exists(String path) { return flag(IntOp::FileExists, path.get()); }

// Through C's stdout, not the run time's Console: that duplicates descriptor 1 when first
// used and keeps writing there, so a host that later points descriptor 1 elsewhere would
// not see the text follow.
void Console::Write(String text) {
    // Converted in full before anything is written, so a conversion that throws prints nothing.
    const std::string bytes = text.ToUtf8();
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    // Flushed on each call, even for an empty text, so that the output keeps its order with
    // whatever else writes to descriptor 1.
    std::fflush(stdout);
}

// ---- the domain ----

AppDomain AppDomain::CurrentDomain() { return AppDomain(ref(RefOp::AppDomainCurrent)); }

void AppDomain::add_AssemblyResolve(AssemblyResolver resolver) const {
    // Stored before the trampoline is registered, so a resolve that comes at once already finds
    // it. There is one slot: a later call replaces the earlier resolver instead of adding to it.
    g_resolver.store(resolver, std::memory_order_release);
    int thrown = 0;
    api().set_assembly_resolver(reinterpret_cast<intptr_t>(&resolve_trampoline), &thrown);
    coreclr::check_thrown(thrown);
}

// Reports failure by exception only, from ref() or ToUtf8; when it returns, the result is true and
// `text` is set.
bool Enum::NumberText(Object boxed, std::string& text) {
    text = String(ref(RefOp::EnumNumberText, boxed.get())).ToUtf8();
    return true;
}

}  // namespace capstan::dotnet
