// The C side of the Python package's benchmark (bench/python_bench.py): the work the
// script does through the package, done here through the C interface and timed, each
// figure printed on a line of its own for the script to set beside its own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "capstan.h"
#include "capstan_callbacks.h"
#include "capstan_halyard.h"
#include "catalogue_walk.h"

namespace bench {
namespace {

// System.Math.Max(3, 4) as a C host makes it, with the parameter types named.
void math_max(int32_t n) {
    static const char* types[] = {"int", "int"};
    VelkStr* text = nullptr;
    VelkStrHandle handle = &text;
    for (int32_t i = 0; i < n; ++i) {
        HalyardValue args[2] = {{HALYARD_INT32, 0, {3}}, {HALYARD_INT32, 0, {4}}};
        HalyardValue out[3] = {};
        int32_t status = TrelInvokeMethod(1, reinterpret_cast<const unsigned char*>("mscorlib"),
                                          reinterpret_cast<const unsigned char*>("System.Math"), 0, "Max", 2, types,
                                          reinterpret_cast<int32_t*>(args), reinterpret_cast<int32_t*>(out), &handle);
        if (status != 0 || out[0].kind != HALYARD_INT32 || out[0].u.i32 != 4)
            throw std::runtime_error("Math.Max failed with status " + std::to_string(status) + ": " + last_error());
    }
}

const unsigned char* u(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

// The host comparison, as the script's Python one: ascending, counting its calls.
int32_t ascending(void* context, int32_t, const HalyardValue* args, HalyardValue* result, char*, int32_t) {
    ++*static_cast<long*>(context);
    int32_t a = args[0].u.i32, b = args[1].u.i32;
    result->kind = HALYARD_INT32;
    result->u.i32 = (a > b) - (a < b);
    return 0;
}

void check(int32_t status, const char* what) {
    if (status != 0) throw std::runtime_error(std::string(what) + " failed with status " + std::to_string(status) +
                                              ": " + last_error());
}

// A List<int> of n numbers from the generator the script uses too, sorted with the
// host comparison; prints the milliseconds of the Sort and the comparisons made.
void sort_list(int32_t n, bool report) {
    VelkStr* text = nullptr;
    VelkStrHandle err = &text;
    int32_t list = 0;
    check(TrelCreateInstance(u("mscorlib"), u("System.Collections.Generic.List`1[System.Int32]"), 0, nullptr,
                             nullptr, &list, &err),
          "the List");
    uint32_t x = 1;
    for (int32_t i = 0; i < n; ++i) {
        x = (x * 1103515245u + 12345u) & 0x7fffffffu;
        HalyardValue args[1] = {{HALYARD_INT32, 0, {static_cast<int32_t>(x)}}};
        HalyardValue out[2] = {};
        check(TrelInvokeMethod(0, nullptr, nullptr, list, "Add", 1, nullptr, reinterpret_cast<int32_t*>(args),
                               reinterpret_cast<int32_t*>(out), &err),
              "Add");
    }
    long comparisons = 0;
    int32_t comparison = 0;
    check(TrelCreateDelegate(u("mscorlib"), u("System.Comparison`1[System.Int32]"), ascending, &comparisons,
                             &comparison, &err),
          "the delegate");
    HalyardValue args[1] = {{HALYARD_OBJECT, 0, {comparison}}};
    HalyardValue out[2] = {};
    double t0 = now();
    check(TrelInvokeMethod(0, nullptr, nullptr, list, "Sort", 1, nullptr, reinterpret_cast<int32_t*>(args),
                           reinterpret_cast<int32_t*>(out), &err),
          "Sort");
    double ms = (now() - t0) * 1e3;
    if (report) std::printf("%.3f %ld\n", ms, comparisons);
    TrelCloseInstance(0, comparison);
    TrelCloseInstance(0, list);
}

}  // namespace

// what: "max" (prints microseconds a call over `count` calls), "walk" (prints the
// milliseconds of each of `count` walks of mscorlib) or "sort" (a List<int> of `count`
// numbers sorted with a host comparison). All warm up first.
int python_c_side(const char* what, int count) {
    // As the package has it: the property listing's attribute texts stay unwritten.
    setenv("CAPSTAN_ATTRIBUTE_OUTPUT", "off", 1);
    if (InitCapstan(library_dir().c_str()) != 1) throw std::runtime_error("InitCapstan failed");
    if (std::strcmp(what, "max") == 0) {
        math_max(2000);
        double t0 = now();
        math_max(count);
        std::printf("%.4f\n", (now() - t0) / count * 1e6);
        return 0;
    }
    if (std::strcmp(what, "walk") == 0) {
        catalogue_walk("mscorlib", nullptr);
        for (int i = 0; i < count; ++i) {
            double t0 = now();
            WalkResult r = catalogue_walk("mscorlib", nullptr);
            std::printf("%.3f %d\n", (now() - t0) * 1e3, r.types);
        }
        return 0;
    }
    if (std::strcmp(what, "sort") == 0) {
        sort_list(1000, false);
        sort_list(count, true);
        return 0;
    }
    std::fprintf(stderr, "python side: what is '%s'?\n", what);
    return 2;
}

}  // namespace bench
