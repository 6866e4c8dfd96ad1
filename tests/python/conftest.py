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

# The run time the suite runs on (CAPSTAN_RUNTIME, which the dotnet entry sets), for the
# expectations that differ between them: one table, a value per run time.
DOTNET = os.environ.get("CAPSTAN_RUNTIME") == "dotnet"


def on(mono, net):
    """The value for this run time."""
    return net if DOTNET else mono


def fixture(name: str) -> str:
    return os.path.join(FIXTURES, name)


def agent_file(resources: str) -> str:
    """The agent's file in a resource directory: .NET's build lies in net10.0/."""
    return os.path.join(resources, "net10.0", "halyard.dll") if DOTNET else os.path.join(resources, "halyard.dll")


# The assembly that defines System.Object, by its simple name and its full one; on .NET
# `mscorlib` is a facade that forwards its classes there.
CORE_NAME = on("mscorlib", "System.Private.CoreLib")
CORE = on("mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089",
          "System.Private.CoreLib, Version=10.0.0.0, Culture=neutral, PublicKeyToken=7cec85d7bea7798e")
