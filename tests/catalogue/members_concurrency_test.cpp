// Separate lists built and released on several threads at once come out as they do
// on one thread, and leave nothing behind.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "capstan.h"
#include "member_records.h"

namespace {

std::string listing(const VelkAssemblyInfo& info, const char* className) {
    // The text holds copies of the strings, so each list is released before the next call and only
    // text crosses from thread to thread.
    std::string out;
    for (int methods : {0, 1}) {
        VelkMethList* list = nullptr;
        int32_t status = TrelListMethodsInClass(info, className, &list, static_cast<uint8_t>(methods));
        out += members::canonical(methods ? "methods" : "ctors", status, list);
        TrelFreeVelkMethList(list);
    }
    VelkPropList* props = nullptr;
    int32_t status = TrelListPropsInClass(info, className, &props);
    out += members::canonical(status, props);
    if (props) TrelFreeVelkPropList(props);
    return out;
}

// Its own executable, and the threads go first: the run time's members are resolved
// while they race.
TEST(Concurrency, ListingsOnManyThreadsAgreeWithOneThread) {
    // Both records are made before the threads start, because file_info adds to a shared set
    // without a lock; the workers only read them.
    const VelkAssemblyInfo fixture = members::file_info(members::fixture_dll());
    const VelkAssemblyInfo corlib{"mscorlib", nullptr, 0, nullptr};
    struct Job {
        const VelkAssemblyInfo* info;
        const char* className;
    } jobs[] = {
        {&fixture, "Methods"},       {&fixture, "PropsDerived"},
        {&fixture, "PropsOverflow"}, {&corlib, "System.String"},
        {&corlib, "System.Collections.Hashtable"},
    };
    const size_t num_jobs = std::size(jobs);
    constexpr int kThreads = 8, kRounds = 4;
    members::StdoutCapture quiet;  // the attribute texts

    members::Live before = members::live();
    // Sized in full beforehand and not resized later. Each thread appends only to its own element,
    // so no lock is needed.
    std::vector<std::vector<std::string>> results(kThreads);
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread counts itself off and then yields until the count reaches 0, so no
            // listing starts before all eight threads are running.
            for (--waiting; waiting.load() > 0;) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round)
                for (size_t j = 0; j < num_jobs; ++j) {
                    // Each thread starts at a different place in the table, so different classes
                    // overlap: thread 3 takes jobs 3, 4, 0, 1, 2 in each round.
                    const Job& job = jobs[(j + t) % num_jobs];
                    results[t].push_back(listing(*job.info, job.className));
                }
        });
    for (auto& thread : threads) thread.join();

    std::vector<std::string> expected;
    for (const Job& job : jobs) expected.push_back(listing(*job.info, job.className));
    // Ends the capture before the checks, so that their failure messages reach the real output.
    quiet.finish();
    EXPECT_EQ(members::live(), before);
    for (int t = 0; t < kThreads; ++t)
        for (size_t k = 0; k < results[t].size(); ++k)
            EXPECT_EQ(results[t][k], expected[(k % num_jobs + t) % num_jobs]) << "thread " << t << ", listing " << k;
}

}  // namespace
