"""Domains, threads, and handles given back: by close, by with, by the collector."""

import gc
import os
import subprocess
import sys
import tempfile
import threading

import pytest

import capstan
from conftest import CORE_NAME, DOTNET, SOURCE, agent_file, fixture, live_handles, on

DLL = fixture("BridgeTarget.dll")
TARGET = "Capstan.Fixtures.BridgeTarget"


@pytest.fixture
def panel_dir():
    with tempfile.TemporaryDirectory(prefix="capstan-py-panel-") as d:
        yield d


def test_a_domain_is_a_context_and_its_objects_live_there(panel_dir):
    outside = capstan.static(DLL, TARGET).DomainName()
    with capstan.Domain(panel_dir, name="py-panel") as d:
        assert d.id > 0
        assert d.static(DLL, TARGET).DomainName() == "py-panel"
        t = d.new(DLL, "Capstan.Fixtures.RemoteTarget", 4)
        assert t.domain == d.id and t.Increment() == 5 and t.DomainName() == "py-panel"
        # On .NET a domain is a load context, and the application domain is the process's.
        assert str(d.static("mscorlib", "System.AppDomain").CurrentDomain.FriendlyName) == on("py-panel",
                                                                                              "DefaultDomain")
        assert capstan.static(DLL, TARGET).DomainName() == outside  # other calls stay outside
    assert t.handle == 0  # closed with its domain
    with pytest.raises(capstan.UnknownDomain):
        d.new(DLL, TARGET)
    d.close()  # twice is nothing


def test_objects_handed_between_domains(panel_dir):
    d = capstan.Domain(panel_dir, name="handing")
    remote = d.new(DLL, "Capstan.Fixtures.RemoteTarget", 4)
    here = remote.into(None)  # Mono: a remoting proxy; .NET: the object itself; calls go to the original
    assert here.domain == 0 and here.Increment() == 5 and remote.Value == 5 and here.DomainName() == "handing"
    # Mono hands a serializable object over as a copy, independent of it; .NET's load
    # contexts share one heap, so it is the object of the domain, as is any other.
    original = d.new(DLL, "Capstan.Fixtures.CopiedTarget", 1)
    copy = original.into(None)
    assert copy.Increment() == 2 and original.Value == on(1, 2) and (copy.DomainName() == "handing") is DOTNET
    if DOTNET:
        local = d.new(DLL, "Capstan.Fixtures.LocalTarget").into(None)
        assert local.Value == 0 and local.domain == 0
        # What is held here keeps the context loaded: given back, the domain unloads.
        for p in (here, copy, local):
            p.close()
        d.close()
        assert remote.handle == 0 and original.handle == 0
        return
    with pytest.raises(capstan.NotMarshalable) as e:
        d.new(DLL, "Capstan.Fixtures.LocalTarget").into(None)
    assert e.value.status == 12
    d.close()
    with pytest.raises(capstan.DomainUnloaded) as e:
        here.Increment()
    assert e.value.status == 13 and e.value.message
    here.close()


def test_threads_call_at_once_each_in_its_own_domain(panel_dir):
    errors = []
    with capstan.Domain(panel_dir, name="first") as a, capstan.Domain(panel_dir, name="second") as b:
        def work(domain, n):
            try:
                names = domain.static(DLL, TARGET) if domain else capstan.static(DLL, TARGET)
                mine = names.DomainName()
                for i in range(n):
                    assert names.DomainName() == mine
                    assert capstan.static("mscorlib", "System.Math").Max(i, 3) == max(i, 3)
                    sb = capstan.new("mscorlib", "System.Text.StringBuilder")
                    sb.Append(str(i))
                    assert str(sb) == str(i)
                    sb.close()
                if domain:
                    assert mine == domain.name
            except Exception as e:  # noqa: BLE001
                errors.append(e)
        threads = [threading.Thread(target=work, args=(d, 300)) for d in (a, b, None, a, b, None)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert errors == []


def test_the_handle_count_is_back_after_a_hundred_thousand_proxies():
    gc.collect()
    capstan.collect()
    before = live_handles()
    math = capstan.static("mscorlib", "System.Math")
    for i in range(100_000):
        p = capstan.new("mscorlib", "System.Object")
        if i % 3 == 0:
            p.close()
        elif i % 3 == 1:
            with capstan.new("mscorlib", "System.Text.StringBuilder") as sb:
                sb.Append("x")
        # the rest, and results that are objects, are left to the collector
        if i % 1000 == 0:
            math.Max(i, 1)
            capstan.static(DLL, TARGET).Nothing()
    del p
    gc.collect()
    capstan.collect()
    assert live_handles() == before


def test_a_failing_call_leaves_the_interpreter_running():
    # An agent that cannot be made: the library's own failure, raised, and the program goes on.
    script = (
        "import capstan\n"
        "try:\n"
        "    capstan.static('mscorlib', 'System.Math').Max(3, 4)\n"
        "except capstan.Error as e:\n"
        "    print(type(e).__name__, e.status, e.message.split(':')[0])\n"
        f"print(len(capstan.Assembly('{CORE_NAME}').namespaces))\n")
    env = dict(os.environ, CAPSTAN_RESOURCE_DIR=fixture("probe-missing"),
               PYTHONPATH=os.path.join(SOURCE, "python"))
    r = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == [
        "BridgeFailure -1 the default domain agent could not be made from " + agent_file(fixture("probe-missing")),
        str(len(capstan.Assembly(CORE_NAME).namespaces))]
