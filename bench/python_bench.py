#!/usr/bin/env python3
"""The Python package against C on the same work in the same run.

    python_bench.py --bench build/bench/capstan_bench [--library build/lib/libcapstan.so] [--rounds N]

Rows: System.Math.Max(3, 4) called through the package (as a user writes it,
``capstan.static("mscorlib", "System.Math").Max(3, 4)``) against the same call from C
(TrelInvokeMethod with the parameter types named, capstan_bench --python-c-side); and
mscorlib's whole catalogue walk (the namespace listing, then every listed type's class
information, constructors, methods and properties) into the package's Python objects
against the C walk over the records; and List<int>.Sort of 10^4 and 10^5 numbers with
a Python comparison (a delegate of capstan.delegate) against the same Sort with a C
host function as the comparison (TrelCreateDelegate). The rounds interleave the two
sides; each figure is the median of the rounds. Each C round is a child process that warms up before it
times, as the Python side does.
"""

from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "python"))

import capstan  # noqa: E402

CALLS = 200_000
SORTS = (10_000, 100_000)


def python_max(calls: int) -> float:
    math = capstan.static("mscorlib", "System.Math")
    t0 = time.perf_counter()
    for _ in range(calls):
        if math.Max(3, 4) != 4:
            raise SystemExit("Math.Max gave a wrong answer")
    return (time.perf_counter() - t0) / calls * 1e6


def bare_call(calls: int) -> float:
    """The same call as one ctypes call of the export with everything made beforehand,
    passed as the package passes it (the call's record by its address, as a ready ctypes
    object): what any package over ctypes pays before doing anything of its own."""
    import ctypes
    from capstan import _native
    lib = _native.lib()
    values = (_native.HalyardValue * 5)()
    for i, v in enumerate((3, 4)):
        values[i].kind, values[i].u.i32 = 1, v
    types = (ctypes.c_char_p * 2)(b"int", b"int")
    texts = [ctypes.c_char_p(t) for t in (b"mscorlib", b"System.Math", b"Max")]
    record = _native.MethodCall()
    record.invokeType, record.numParams = 1, 2
    record.asmName, record.className, record.szMethName = (ctypes.cast(t, ctypes.c_void_p).value for t in texts)
    record.paramTypes = ctypes.addressof(types)
    record.paramDataArray = ctypes.addressof(values)
    record.outParamArray = ctypes.addressof(values) + 32
    record.errStrOut = _native.message_variable()
    at = ctypes.c_void_p(ctypes.addressof(record))
    call = lib.invoke_call
    t0 = time.perf_counter()
    for _ in range(calls):
        call(at)
    return (time.perf_counter() - t0) / calls * 1e6


def python_walk() -> tuple[float, int]:
    t0 = time.perf_counter()
    assembly = capstan.Assembly("mscorlib")
    types = 0
    for space, entries in assembly.namespaces.items():
        for entry in entries:
            t = assembly.type(entry.name if space == "NULL" else space + "." + entry.name)
            for what in ("bases", "constructors", "methods", "properties"):
                try:
                    getattr(t, what)
                except capstan.Error:
                    pass  # as the C walk, which counts the status and goes on
            types += 1
    return (time.perf_counter() - t0) * 1e3, types


def numbers(n: int) -> list[int]:
    """The C side's numbers: the same generator."""
    x, out = 1, []
    for _ in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(x)
    return out


def python_sort(n: int) -> tuple[float, int]:
    """Milliseconds of List<int>.Sort of n numbers with a Python comparison, and the
    comparisons it made."""
    made = [0]

    def ascending(a: int, b: int) -> int:
        made[0] += 1
        return (a > b) - (a < b)

    with capstan.new("mscorlib", "System.Collections.Generic.List`1[System.Int32]") as lst, \
            capstan.delegate("System.Comparison`1[System.Int32]", ascending) as comparison:
        lst.AddRange(numbers(n))
        t0 = time.perf_counter()
        lst.Sort(comparison)
        ms = (time.perf_counter() - t0) * 1e3
        values = lst.ToArray()
    if values != sorted(values):
        raise SystemExit("the Sort with a Python comparison did not sort")
    return ms, made[0]


def c_side(bench: str, what: str, count: int) -> list[list[str]]:
    r = subprocess.run([bench, "--python-c-side", what, str(count)], capture_output=True, text=True, timeout=600)
    if r.returncode != 0:
        raise SystemExit(f"the C side failed ({r.returncode}): {r.stderr.strip()}")
    return [line.split() for line in r.stdout.splitlines() if line.strip()]


def row(name: str, ours: float, theirs: float, unit: str, targets: list[tuple[str, bool]]) -> int:
    ratio = ours / theirs if theirs else 0.0
    unmet = sum(1 for _, met in targets if not met)
    want = "; ".join(f"{t}{'' if met else ' (not met)'}" for t, met in targets)
    print(f"{name:<44} {ours:9.3f} {unit:<2} {theirs:9.3f} {unit:<2} {ratio:7.2f}   {want}")
    return unmet


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", required=True, help="capstan_bench, which makes the C side's calls")
    parser.add_argument("--library", help="the libcapstan.so the package loads")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    capstan.load(args.library)

    python_max(5000)  # warm-up: the call site found and compiled, the walk's caches filled
    python_walk()
    python_sort(1000)
    py_max, c_max, bare, py_walk, c_walk = [], [], [], [], []
    py_sort: dict[int, list[float]] = {n: [] for n in SORTS}
    c_sort: dict[int, list[float]] = {n: [] for n in SORTS}
    comparisons: dict[int, int] = {}
    for _ in range(args.rounds):
        c_max.append(float(c_side(args.bench, "max", CALLS)[0][0]))
        py_max.append(python_max(CALLS))
        bare.append(bare_call(CALLS))
        ms, c_types = c_side(args.bench, "walk", 1)[0]
        c_walk.append(float(ms))
        ms, types = python_walk()
        py_walk.append(ms)
        if types != int(c_types):
            print(f"    INVALID: the walks visited {types} and {c_types} types")
        for n in SORTS:
            ms, c_made = c_side(args.bench, "sort", n)[0]
            c_sort[n].append(float(ms))
            ms, made = python_sort(n)
            py_sort[n].append(ms)
            comparisons[n] = made
            if made != int(c_made):
                print(f"    INVALID: the sorts of {n} made {made} and {c_made} comparisons")
    m_py, m_c = statistics.median(py_max), statistics.median(c_max)
    w_py, w_c = statistics.median(py_walk), statistics.median(c_walk)

    print(f"\n{'Python package against C':<44} {'python':>12} {'C':>12} {'ratio':>7}   target")
    unmet = row("static call Math.Max(3, 4)", m_py, m_c, "us",
                [(f"<= 5 us", m_py <= 5.0), ("ratio <= 10", m_py <= 10 * m_c)])
    print(f"    {CALLS} calls a round, median of {args.rounds} rounds; C names the parameter types")
    print(f"    of which the bare ctypes call of TrelInvokeMethodCall, its record made beforehand: "
          f"{statistics.median(bare):.3f} us ({statistics.median(bare) / m_c:.1f} x C)")
    unmet += row("catalogue walk into Python objects, mscorlib", w_py, w_c, "ms", [("ratio <= 2", w_py <= 2 * w_c)])
    print(f"    one walk a round, after a warm-up walk on each side, median of {args.rounds} rounds")
    for n in SORTS:
        s_py, s_c = statistics.median(py_sort[n]), statistics.median(c_sort[n])
        row(f"List<int>.Sort of {n}, Python comparison", s_py, s_c, "ms", [("no target", True)])
        print(f"    {comparisons[n]} comparisons: {s_py * 1e3 / comparisons[n]:.3f} us each with Python's, "
              f"{s_c * 1e3 / comparisons[n]:.3f} us with C's")
    print(f"    the same numbers on both sides; a Sort a round, median of {args.rounds} rounds")
    print("\n" + ("every Python target met" if not unmet else f"{unmet} Python target(s) not met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
