/*
 * Makes BSTRs from managed strings and counts those not yet freed. BstrSource and BstrSources only
 * hold the managed string or array and convert on each Make, so every non-null result needs its
 * own FreeBSTR.
 */
#include "platform/dotnet/marshal.h"

#include <atomic>

#include "platform/mono/call.h"
#include "platform/fault.h"

namespace capstan::dotnet {
namespace {
std::atomic<int64_t> g_live{0};
}

BSTR Marshal::StringToBSTR(String text) {
    static MonoClass* k = corlib_class("System.Runtime.InteropServices", "Marshal");
    static const Thunk<void*(MonoObject*)> to_bstr(k, "StringToBSTR(string)");
    // Null gives null and is not counted, which matches FreeBSTR ignoring null.
    if (text.is_null()) return nullptr;
    // Tested before the allocation, so a failure leaves nothing to free or uncount.
    if (fault::should_fail(fault::Site::Bstr))
        raise("System", "OutOfMemoryException", "injected BSTR failure");
    BSTR b = static_cast<BSTR>(to_bstr(text.get()));
    if (b) g_live.fetch_add(1, std::memory_order_relaxed);
    return b;
}

void Marshal::FreeBSTR(BSTR bstr) {
    if (!bstr) return;
    g_live.fetch_sub(1, std::memory_order_relaxed);
    mono_free_bstr(bstr);
}

int64_t Marshal::LiveBSTRs() { return g_live.load(); }

BstrSource::BstrSource(String text) : text_(text) {}
BSTR BstrSource::Make() const { return Marshal::StringToBSTR(text_); }
bool BstrSource::is_null() const { return text_.is_null(); }

// The second argument is ignored; elements are read on demand.
BstrSources::BstrSources(Array<String> texts, int32_t) : texts_(texts) {}
BSTR BstrSources::Make(int32_t i) const { return Marshal::StringToBSTR(texts_[i]); }

}  // namespace capstan::dotnet
