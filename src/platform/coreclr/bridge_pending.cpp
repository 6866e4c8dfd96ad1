// The object bridge's exports on CoreCLR until the bridge runs there: each fails with a
// message, after zeroing what the real export zeroes first.
#include <cstdint>

#include "capstan.h"
#include "host/host_functions.h"

namespace capstan::exports::api {
namespace {

constexpr int32_t kPending = -1;
constexpr char16_t kMessage[] = u"object calls are not available on the .NET run time yet";

// Returns -1 whatever happens to the text: a null `errStrOut` skips the message, and an exception
// while it is built is swallowed, since one leaving this noexcept function would end the process.
int32_t pending(VelkStrHandle* errStrOut) noexcept {
    if (!errStrOut) return kPending;
    try {
        // A BSTR's layout: the byte length before the text, a NUL after it.
        struct {
            // Four bytes, so `text` follows directly without padding, and a reader that steps back
            // four bytes from the text finds the length.
            uint32_t bytes;
            char16_t text[sizeof kMessage / sizeof(char16_t)];
        } bstr{static_cast<uint32_t>(sizeof kMessage - sizeof(char16_t)), {}};
        // The bound counts the literal's NUL, so the terminator is copied too, though `bytes`
        // leaves it out.
        for (size_t i = 0; i < sizeof kMessage / sizeof(char16_t); ++i) bstr.text[i] = kMessage[i];
        // Passes the address of the text, not of the struct, as a BSTR pointer does.
        host::BSTRToVelkStr(reinterpret_cast<const uint16_t*>(bstr.text), 0, 48, errStrOut, 0);
    } catch (...) {
    }
    return kPending;
}

}  // namespace

int32_t TrelCreateAppDomain(const char*, const char*, const char*, int32_t* pDomMgrId, VelkStrHandle* errStrOut) {
    // Zeroed before failing, so a caller that goes on to free the id passes 0, which
    // TrelFreeAppDomain accepts.
    if (pDomMgrId) *pDomMgrId = 0;
    return pending(errStrOut);
}

int32_t TrelFreeAppDomain(int32_t domainMgrId, VelkStrHandle* errStrOut) {
    // Id 0 means no domain was made, so there is nothing to free and the call succeeds.
    if (domainMgrId == 0) return 0;
    return pending(errStrOut);
}

int32_t TrelCreateInstance(const unsigned char*, const unsigned char*, int32_t, int32_t*, int32_t*, int32_t*,
                           VelkStrHandle* errStrOut) {
    return pending(errStrOut);
}

int32_t TrelInvokeProperty(int32_t, const unsigned char*, const unsigned char*, int32_t, const char*, int32_t*,
                           const char*, int32_t, VelkStrHandle* errStrOut) {
    return pending(errStrOut);
}

int32_t TrelGetSetField(int32_t, const unsigned char*, const unsigned char*, int32_t, const char*, int32_t*, int32_t,
                        VelkStrHandle* errStrOut) {
    return pending(errStrOut);
}

int32_t TrelInvokeMethod(int32_t, const unsigned char*, const unsigned char*, int32_t, const char*, int32_t,
                         const char**, int32_t*, int32_t*, VelkStrHandle* errStrOut) {
    return pending(errStrOut);
}

int32_t TrelConvertToTrelType(void*, TDIter, const char*, int32_t*, VelkStrHandle* errStrOut) {
    return pending(errStrOut);
}

int32_t TrelConvertToVelkType(int32_t*, void*, TDIter, int32_t, int32_t, VelkStrHandle* errStrOut) {
    return pending(errStrOut);
}

int32_t TrelIsDownCastOK(int32_t, const char*, const char*, int32_t*, VelkStrHandle* errStrOut) {
    return pending(errStrOut);
}

int32_t TrelGetMarshaledInstance(int32_t, int32_t, int32_t*) {
    // There is no error handle among the parameters, so the status alone reports the failure, and
    // the output is left as it was.
    return kPending;
}

int32_t TrelCloseInstance(int32_t, int32_t) { return kPending; }

int32_t TrelFreeArray(int32_t, const void*) { return kPending; }

}  // namespace capstan::exports::api
