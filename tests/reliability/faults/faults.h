// Failing every allocation and every string of a call in turn, and counting what a
// call leaves behind.
//
// Three sites: the library's native heap and its BSTRs (the seams in
// src/platform/fault.h), and the C++ allocations of the library's own code (operator
// new, replaced in this executable: failing it throws std::bad_alloc where it would
// throw when memory runs out). The C++ site counts on the calling thread only, and only
// while a call is armed, so the test's own bookkeeping never fails.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace faults {

enum class Site { Heap, Bstr, Cxx };
const char* name(Site site);
inline const std::vector<Site>& all_sites() {
    static const std::vector<Site> sites{Site::Heap, Site::Bstr, Site::Cxx};
    return sites;
}

// Requests counted at `site` so far (for Cxx: on this thread, while armed).
int64_t requests(Site site);

// What the library holds: native blocks, BSTRs and GC handles it made and has not
// released.
struct Live {
    int64_t blocks, bstrs, handles;
    bool operator==(const Live& o) const {
        return blocks == o.blocks && bstrs == o.bstrs && handles == o.handles;
    }
};
Live live();
std::ostream& operator<<(std::ostream& out, const Live& l);

// Arms `site` so that its n-th request during the call fails (0: none fails), and
// says afterwards whether that request was reached.
class Window {
public:
    Window(Site site, int64_t n) : site_(site), n_(n) {}
    template <class F>
    auto operator()(F&& call) -> decltype(call()) {
        struct Arm {
            Window& w;
            explicit Arm(Window& window) : w(window) { w.arm(); }
            ~Arm() { w.disarm(); }
        } arm(*this);
        return call();
    }
    // The failure was injected (the n-th request happened).
    bool injected() const { return n_ > 0 && seen_ >= n_; }

private:
    void arm();
    void disarm();
    Site site_;
    int64_t n_;
    int64_t start_ = 0;
    int64_t seen_ = 0;
};

// What one call gave.
struct Outcome {
    int32_t status = 0;
    std::string result;  // what it handed over, in brief; compared with a run without faults
    std::string broken;  // invariants it broke; empty when none
};

// In a Case's allowed statuses: the status of the run without faults.
constexpr int32_t kCompleteStatus = INT32_MIN;

struct Case {
    std::string export_name;
    std::string scenario;
    // Makes the call inside the window, then reads and releases what it handed over
    // (outside the window).
    std::function<Outcome(Window&)> run;
    // Statuses allowed when a failure is injected at each site (Heap, Bstr, Cxx). A
    // site with no allowed status must have no injection point at all.
    std::set<int32_t> on_heap, on_bstr, on_cxx;
    // Further checks of an injected run against the complete one; what is wrong, or "".
    std::function<std::string(const Outcome& got, const Outcome& complete, Site site)> judge;
};

// Injection points that a sweep reached, for the summary.
struct Coverage {
    std::string export_name, scenario;
    int64_t points[3];
};
std::vector<Coverage>& coverage();
void print_coverage(std::ostream& out);

// For n = 1, 2, ...: fails the n-th request of `site` in the call, until a run completes
// with no failure injected. Every run must give an allowed status (the complete status
// once nothing was injected), break no invariant and leave nothing behind. Returns the
// number of injection points.
int64_t sweep(const Case& c, Site site);

// Every site in turn; records the coverage.
void sweep_all(const Case& c);

// Sends the process's standard output to /dev/null while it lives (the property
// listing writes attribute texts there).
class QuietStdout {
public:
    QuietStdout();
    ~QuietStdout();

private:
    int saved_ = -1;
};

}  // namespace faults
