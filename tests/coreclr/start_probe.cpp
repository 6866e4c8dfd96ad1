// coreclr_start_probe: starts CoreCLR as the library does and prints the outcome, one
// line on standard output (success, exit 0) or on standard error (failure, exit 1).
#include <cstdio>
#include <string>

int coreclr_probe(std::string& out);

int main() {
    std::string out;
    int rc = coreclr_probe(out);
    std::fprintf(rc == 0 ? stdout : stderr, "%s\n", out.c_str());
    return rc;
}
