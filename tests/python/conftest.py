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


def agent_count(what: str, domain=None) -> int:
    """One of the agent's own counts ("LiveHandles", "LiveCallbacks") for the library's
    domain (or `domain`); the question's own handles are not counted."""
    import capstan
    where = domain.static if domain is not None else capstan.static
    app = where("mscorlib", "System.AppDomain").CurrentDomain
    with app.GetData("Halyard.Agent." + str(domain.id if domain is not None else 0)) as entry:
        if DOTNET:
            # The directory holds the agent's delegate (of core library types, which every
            # load context shares); its target is the agent, one handle more.
            with entry.Target as agent:
                count = agent.method(what)() - (2 if what == "LiveHandles" else 0)
        else:
            count = entry.method(what)() - (1 if what == "LiveHandles" else 0)
    app.close()
    return count


def live_handles(domain=None) -> int:
    """The live handles of the agent of the library's domain (or of `domain`), not
    counting the one this question makes."""
    return agent_count("LiveHandles", domain)
