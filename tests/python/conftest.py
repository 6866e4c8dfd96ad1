"""The Python package's suite: the package from the source tree, the library and the
fixtures from the build tree (ctest passes both)."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
BUILD = os.environ.get("CAPSTAN_TEST_BUILD_DIR", os.path.join(SOURCE, "build"))
FIXTURES = os.environ.get("CAPSTAN_TEST_FIXTURE_DIR", os.path.join(BUILD, "tests", "fixtures"))
os.environ.setdefault("CAPSTAN_LIBRARY", os.path.join(BUILD, "lib", "libcapstan.so"))
sys.path.insert(0, os.path.join(SOURCE, "python"))


def fixture(name: str) -> str:
    return os.path.join(FIXTURES, name)
