/*
 * Finds out how a library call behaves when one of its allocations fails, by repeating the call
 * and failing a later request each time. The replaced operator new counts and fails C++ requests
 * through thread-local variables that Window::arm and Window::disarm set, while the other two
 * sites go through the counters in capstan::fault. sweep drives this: a clean run gives the
 * reference Outcome, then numbered runs are compared with it and with the live counts taken just
 * before each. sweep_all stores the number of points reached per site, and a gtest environment
 * prints the table after the tests.
 */
#include "faults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <new>
#include <ostream>

#include "catalogue/type_name_index.h"
#include "platform/dotnet/gc_handle.h"
#include "platform/dotnet/marshal.h"
#include "platform/fault.h"
#include "platform/heap.h"

// ---- The C++ site: operator new of this executable, the library's objects included.
// .NET's own libraries (the run time, its compiler) call this operator new too (it is
// the process's), and CoreCLR's nothrow requests reach it through the C++ library's:
// their allocations are the run time's, not the library's, and are left alone.
namespace {
thread_local bool t_armed = false;
thread_local int64_t t_requests = 0;
thread_local int64_t t_fail_at = 0;

// Finds the loaded object that holds the caller's address and looks at its path. An address dladdr
// cannot place gives false, so its request counts as the library's.
bool from_the_run_time(const void* caller) {
    Dl_info where{};
    return dladdr(caller, &where) && where.dli_fname && std::strstr(where.dli_fname, "/Microsoft.NETCore.App/");
}

// The order of the tests matters: the counter moves only when armed and for a caller outside the
// run time. Equality fails a single request, so later ones succeed; with t_fail_at 0 none fails,
// as the count is at least 1 when compared.
bool fails_now(const void* caller) { return t_armed && !from_the_run_time(caller) && ++t_requests == t_fail_at; }
}  // namespace

void* operator new(std::size_t size) {
    // The return address has to be taken here, in the operator itself: inside a helper it would
    // point back into this file instead of at the code that allocates.
    if (fails_now(__builtin_return_address(0))) throw std::bad_alloc();
    // malloc(0) may return null, which would look like exhausted memory, so a size of 0 asks for 1
    // byte.
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (fails_now(__builtin_return_address(0))) return nullptr;
    return std::malloc(size ? size : 1);
}
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
// Blocks come from malloc above, so each form of delete must hand them to free.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace faults {

const char* name(Site site) {
    switch (site) {
        case Site::Heap: return "native block";
        case Site::Bstr: return "BSTR";
        case Site::Cxx: return "C++ allocation";
    }
    return "?";
}

namespace {
// Whatever is not Heap maps to Bstr, so callers deal with Cxx before they come here.
capstan::fault::Site seam(Site site) {
    return site == Site::Heap ? capstan::fault::Site::Heap : capstan::fault::Site::Bstr;
}
}  // namespace

int64_t requests(Site site) {
    return site == Site::Cxx ? t_requests : capstan::fault::requests(seam(site));
}

// The type-name index keeps a bounded few handles (one per assembly and culture it
// knows): those are not left behind.
Live live() {
    return {capstan::heap::live_blocks(), capstan::dotnet::Marshal::LiveBSTRs(),
            capstan::dotnet::GcHandle::live() - capstan::catalogue::TypeNameIndex::Shared().HeldHandles()};
}

std::ostream& operator<<(std::ostream& out, const Live& l) {
    return out << l.blocks << " blocks, " << l.bstrs << " BSTRs, " << l.handles << " GC handles";
}

void Window::arm() {
    if (site_ == Site::Cxx) {
        t_requests = 0;
        t_fail_at = n_;
        t_armed = true;
        start_ = 0;
    } else {
        // The seam's counter runs on between windows, so its value is kept and subtracted in
        // disarm: 40 at the start and 43 at the end make seen_ 3. The Cxx counter restarts from 0
        // instead.
        start_ = capstan::fault::requests(seam(site_));
        capstan::fault::fail_nth(seam(site_), n_);
    }
}

// Called from a destructor in Window::operator(), so it also runs when std::bad_alloc leaves the
// call. injected() means something only after this has set seen_.
void Window::disarm() {
    if (site_ == Site::Cxx) {
        t_armed = false;
        t_fail_at = 0;
        seen_ = t_requests;
    } else {
        capstan::fault::fail_nth(seam(site_), 0);
        seen_ = capstan::fault::requests(seam(site_)) - start_;
    }
}

std::vector<Coverage>& coverage() {
    static std::vector<Coverage> all;
    return all;
}

void print_coverage(std::ostream& out) {
    if (coverage().empty()) return;
    int64_t totals[3] = {0, 0, 0};
    out << "\nInjection points reached (each failed in turn):\n";
    out << std::left << std::setw(28) << "export" << std::setw(44) << "scenario" << std::right
        << std::setw(8) << "native" << std::setw(8) << "BSTR" << std::setw(8) << "C++" << "\n";
    for (const Coverage& c : coverage()) {
        out << std::left << std::setw(28) << c.export_name << std::setw(44) << c.scenario
            << std::right << std::setw(8) << c.points[0] << std::setw(8) << c.points[1]
            << std::setw(8) << c.points[2] << "\n";
        for (int i = 0; i < 3; ++i) totals[i] += c.points[i];
    }
    // 72 is the width of the two text columns, 28 + 44, which keeps the totals under their
    // columns.
    out << std::left << std::setw(72) << (std::to_string(coverage().size()) + " scenarios")
        << std::right << std::setw(8) << totals[0] << std::setw(8) << totals[1] << std::setw(8)
        << totals[2] << "\n";
}

namespace {

// Counts the recorded parts of the current test, 0 outside one. A passing EXPECT adds no part, so
// sweep sees a failure as a rise in this number.
int failures_so_far() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? info->result()->total_part_count() : 0;
}

const std::set<int32_t>& allowed(const Case& c, Site site) {
    return site == Site::Heap ? c.on_heap : site == Site::Bstr ? c.on_bstr : c.on_cxx;
}

class PrintCoverage : public ::testing::Environment {
    void TearDown() override { print_coverage(std::cout); }
};
// Registered during static initialisation, before the tests run; gtest takes ownership of the
// object.
const auto* const g_print = ::testing::AddGlobalTestEnvironment(new PrintCoverage);

}  // namespace

// With three requests in the call, n = 1, 2 and 3 each inject a failure; at n = 4 only three are
// seen, injected() is false and 3 is returned.
int64_t sweep(const Case& c, Site site) {
    const std::string what = c.export_name + " (" + c.scenario + "), " + name(site);
    const int before_failures = failures_so_far();

    Live at_start = live();
    Window clean(site, 0);
    Outcome complete = c.run(clean);
    EXPECT_EQ(live(), at_start) << what << ": the run without faults left something behind";
    EXPECT_EQ(complete.broken, "") << what << ": the run without faults";

    constexpr int64_t kLimit = 200000;
    for (int64_t n = 1; n <= kLimit; ++n) {
        // Measured afresh for each run, so something left behind by one run is not charged to the
        // next.
        Live prior = live();
        Window window(site, n);
        Outcome o = c.run(window);
        const std::string at = what + " " + std::to_string(n);
        EXPECT_EQ(live(), prior) << at << ": left behind";
        EXPECT_EQ(o.broken, "") << at;
        if (!window.injected()) {
            EXPECT_EQ(o.status, complete.status) << at << ": nothing injected";
            EXPECT_EQ(o.result, complete.result) << at << ": nothing injected";
            return n - 1;
        }
        // A failure that the call could absorb (a sort that falls back to sorting in
        // place) leaves the complete answer; any other ends with a documented status.
        bool absorbed = o.status == complete.status && o.result == complete.result;
        if (std::getenv("CAPSTAN_FAULTS_VERBOSE"))
            std::cout << at << ": status " << o.status << ", " << o.result << "\n";
        if (!absorbed) {
            const std::set<int32_t>& ok = allowed(c, site);
            // kCompleteStatus in the set admits the clean run's status even though the result
            // differs, since an equal result would have counted as absorbed.
            bool documented = ok.count(o.status) || (ok.count(kCompleteStatus) && o.status == complete.status);
            EXPECT_TRUE(documented) << at << ": status " << o.status;
        }
        if (c.judge) {
            EXPECT_EQ(c.judge(o, complete, site), "") << at;
        }
        // before_failures was taken ahead of the clean run, so a failure there also ends the sweep
        // after its first injected run.
        if (failures_so_far() != before_failures) return n;  // one broken run says enough
    }
    ADD_FAILURE() << what << ": still injecting after " << kLimit << " runs";
    return kLimit;
}

void sweep_all(const Case& c) {
    Coverage entry{c.export_name, c.scenario, {0, 0, 0}};
    // The index into points follows the order of all_sites(): Heap, Bstr, Cxx. print_coverage
    // labels its columns in that same order, so a change to one needs the other.
    for (size_t i = 0; i < all_sites().size(); ++i) entry.points[i] = sweep(c, all_sites()[i]);
    coverage().push_back(entry);
}

QuietStdout::QuietStdout() {
    // Text already buffered belongs to the real output and must leave before descriptor 1 is
    // redirected.
    std::fflush(stdout);
    saved_ = dup(1);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 1);
        close(null);
    }
}

QuietStdout::~QuietStdout() {
    // Flushed while descriptor 1 still leads to /dev/null; after the restore, the buffered text
    // would appear on the real output.
    std::fflush(stdout);
    if (saved_ >= 0) {
        dup2(saved_, 1);
        close(saved_);
    }
}

}  // namespace faults
