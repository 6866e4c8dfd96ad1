// Benchmark 3: list and free System.String's methods and properties, and the class
// information of ArrayList named by its simple name, over and over;
// memory must stop growing after the first thousand cycles, and every GC handle,
// heap block and BSTR must be given back.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "live_counts.h"
#include "capstan.h"
#include "catalogue/type_name_index.h"
#include "platform/dotnet/gc_handle.h"
#include "platform/dotnet/marshal.h"
#include "platform/dotnet/thread_scope.h"
#include "platform/heap.h"
#include "report.h"

namespace bench {
namespace {

// A full collection, so that what is measured is what stays alive.
void collect() {
    capstan::dotnet::ThreadScope scope;
    mono_gc_collect(mono_gc_max_generation());
}

void cycle(const VelkAssemblyInfo& info) {
    VelkMethList* methods = nullptr;
    if (TrelListMethodsInClass(info, "System.String", &methods, 1) != 0) throw std::runtime_error("method listing failed");
    TrelFreeVelkMethList(methods);
    VelkPropList* props = nullptr;
    if (TrelListPropsInClass(info, "System.String", &props) != 0) throw std::runtime_error("property listing failed");
    TrelFreeVelkPropList(props);
    // By its simple name: no full name matches, so the type-name index answers.
    VelkClassInfo info_by_simple_name{};
    if (TrelGetClassInfo(info, "ArrayList", &info_by_simple_name) != 0 || !info_by_simple_name.pBaseClassList)
        throw std::runtime_error("class information by simple name failed");
    TrelFreeVelkClassInfo(&info_by_simple_name);
}

}  // namespace

void run_memory(Report& report, int cycles) {
    const VelkAssemblyInfo info{"mscorlib", nullptr, 0, nullptr};
    const int settle = 1000;
    Counts start{}, after{};
    int64_t settled = 0, end = 0;
    double seconds = 0;
    {
        Silence quiet;  // the property listing's attribute texts
        start = counts();
        for (int i = 0; i < settle; ++i) cycle(info);
        collect();
        settled = resident_bytes();
        const double t0 = now();
        for (int i = settle; i < cycles; ++i) cycle(info);
        seconds = now() - t0;
        collect();
        end = resident_bytes();
        after = counts();
    }
    const double growth_mib = static_cast<double>(end - settled) / (1024.0 * 1024.0);
    char value[32];
    std::snprintf(value, sizeof value, "%.2f MiB", growth_mib);
    report.check("memory: resident growth after " + std::to_string(settle) + " of " + std::to_string(cycles) +
                     " cycles",
                 value, "<= 1 MiB", end - settled <= 1024 * 1024);
    report.note("resident " + std::to_string(settled / 1024) + " KiB after " + std::to_string(settle) +
                " cycles, " + std::to_string(end / 1024) + " KiB at the end; " +
                std::to_string(seconds * 1e6 / (cycles - settle)).substr(0, 7) + " us a cycle");
    const bool bounded = after.index_handles <= capstan::catalogue::TypeNameIndex::kMaxHandles;
    report.check("memory: handles, blocks and BSTRs back to start", after == start && bounded ? "yes" : "no", "equal",
                 after == start && bounded);
    report.note("start " + text(start) + "; end " + text(after) + "; the index holds at most " +
                std::to_string(capstan::catalogue::TypeNameIndex::kMaxHandles));
}

}  // namespace bench
