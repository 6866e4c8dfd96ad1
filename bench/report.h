// The table the benchmarks print: our figure, the baseline's from the same run, the
// ratio and its target; and checks that are not ratios (memory).
#pragma once

#include <string>

namespace bench {

class Report {
public:
    explicit Report(const std::string& machine);

    // A timed row; `unit` is "ms" or "us". A target of 0 means none.
    void timing(const std::string& name, double ours, double baseline, const char* unit, double target);
    // A row with a value and a target that is no ratio.
    void check(const std::string& name, const std::string& value, const std::string& target, bool met);
    // A line of context under the table's last row.
    void note(const std::string& text);
    // The walk and its baseline did not see the same thing: the comparison is void.
    void invalid(const std::string& why);

    void finish();
    bool valid() const { return valid_; }

private:
    int unmet_ = 0;
    bool valid_ = true;
};

}  // namespace bench
