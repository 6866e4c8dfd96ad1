// Running the workers as child processes under a time limit, so that a hang or a
// crash is reported by the test instead of taking the suite with it.
#pragma once

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace relsupervise {

using Clock = std::chrono::steady_clock;

inline bool stress() {
    const char* s = std::getenv("CAPSTAN_STRESS");
    return s && *s && std::string(s) != "0";
}

// A child's end, in words: "" for a clean exit 0.
struct Supervised {
    testsupport::ProcessResult result;
    double seconds = 0;
    bool hung = false;

    std::string verdict() const {
        if (hung) return "HANG: killed after " + std::to_string(static_cast<int>(seconds)) + " s";
        if (result.signal) return "CRASH: ended by signal " + std::to_string(result.signal);
        if (result.exit_code == 3) return "HANG: its watchdog gave up";  // see the workers
        if (result.exit_code != 0) return "exit code " + std::to_string(result.exit_code);
        return "";
    }
    // Standard error, where a crash report or a watchdog's report is: its beginning (the
    // run time's own account of an abort comes first) and its end (the thread dumps).
    std::string tail() const {
        const std::string& e = result.err;
        if (e.size() <= 12000) return e;
        return e.substr(0, 6000) + "\n...\n" + e.substr(e.size() - 6000);
    }
};

inline Supervised supervise(const std::vector<std::string>& argv, int timeout_seconds) {
    Supervised s;
    const auto began = Clock::now();
    // No crash files in the working directory; the report on standard error is enough.
    s.result = testsupport::run_process(argv, {"MONO_CRASH_NOFILE=1"}, timeout_seconds);
    s.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    s.hung = s.result.signal == 9 && s.seconds >= timeout_seconds - 1;
    return s;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

inline std::string starting(const std::vector<std::string>& all, const std::string& prefix) {
    for (const auto& l : all)
        if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
    return "";
}

}  // namespace relsupervise
