""".NET calling Python back: functions as delegates and as event handlers, what they
are given and what they return, their failures, calls back in from inside them (also on
.NET's own threads), and their lifetimes: closed, removed, collected, domain freed."""

import gc
import os
import subprocess
import sys
import tempfile
import threading
import time
import weakref

import pytest

import capstan
from capstan import callbacks
from conftest import SOURCE, agent_count, fixture, live_handles, on

CALLBACKS = fixture("CallbackTarget.dll")
CALLS = "Capstan.Fixtures.Callbacks.Calls"
SOURCE_CLASS = "Capstan.Fixtures.Callbacks.Source"
TIMERS = on("System", "System.ComponentModel.TypeConverter")
COMPARISON = "System.Comparison`1[System.Int32]"


def int_list(values):
    lst = capstan.new("mscorlib", "System.Collections.Generic.List`1[System.Int32]")
    for v in values:
        lst.Add(v)
    return lst


def wait_for(condition, seconds=10.0):
    deadline = time.monotonic() + seconds
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.002)
    return condition()


@pytest.fixture(autouse=True)
def nothing_left_behind():
    """Every test gives back its handles and its callbacks, in the agent and in the package."""
    gc.collect()
    capstan.collect()
    handles = live_handles()
    yield
    gc.collect()
    capstan.collect()
    assert live_handles() == handles, "handles left behind"
    assert agent_count("LiveCallbacks") == 0, "callbacks left behind in the agent"
    assert callbacks.live_callbacks() == 0, "Python functions still held"


def test_sort_and_find_all_call_python_functions_that_call_back_in():
    math = capstan.static("mscorlib", "System.Math")
    seen = []

    def descending(a, b):
        seen.append((type(a), type(b), math.Max(a, b) == max(a, b)))  # a call back in, every time
        return b - a

    with int_list([3, 1, 4, 1, 5, 9, 2, 6]) as lst:
        with capstan.delegate(COMPARISON, descending) as cmp:
            assert lst.Sort(cmp) is None
        assert lst.ToArray() == [9, 6, 5, 4, 3, 2, 1, 1]
        assert seen and set(seen) == {(int, int, True)}

        with capstan.delegate("System.Predicate`1[System.Int32]", lambda x: x % 2 == 0) as even, \
                lst.FindAll(even) as evens:
            assert evens.ToArray() == [6, 4, 2]

        # A plain function where the named parameter type is a delegate's: one made for
        # the call and closed after it.
        lst.Sort.typed(COMPARISON)(lambda a, b: a - b)
        assert lst.ToArray() == [1, 1, 2, 3, 4, 5, 6, 9]
        assert callbacks.live_callbacks() == 0


@pytest.mark.parametrize("type_name, assembly, function, call, expected", [
    ("System.Func`2[System.Int32,System.Int32]", None, lambda x: x * 10, ("Apply", 7), 70),
    ("Capstan.Fixtures.Callbacks.Twice", CALLBACKS, lambda x: x + 1, ("ApplyOwn", 2), 3),
    # string, double, long, bool, object: each as its Python value, the object lent
    ("Capstan.Fixtures.Callbacks.Mixed", CALLBACKS,
     lambda s, r, w, f, o: f"{s}|{r!r}|{w}|{f!r}|{isinstance(o, capstan.Proxy)}:{o}", ("Call", "text"),
     "text|0.5|1099511627776|True|True:1.2"),
    ("Capstan.Fixtures.Callbacks.Mixed", CALLBACKS, lambda s, *rest: repr(s), ("Call", None), "None"),
    # the function's result converted as an argument is: a large int to the long it fits
    ("System.Func`2[System.Int32,System.Int64]", None, lambda x: x << 40, None, 7 << 40),
    ("System.Func`2[System.String,System.String]", None, lambda s: s.upper() + "!", None, "ABC!"),
    # a delegate of no result ignores what the function returns, even what cannot cross
    ("System.Action`1[System.Int32]", None, lambda x: {"no": x}, None, None),
])
def test_arguments_and_results_cross_as_values(type_name, assembly, function, call, expected):
    with capstan.delegate(type_name, function, assembly) as d:
        if call is None:
            arg = "abc" if "String" in type_name else 7
            assert d.Invoke(arg) == expected
        else:
            method, arg = call
            assert capstan.static(CALLBACKS, CALLS).method(method)(d, arg) == expected


@pytest.mark.parametrize("function, says", [
    (lambda a, b: 1 // 0, "ZeroDivisionError: integer division or modulo by zero"),
    (lambda a, b: {"not": "an int"}, "TypeError: a value of type dict cannot cross to .NET"),
    (lambda a: 0, "TypeError"),  # called with the wrong number of arguments
])
def test_a_python_exception_fails_the_dotnet_call_with_its_text(function, says):
    with int_list([2, 1, 3]) as lst, capstan.delegate(COMPARISON, function) as cmp:
        with pytest.raises(capstan.DotNetException) as e:
            lst.Sort(cmp)
        assert e.value.status == 9 and e.value.message.startswith(says), e.value.message
        # The Python exception, where it came out on this thread, is the cause.
        assert isinstance(e.value.__cause__, Exception) and type(e.value.__cause__).__name__ == says.split(":")[0]
        assert lst.Count == 3  # and the program goes on
    # A .NET call failing inside the function passes its own message on.
    parse = capstan.static("mscorlib", "System.Int32")
    with capstan.delegate("System.Func`2[System.Int32,System.Int32]", lambda x: parse.Parse("x")) as f:
        with pytest.raises(capstan.DotNetException) as e:
            f.Invoke(1)
        with pytest.raises(capstan.DotNetException) as direct:
            parse.Parse("x")
        assert e.value.message == direct.value.message


def test_functions_run_on_dotnets_own_threads_and_call_back_in():
    calls = capstan.static(CALLBACKS, CALLS)
    threads = []

    def tenfold(x):
        threads.append(threading.get_ident())
        return capstan.static("mscorlib", "System.Math").Max(x, 0) * 10

    with capstan.delegate("System.Func`2[System.Int32,System.Int32]", tenfold) as f:
        assert calls.OnThread(f, 5) == "50"
        assert threads[0] != threading.get_ident()
        # A failure there is an exception on that thread, which the .NET code caught.
        with capstan.delegate("System.Func`2[System.Int32,System.Int32]", lambda x: [][x]) as bad:
            assert calls.OnThread(bad, 1) == "Halyard.HostCallbackException: IndexError: list index out of range"


def test_event_handlers_get_lent_proxies_that_keep_makes_their_own():
    kept, lent = [], []

    def fired(sender, args):
        lent.append(sender)
        assert sender.Value == 7 and args is not None
        kept.append(sender.keep())

    with capstan.new(CALLBACKS, SOURCE_CLASS) as source:
        source.Value = 7
        with source.add_event("Fired", fired) as sub:
            source.Raise()
            assert sub.active and sub.function is fired
        assert not sub.active
        source.Raise()  # removed: not called again
        assert len(kept) == 1
        with pytest.raises(capstan.InvalidHandle, match="keep"):
            lent[0].Value
        with kept[0] as mine:
            assert mine.Value == 7
        # An Action<int> event's argument is an object too.
        numbers = []
        sub = source.add_event("Counted", lambda n: numbers.append(n.to(int)))
        source.RaiseCounted(5)
        source.remove_event(sub)
        source.remove_event(sub)  # twice is nothing
        source.RaiseCounted(6)
        assert numbers == [5]
    # A class's event, through its statics; a null sender is None.
    senders = []
    statics = capstan.static(CALLBACKS, SOURCE_CLASS)
    sub = statics.add_event("StaticFired", lambda s, e: senders.append(s))
    statics.RaiseStatic()
    sub.remove()
    statics.RaiseStatic()
    assert senders == [None]


def test_a_timers_elapsed_arrives_on_its_thread_until_removed():
    ticks = []

    def elapsed(sender, args):
        ticks.append((threading.get_ident(), str(args.SignalTime)))

    with capstan.new(TIMERS, "System.Timers.Timer", 5.0) as timer:
        sub = timer.add_event("Elapsed", elapsed)
        timer.Start()
        assert wait_for(lambda: len(ticks) >= 3)
        assert all(t != threading.get_ident() for t, _ in ticks) and ticks[0][1]
        # Another subscription on the same event; removed from inside its own handler.
        own = []

        def once(sender, args):
            own.append(1)
            mine.remove()
        mine = timer.add_event("Elapsed", once)
        assert wait_for(lambda: not mine.active)
        # A handler that raises, on the timer's thread: the timer swallows it, and fires on.
        raised = []

        def raising(sender, args):
            raised.append(1)
            raise RuntimeError("a handler that fails")
        with timer.add_event("Elapsed", raising):
            assert wait_for(lambda: len(raised) >= 3)
        sub.remove()
        count = len(ticks)
        time.sleep(0.1)
        timer.Stop()
        timer.Dispose()
        assert len(ticks) == count and own == [1]


def test_the_interpreter_leaves_while_timers_fire_into_it():
    # The handlers stay without their subscription objects, as ones added in C# do, until
    # the interpreter leaves: then they are taken off first (a tick into an interpreter
    # going away would end the process). Several runs: the race is not lost every time.
    script = (
        "import gc, time, capstan\n"
        f"timers = [capstan.new({TIMERS!r}, 'System.Timers.Timer', 1.0) for _ in range(8)]\n"
        "ticks = []\n"
        "for t in timers:\n"
        "    t.add_event('Elapsed', lambda s, e: ticks.append(str(e.SignalTime)))\n"
        "    t.Start()\n"
        "gc.collect()\n"
        "while len(ticks) < 30: time.sleep(0.005)\n"
        "print('ticked')\n")
    env = dict(os.environ, PYTHONPATH=os.path.join(SOURCE, "python"))
    for _ in range(4):
        r = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=120)
        assert (r.returncode, r.stdout, r.stderr) == (0, "ticked\n", "")


def test_a_closed_delegate_never_calls_python_again():
    calls = capstan.static(CALLBACKS, CALLS)
    hits = []
    f = capstan.delegate("System.Func`2[System.Int32,System.Int32]", lambda x: hits.append(x) or x * 10)
    calls.Kept = f  # .NET keeps it
    assert calls.TryKept(3) == "30"
    f.close()
    assert f.function is None and f.handle == 0
    assert calls.TryKept(4) == "System.ObjectDisposedException" and hits == [3]
    f.close()  # twice is nothing
    with pytest.raises(capstan.InvalidHandle):
        f.Invoke(1)

    # Left to the collector: closed at the next call of the package, its function let go;
    # but not by a call from inside a function .NET called, which waits for the next.
    def function(x):
        return x
    probe = weakref.ref(function)
    held = [capstan.delegate("System.Func`2[System.Int32,System.Int32]", function)]
    calls.Kept = held[0]
    del function

    def inside(x):
        held.clear()
        gc.collect()
        return int(calls.TryKept(x))
    with capstan.delegate("System.Func`2[System.Int32,System.Int32]", inside) as inner:
        assert calls.Apply(inner, 6) == 6
    capstan.collect()
    assert probe() is None
    assert calls.TryKept(5) == "System.ObjectDisposedException"
    calls.Kept = None


@pytest.mark.parametrize("type_name, assembly, error", [
    ("System.NoSuchDelegate", None, capstan.TypeNotFound),
    ("System.String", None, capstan.BadArgument),
    ("System.Func`2", None, capstan.BadArgument),
    ("Capstan.Fixtures.Callbacks.ByRef", CALLBACKS, capstan.BadArgument),
    ("System.Action", "NoSuchAssembly", capstan.AssemblyNotLoaded),
])
def test_what_cannot_be_a_delegate_raises(type_name, assembly, error):
    with pytest.raises(error):
        capstan.delegate(type_name, lambda *a: None, assembly)


def test_what_cannot_be_a_handler_raises():
    with capstan.new(CALLBACKS, SOURCE_CLASS) as source:
        with pytest.raises(capstan.NoSuchMember):
            source.add_event("NoSuchEvent", lambda s, e: None)
        with pytest.raises(TypeError):
            source.add_event("Fired", "not a function")
    with pytest.raises(TypeError):
        capstan.delegate(COMPARISON, 42)


def test_handles_and_functions_come_back_after_many_delegates():
    probes = []
    with int_list([2, 1]) as lst:
        for i in range(5000):
            def cmp(a, b, i=i):
                return b - a
            if i % 3 == 0:
                d = capstan.delegate(COMPARISON, cmp)
                lst.Sort(d)
                d.close()
            elif i % 3 == 1:
                with capstan.delegate(COMPARISON, cmp) as d:
                    d.Invoke(1, 2)
            else:
                capstan.delegate(COMPARISON, cmp)  # to the collector
            if i % 500 == 0:
                probes.append(weakref.ref(cmp))
            del cmp
    gc.collect()
    capstan.collect()
    assert all(p() is None for p in probes)


def test_many_dotnet_threads_fire_while_python_threads_add_and_remove_handlers():
    timers = [capstan.new(TIMERS, "System.Timers.Timer", 1.0) for _ in range(16)]
    fired = [0]
    lock = threading.Lock()

    def tick(sender, args):
        with lock:
            fired[0] += 1

    for t in timers:
        t.Start()
    errors = []

    def churn(n):
        try:
            for i in range(n):
                with timers[i % len(timers)].add_event("Elapsed", tick):
                    time.sleep(0.001)
        except Exception as e:  # noqa: BLE001
            errors.append(e)

    workers = [threading.Thread(target=churn, args=(48,)) for _ in range(8)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert errors == []
    count = fired[0]
    time.sleep(0.05)
    assert fired[0] == count, "a handler ran after its removal returned"
    assert count > 0
    for t in timers:
        t.Stop()
        t.Dispose()
        t.close()


def test_freeing_a_domain_ends_its_callbacks_while_its_timer_fires():
    with tempfile.TemporaryDirectory(prefix="capstan-py-callbacks-") as directory:
        d = capstan.Domain(directory, name="py-callbacks")
        calls = d.static(CALLBACKS, CALLS)
        f = d.delegate("System.Func`2[System.Int32,System.Int32]", lambda x: x + 1)
        assert calls.OnThread(f, 1) == "2"

        # Freeing the domain from inside one of its functions, on its own thread: refused.
        refused = []

        def free_inside(x):
            try:
                d.close()
            except capstan.Error as e:
                refused.append(e.message)
            return 0
        with d.delegate("System.Func`2[System.Int32,System.Int32]", free_inside) as g:
            assert calls.OnThread(g, 0) == "0"
        assert refused and "inside a host function" in refused[0] and d.id
        # That close had closed the domain's proxies before the free was refused.
        f = d.delegate("System.Func`2[System.Int32,System.Int32]", lambda x: x + 1)
        calls = d.static(CALLBACKS, CALLS)

        ticks = []
        timer = d.new(TIMERS, "System.Timers.Timer", 2.0)
        sub = timer.add_event("Elapsed", lambda s, e: ticks.append(
            capstan.static("mscorlib", "System.Math").Max(len(ticks), 0)))
        timer.Start()
        assert wait_for(lambda: len(ticks) >= 3)
        d.close()
        count = len(ticks)
        time.sleep(0.05)
        assert len(ticks) == count, "a function ran after its domain was freed"
        assert not sub.active and f.handle == 0 and timer.handle == 0
        sub.remove()  # nothing to do


def test_objects_returned_to_dotnet_stay_until_it_has_read_them():
    # The function's argument (lent, closed before the result is read), a new object
    # (whose proxy the collector takes as the function returns), a list of lent ones.
    with capstan.new("mscorlib", "System.Text.StringBuilder", "given") as given:
        for type_name, function, arg, expected in [
            ("System.Func`2[System.Object,System.Object]", lambda o: o, given, "given"),
            ("System.Func`2[System.Object,System.Object]",
             lambda o: capstan.new("mscorlib", "System.Text.StringBuilder", "made"), None, "made"),
            ("System.Func`2[System.Object,System.Object[]]", lambda o: [o, None, o], given, ["given", None, "given"]),
        ]:
            with capstan.delegate(type_name, function) as d:
                answer = d.Invoke(arg)
                got = [None if p is None else str(p) for p in answer] if isinstance(answer, list) else str(answer)
                assert got == expected
                del answer
