/*
 * Plays the host's side for the library under test: it answers the domain query with a value the
 * test chose and records each string delivered. Exported C functions at the end write to the
 * globals, and the testhost functions set, read or clear them. The domain id and call counter are
 * atomics, while the delivery list is guarded by a mutex.
 */
#include "test_host.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "bstr_text.h"

struct VelkStr {
    int32_t cnt;
    char str[4];
};

namespace testhost {
namespace {
std::atomic<int32_t> g_top_level{0};
std::atomic<int> g_top_level_calls{0};
std::mutex g_mutex;
std::vector<Delivery> g_deliveries;

void store(VelkStrHandle handle, const std::string& text) {
    // The block may move, so the new pointer goes back through the handle. For "hello" it asks for
    // 8 + 5 bytes; no terminator is written, and cnt alone gives the length.
    auto* s = static_cast<VelkStr*>(std::realloc(*handle, sizeof(VelkStr) + text.size()));
    s->cnt = static_cast<int32_t>(text.size());
    std::memcpy(s->str, text.data(), text.size());
    *handle = s;
}
}  // namespace

void set_top_level_domain(int32_t id) { g_top_level = id; }
int top_level_domain_calls() { return g_top_level_calls; }

std::vector<Delivery> deliveries() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Returns a copy, so a test can walk it while more deliveries arrive.
    return g_deliveries;
}
void clear_deliveries() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_deliveries.clear();
}

HostString::HostString() {
    handle_ = static_cast<VelkStr**>(std::malloc(sizeof(VelkStr*)));
    *handle_ = static_cast<VelkStr*>(std::calloc(1, sizeof(VelkStr)));
}
HostString::~HostString() {
    std::free(*handle_);
    std::free(handle_);
}
std::string HostString::text() const { return std::string((*handle_)->str, (*handle_)->cnt); }
void HostString::set(const std::string& text) { store(handle_, text); }

}  // namespace testhost

extern "C" {
__attribute__((visibility("default"))) int32_t gVelkRTVersion = 1;

__attribute__((visibility("default"))) int32_t TrelGetTopLevelPanelAppDomain(void) {
    ++testhost::g_top_level_calls;
    return testhost::g_top_level;
}

__attribute__((visibility("default"))) int32_t BSTRToVelkStr(const uint16_t* text, int32_t zero,
                                                             int16_t forty_eight, void* err_str_out,
                                                             int32_t zero2) {
    // Converted once, before the lock, for both the record and the error string.
    std::string utf8 = testsupport::bstr_text(const_cast<BSTR>(text));
    {
        std::lock_guard<std::mutex> lock(testhost::g_mutex);
        testhost::g_deliveries.push_back({utf8, zero, forty_eight, err_str_out, zero2});
    }
    // A caller that passes null is still recorded but gets no string back.
    if (err_str_out) testhost::store(*static_cast<VelkStrHandle*>(err_str_out), utf8);
    return 0;
}
}
