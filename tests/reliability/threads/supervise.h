// Running the workers as child processes under a time limit, so that a hang or a
// crash is reported by the test instead of taking the suite with it.
//
// Each run has a directory of its own under <build>/tests/workers, made fresh and used as
// the worker's working directory: a core file the kernel writes there (a core_pattern
// without a directory, such as the default "core") lands beside what the worker leaves
// (kStrayOutput). The directory goes when the run ends cleanly. When it does not, the
// directory stays with the run's standard output and standard error written into it,
// and the report names it, the core file, and why there is none if there is none.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "paths.h"
#include "process.h"

namespace relsupervise {

using Clock = std::chrono::steady_clock;

// Where the threads worker is told to send its descriptor 1 (--stray-output), relative
// to its working directory: the run time writes most of a crash report there.
constexpr const char* kStrayOutput = "descriptor-1";
// Where a worker whose watchdog gave up wrote every thread's stack (relhost::write_hang_stacks).
constexpr const char* kHangStacks = "hang-stacks";

inline bool stress() {
    const char* s = std::getenv("CAPSTAN_STRESS");
    return s && *s && std::string(s) != "0";
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string ends(const std::string& e, size_t each) {
    if (e.size() <= 2 * each) return e;
    return e.substr(0, each) + "\n...\n" + e.substr(e.size() - each);
}

// A child's end, in words: "" for a clean exit 0.
struct Supervised {
    testsupport::ProcessResult result;
    double seconds = 0;
    bool hung = false;
    std::string directory;  // kept when the run did not end cleanly
    std::string stray;      // what the worker wrote to kStrayOutput, if it did

    // The run time's own hang watchdog (mono-hang-watchdog) is started when a crash
    // report begins to gather every thread's stack, and ends the process with SIGKILL if
    // that has not finished 30 s later; it says so on descriptor 1.
    bool killed_by_runtime_watchdog() const {
        const char* line = "Mono process hang detected";
        return result.signal == SIGKILL &&
               (stray.find(line) != std::string::npos || result.out.find(line) != std::string::npos);
    }

    std::string verdict() const {
        if (hung) return "HANG: killed after " + std::to_string(static_cast<int>(seconds)) + " s";
        if (killed_by_runtime_watchdog())
            return "CRASH: ended by signal 9 from the run time's hang watchdog (its crash report did not finish "
                   "within 30 s)";
        if (result.signal) return "CRASH: ended by signal " + std::to_string(result.signal);
        if (result.exit_code == 3) return "HANG: its watchdog gave up";  // see the workers
        if (result.exit_code != 0) return "exit code " + std::to_string(result.exit_code);
        return "";
    }

    // Why there is a core file in the run's directory, or why there is none.
    std::string core() const {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("core", 0) == 0) return "core file: " + entry.path().string();
        }
        if (!result.signal) return "no core file (the worker exited)";
        std::string pattern = read_file("/proc/sys/kernel/core_pattern");
        while (!pattern.empty() && (pattern.back() == '\n' || pattern.back() == ' ')) pattern.pop_back();
        if (result.core_dumped) return "a core file was written where core_pattern says: " + pattern;
        if (result.signal == SIGKILL) return "no core file (SIGKILL leaves none)";
        if (!pattern.empty() && pattern[0] == '|')
            return "no core file here: core_pattern hands cores to " + pattern.substr(1);
        struct rlimit limit {};
        if (getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_max == 0)
            return "no core file: the hard core size limit is 0";
        return "no core file (core_pattern " + pattern + ")";
    }

    // The report of a run that did not end cleanly: the beginning of standard error (the
    // run time's own account of an abort comes first) and its end (the thread dumps), the
    // end of descriptor 1 (the crash report), and where everything was kept.
    std::string tail() const {
        std::string out = ends(result.err, 6000);
        if (!stray.empty()) out += "\n--- descriptor 1, its end:\n" + stray.substr(stray.size() > 8000 ? stray.size() - 8000 : 0);
        if (!directory.empty()) {
            out += "\n--- kept in " + directory + ": stdout, stderr";
            if (!stray.empty()) out += ", " + std::string(kStrayOutput);
            if (std::filesystem::exists(directory + "/" + kHangStacks)) out += ", " + std::string(kHangStacks);
            out += "; " + core();
        }
        return out;
    }
};

// A fresh directory for one run.
inline std::string run_directory(const std::vector<std::string>& argv) {
    static std::atomic<int> serial{0};
    const std::string program = std::filesystem::path(argv.empty() ? "run" : argv[0]).filename().string();
    const std::string dir = testpaths::build() + "/tests/workers/" + program + "-" + std::to_string(getpid()) +
                            "-" + std::to_string(++serial);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    return dir;
}

inline Supervised supervise(const std::vector<std::string>& argv, int timeout_seconds) {
    Supervised s;
    s.directory = run_directory(argv);
    testsupport::ProcessOptions options;
    // No crash files of the run time's own; its report is on the two descriptors.
    options.extra_env = {"MONO_CRASH_NOFILE=1"};
    options.timeout_seconds = timeout_seconds;
    options.working_directory = s.directory;
    options.core_files = true;
    const auto began = Clock::now();
    s.result = testsupport::run_process(argv, options);
    s.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    s.hung = s.result.signal == SIGKILL && s.seconds >= timeout_seconds - 1;
    s.stray = read_file(s.directory + "/" + kStrayOutput);
    std::error_code ec;
    if (s.verdict().empty()) {
        std::filesystem::remove_all(s.directory, ec);
        s.directory.clear();
    } else {
        std::ofstream(s.directory + "/stdout", std::ios::binary) << s.result.out;
        std::ofstream(s.directory + "/stderr", std::ios::binary) << s.result.err;
    }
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
