// The test executables are hosts to the library: they export the host functions, and
// these let a test set what the host answers and see what the library delivered.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "capstan.h"

namespace testhost {

// What TrelGetTopLevelPanelAppDomain answers.
void set_top_level_domain(int32_t id);
int top_level_domain_calls();

// One delivery through BSTRToVelkStr, with the arguments as passed.
struct Delivery {
    std::string text;
    int32_t zero;
    int16_t forty_eight;
    void* err_str_out;
    int32_t zero2;
};
std::vector<Delivery> deliveries();
void clear_deliveries();

// A host string the tests own: out() is what an export takes as errStrOut.
class HostString {
public:
    HostString();
    ~HostString();
    VelkStrHandle* out() { return &handle_; }
    std::string text() const;
    void set(const std::string& text);

private:
    VelkStrHandle handle_;
};

}  // namespace testhost
