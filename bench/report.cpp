/*
 * Prints benchmark rows as they come and keeps two results for the end: a count of missed targets,
 * raised by timing() and check(), and a validity flag that invalid() clears for good. The
 * constructor prints the column heads, so it must run before the rows.
 */
#include "report.h"

#include <cstdio>

namespace bench {

Report::Report(const std::string& machine) {
    std::printf("machine: %s\n\n", machine.c_str());
    std::printf("%-44s %12s %12s %7s %8s\n", "benchmark", "ours", "baseline", "ratio", "target");
    std::fflush(stdout);
}

void Report::timing(const std::string& name, double ours, double baseline, const char* unit, double target) {
    double ratio = baseline > 0 ? ours / baseline : 0;
    char want[16] = "";
    if (target > 0) std::snprintf(want, sizeof want, "<= %g", target);
    // 10 against a baseline of 4 gives 2.5: a target of 2 is missed and counted, 3 is met, and 0
    // cannot be missed.
    bool met = target <= 0 || ratio <= target;
    if (!met) ++unmet_;
    std::printf("%-44s %9.3f %-2s %9.3f %-2s %7.2f %8s%s\n", name.c_str(), ours, unit, baseline, unit, ratio, want,
                met ? "" : "  (not met)");
    std::fflush(stdout);
}

void Report::check(const std::string& name, const std::string& value, const std::string& target, bool met) {
    if (!met) ++unmet_;
    std::printf("%-44s %12s %12s %7s %8s%s\n", name.c_str(), value.c_str(), "", "", target.c_str(),
                met ? "" : "  (not met)");
    std::fflush(stdout);
}

void Report::note(const std::string& text) {
    std::printf("    %s\n", text.c_str());
    std::fflush(stdout);
}

void Report::invalid(const std::string& why) {
    valid_ = false;
    std::printf("    INVALID: %s\n", why.c_str());
    std::fflush(stdout);
}

void Report::finish() {
    // The joined text is a temporary that lives until this statement ends, so printf can still
    // read it.
    std::printf("\n%s\n", unmet_ == 0 ? "every target met" : (std::to_string(unmet_) + " target(s) not met").c_str());
    if (!valid_) std::printf("some comparisons are void: the two sides did not do the same work\n");
}

}  // namespace bench
