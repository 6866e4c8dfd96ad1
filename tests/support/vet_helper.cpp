// Tests that link the library into their own executable have no vetting helper beside
// it: they name the one the build made, and the processes they start inherit the name.
#include <cstdlib>

namespace {
const bool named = [] {
    setenv("CAPSTAN_VET_HELPER", CAPSTAN_TEST_BUILD_DIR "/lib/capstan-vet", /*overwrite=*/0);
    return true;
}();
}  // namespace
