// One catalogue walk in a process of its own, so that a fault of the run time on a bad
// file ends only this process and says where it lay.
//
//   malformed_probe NAME [--path PATH] [--class CLASS]... [--max-classes N]
//
// Prints "line: ..." for each export call and "problem: ..." for each broken promise,
// on the standard output it was given. What else reaches standard output (attribute
// texts of property listings, the run time's own messages) goes to standard error.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalogue_walk.h"
#include "crash_site.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s NAME [--path PATH] [--class CLASS]... [--max-classes N]\n", argv[0]);
        return 2;
    }
    capstan::walk::Options options;
    options.name = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--path") == 0)
            options.path = argv[i + 1];
        else if (std::strcmp(argv[i], "--class") == 0)
            options.classes.emplace_back(argv[i + 1]);
        else if (std::strcmp(argv[i], "--max-classes") == 0)
            options.max_classes = std::strtoul(argv[i + 1], nullptr, 10);
        else
            return 2;
    }

    int results = dup(1);
    if (results < 0 || dup2(2, 1) < 0) return 2;
    FILE* out = fdopen(results, "w");
    if (!out) return 2;

    capstan::crash::install(2);
    capstan::walk::Result r = capstan::walk::walk(options);
    for (const std::string& l : r.lines) std::fprintf(out, "line: %s\n", l.c_str());
    for (const std::string& p : r.problems) std::fprintf(out, "problem: %s\n", p.c_str());
    std::fclose(out);
    return 0;
}
