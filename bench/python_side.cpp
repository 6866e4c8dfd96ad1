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

}  // namespace

// what: "max" (prints microseconds a call over `count` calls) or "walk" (prints the
// milliseconds of each of `count` walks of mscorlib). Both warm up first.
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
    std::fprintf(stderr, "python side: what is '%s'?\n", what);
    return 2;
}

}  // namespace bench
