"""The object bridge: .NET objects as Python proxies, static members, values, domains."""

from __future__ import annotations

import ctypes
import functools
import operator
import struct
import threading
import weakref
from typing import Any, Dict, List, Optional, Sequence, Tuple

from . import _native
from ._native import (ARRAY, BOOLEAN, DOUBLE, EMPTY, INSTANCE, INT32, INT64, OBJECT, STATIC, STRING,
                      HalyardArray, HalyardValue, TDIter, close_pending, message_variable, pending_closes,
                      take_message)
from .errors import ConversionFailed, Error, InvalidHandle, NoSuchMember, UnknownDomain, bridge_error

__all__ = ["Proxy", "Static", "Domain", "Int32", "Int64", "new", "static", "box"]

_thread = _native._thread
_INT32_MIN, _INT32_MAX = -(1 << 31), (1 << 31) - 1
_INT64_MIN, _INT64_MAX = -(1 << 63), (1 << 63) - 1
_NO_MEMBER = 5

# Parameter type names that make a Python int an Int64 or a Double whatever its size.
_INT64_TYPES = frozenset({"long", "ulong", "System.Int64", "System.UInt64", "Int64", "UInt64"})
_DOUBLE_TYPES = frozenset({"double", "float", "decimal", "System.Double", "System.Single",
                           "System.Decimal", "Double", "Single", "Decimal"})


class Int32(int):
    """An int passed as Int32 whatever the parameter (``capstan.Int32(5)``)."""


class Int64(int):
    """An int passed as Int64 even when it is small (``capstan.Int64(5)``)."""




def _fail(status: int, err: int) -> Error:
    error = bridge_error(status, take_message(err) or f"the call failed with status {status}")
    if status == 9:
        # A Python function .NET called on this thread failed, and this is where its
        # failure came out: the Python exception is the cause.
        failed = getattr(_thread, "callback_error", None)
        if failed is not None:
            _thread.callback_error = None
            if failed[0] == error.message:
                error.__cause__ = failed[1]
    return error


# ---- values to the agent ----------------------------------------------------------------

def _put_int(slot: HalyardValue, value: int, type_name: Optional[str]) -> None:
    if type_name is not None and not isinstance(value, Int32):
        if type_name in _INT64_TYPES:
            slot.kind, slot.u.i64 = INT64, value
            return
        if type_name in _DOUBLE_TYPES:
            slot.kind, slot.u.f64 = DOUBLE, float(value)
            return
    if isinstance(value, Int64):
        if not _INT64_MIN <= value <= _INT64_MAX:
            raise ConversionFailed(7, f"{value} is out of the Int64 range")
        slot.kind, slot.u.i64 = INT64, value
    elif _INT32_MIN <= value <= _INT32_MAX:
        slot.kind, slot.u.i32 = INT32, value
    elif _INT64_MIN <= value <= _INT64_MAX:
        slot.kind, slot.u.i64 = INT64, value
    else:
        raise ConversionFailed(7, f"{value} is out of the Int64 range")


def _element_kind(items: Sequence[Any]) -> int:
    kinds = set()
    for item in items:
        if item is None:
            kinds.add("none")
        elif isinstance(item, bool):
            kinds.add(BOOLEAN)
        elif isinstance(item, Int64):
            kinds.add(INT64)
        elif isinstance(item, int):
            kinds.add(INT32 if _INT32_MIN <= item <= _INT32_MAX else INT64)
        elif isinstance(item, float):
            kinds.add(DOUBLE)
        elif isinstance(item, str):
            kinds.add(STRING)
        elif isinstance(item, Proxy):
            kinds.add(OBJECT)
        else:
            raise TypeError(f"a list element of type {type(item).__name__} cannot cross to .NET")
    nulls = "none" in kinds
    kinds.discard("none")
    if not kinds:
        return OBJECT if nulls else INT32
    if kinds <= {INT32, INT64}:
        kinds = {INT64} if INT64 in kinds else {INT32}
    elif kinds <= {INT32, INT64, DOUBLE}:
        kinds = {DOUBLE}
    if len(kinds) > 1:
        raise TypeError("a list must hold elements of one kind (ints, floats, bools, strings or objects)")
    kind = kinds.pop()
    if nulls and kind not in (STRING, OBJECT):
        raise TypeError("only lists of strings or objects may hold None")
    return kind


_ELEMENT_CTYPE = {INT32: ctypes.c_int32, BOOLEAN: ctypes.c_int32, OBJECT: ctypes.c_int32,
                  INT64: ctypes.c_int64, DOUBLE: ctypes.c_double, STRING: ctypes.c_char_p}


def _put_array(slot: HalyardValue, items: Sequence[Any], keep: List[Any]) -> None:
    kind = _element_kind(items)
    n = len(items)
    if kind == STRING:
        elements = (ctypes.c_char_p * n)(*(None if s is None else s.encode() for s in items))
    elif kind == OBJECT:
        elements = (ctypes.c_int32 * n)(*(0 if p is None else p._live() for p in items))
    elif kind == BOOLEAN:
        elements = (ctypes.c_int32 * n)(*(1 if b else 0 for b in items))
    elif kind == DOUBLE:
        elements = (ctypes.c_double * n)(*(float(x) for x in items))
    else:
        elements = (_ELEMENT_CTYPE[kind] * n)(*items)
    header = HalyardArray(kind, n, ctypes.addressof(elements) if n else None)
    keep.append(elements)
    keep.append(header)
    slot.kind, slot.u.array = ARRAY, ctypes.addressof(header)


# Scalars are written straight into the value's bytes: faster than through the union.
_PACK_I32 = struct.Struct("<iii").pack_into
_PACK_I64 = struct.Struct("<iiq").pack_into
_PACK_F64 = struct.Struct("<iid").pack_into
_UNPACK_I32 = struct.Struct("<i").unpack_from
_UNPACK_I64 = struct.Struct("<q").unpack_from
_UNPACK_F64 = struct.Struct("<d").unpack_from


def _put(values: Any, i: int, value: Any, type_name: Optional[str], keep: List[Any]) -> int:
    """Writes `value` as element `i` of `values`; returns its kind (an Array's as
    16 times ARRAY plus its element kind, so that arrays of different kinds differ)."""
    t = type(value)
    if t is int and _INT32_MIN <= value <= _INT32_MAX and type_name is None:
        _PACK_I32(values, 16 * i, INT32, 0, value)
        return INT32
    if t is float:
        _PACK_F64(values, 16 * i, DOUBLE, 0, value)
        return DOUBLE
    if value is None:
        _PACK_I32(values, 16 * i, EMPTY, 0, 0)
        return EMPTY
    if t is bool:
        _PACK_I32(values, 16 * i, BOOLEAN, 0, 1 if value else 0)
        return BOOLEAN
    if isinstance(value, int):
        slot = values[i]
        _put_int(slot, value, type_name)
        return slot.kind
    slot = values[i]
    if isinstance(value, str):
        slot.kind, slot.u.text = STRING, value.encode()
        keep.append(slot)  # the text lives in the slot's own references
        return STRING
    if isinstance(value, Proxy):
        _PACK_I32(values, 16 * i, OBJECT, 0, value._live())
        return OBJECT
    if isinstance(value, (list, tuple)):
        _put_array(slot, value, keep)
        return 16 * ARRAY + HalyardArray.from_address(slot.u.array).elementKind
    raise TypeError(f"a value of type {type(value).__name__} cannot cross to .NET")


# ---- values from the agent ----------------------------------------------------------------

def _second_handle(lib: _native.Library, domain: int, handle: int) -> int:
    """A new handle of the object behind `handle` (an Object array's element, whose own
    handle is closed with the array, or a proxy to be cast)."""
    if not handle:
        return 0
    value = ctypes.c_int32(handle)
    kind = ctypes.c_int16(OBJECT)
    out = ctypes.c_int32(0)
    err = message_variable()
    status = lib.TrelConvertToTrelType(ctypes.byref(value), TDIter(ctypes.pointer(kind)), None,
                                       ctypes.byref(out), err)
    if status != 0:
        raise _fail(status, err)
    return out.value


def array_items(address: int, element: Any) -> List[Any]:
    """The elements of the array value at `address`, read; an Object element's handle
    given to `element` (None for null)."""
    header = HalyardArray.from_address(address)
    kind, n = header.elementKind, header.count
    if n == 0:
        return []
    items = header.items
    if kind == STRING:
        texts = (ctypes.c_char_p * n).from_address(items)
        return [None if t is None else t.decode("utf-8", "replace") for t in texts]
    if kind == INT64:
        return list((ctypes.c_int64 * n).from_address(items))
    if kind == DOUBLE:
        return list((ctypes.c_double * n).from_address(items))
    ints = list((ctypes.c_int32 * n).from_address(items))
    if kind == BOOLEAN:
        return [bool(i) for i in ints]
    if kind == OBJECT:
        return [element(h) if h else None for h in ints]
    return ints


def _array_value(lib: _native.Library, domain: int, address: int) -> Optional[List[Any]]:
    if not address:
        return None
    try:
        # The array's own handles go with it: each element gets one of its own.
        return array_items(address, lambda h: Proxy._adopt(_second_handle(lib, domain, h), domain))
    finally:
        _thread.domain = domain
        lib.TrelFreeArray(domain, address)


def _take_text(lib: _native.Library, slot: HalyardValue) -> Optional[str]:
    # Read as an address, not through the union's c_char_p, which would copy the text
    # and lose the block to free.
    address = ctypes.c_void_p.from_buffer(slot, 8).value
    if not address:
        return None
    try:
        return ctypes.string_at(address).decode("utf-8", "replace")
    finally:
        lib.free(address)


def _result(lib: _native.Library, slot: HalyardValue, domain: int) -> Any:
    """The Python value of a value the agent wrote, whose text, handle or array is then ours."""
    kind = slot.kind
    if kind == INT32:
        return slot.u.i32
    if kind == EMPTY:
        return None
    if kind == STRING:
        return _take_text(lib, slot)
    if kind == DOUBLE:
        return slot.u.f64
    if kind == BOOLEAN:
        return slot.u.i32 != 0
    if kind == OBJECT:
        return Proxy._adopt(slot.u.i32, domain) if slot.u.i32 else None
    if kind == INT64:
        return slot.u.i64
    if kind == ARRAY:
        return _array_value(lib, domain, slot.u.array)
    raise Error(-1, f"the agent wrote a value of unknown kind {kind}")


_ARRAYS: Dict[int, Any] = {}


def _values(n: int) -> Any:
    t = _ARRAYS.get(n)
    if t is None:
        t = _ARRAYS[n] = HalyardValue * n
    return t()


# ---- calls ------------------------------------------------------------------------------------

# The parameter type names that an argument's kind names exactly, by the kind written.
_KIND_NAMES = {INT32: b"int", INT64: b"long", DOUBLE: b"double", BOOLEAN: b"bool", STRING: b"string"}
_ARRAY_NAMES = {INT32: b"int[]", INT64: b"long[]", DOUBLE: b"double[]", BOOLEAN: b"bool[]", STRING: b"string[]"}

# Call sites (invoke type, assembly, class, method, the arguments' kinds) and the
# parameter types named for them, or None where the overload is left to the kinds.
# A call that names no types is first tried with the types its arguments' kinds name
# exactly: where such an overload exists it is the one the kinds would choose (an
# exact match costs nothing), and the agent then finds the call's site without
# weighing overloads, and compiles it. Where none exists (code 6, before anything
# ran) the call is made again without types, and the site remembers that.
_sites: Dict[Tuple[Any, ...], Any] = {}
_MISSING = object()


def _exact_types(kinds: Tuple[int, ...]) -> Tuple[Optional[bytes], ...]:
    return tuple(_ARRAY_NAMES.get(k - 16 * ARRAY) if k >= 16 * ARRAY else _KIND_NAMES.get(k) for k in kinds)


_BUFFERS: Dict[int, Any] = {}
_OUT_KINDS: Dict[int, Any] = {}


def _buffer(n: int) -> Any:
    """One block for a call's n arguments and its n + 1 results, in that order."""
    t = _BUFFERS.get(n)
    if t is None:
        t = _BUFFERS[n] = HalyardValue * (2 * n + 1)
        _OUT_KINDS[n] = struct.Struct("<" + "i12x" * (n + 1)).unpack_from
    return t()


_RECORDS: Dict[int, Any] = {}


def _record_type(n: int) -> Any:
    """A TrelMethodCall record with the block of `_buffer(n)` after it."""
    t = _RECORDS.get(n)
    if t is None:
        class Record(ctypes.Structure):
            _fields_ = [("call", _native.MethodCall), ("values", HalyardValue * (2 * n + 1))]
        t = _RECORDS[n] = Record
    return t


def _address_of(text: Optional[bytes]) -> Optional[int]:
    """The address of a bytes object's own characters (its terminator follows them)."""
    return None if text is None else ctypes.cast(ctypes.c_char_p(text), ctypes.c_void_p).value


def _invoke(invoke_type: int, asm: Optional[bytes], cls: Optional[bytes], handle: int, domain: int,
            name: bytes, args: Tuple[Any, ...], types: Optional[Sequence[Optional[str]]],
            with_outs: bool) -> Any:
    if pending_closes:
        close_pending()
    lib = _native._library or _native.lib()
    n = len(args)
    buf = _buffer(n)
    base = ctypes.addressof(buf)
    keep: List[Any] = []
    guessed = False
    if not n:
        type_array = None
    elif types:
        for i in range(n):
            a = args[i]
            if types[i] is not None and callable(a):
                return _with_delegates(invoke_type, asm, cls, handle, domain, name, args, types, with_outs)
            _put(buf, i, a, types[i], keep)
        type_array = (ctypes.c_char_p * n)(*(None if t is None else t.encode() for t in types))
    else:
        kinds = []
        for i in range(n):
            a = args[i]
            if type(a) is int and _INT32_MIN <= a <= _INT32_MAX:
                _PACK_I32(buf, 16 * i, INT32, 0, a)
                kinds.append(INT32)
            else:
                kinds.append(_put(buf, i, a, None, keep))
        key = (invoke_type, asm, cls, name, *kinds)
        type_array = _sites.get(key, _MISSING)
        if type_array is _MISSING:
            exact = _exact_types(tuple(kinds))
            type_array = _sites[key] = (ctypes.c_char_p * n)(*exact) if any(exact) else None
        guessed = type_array is not None
    try:
        err = _thread.err_address
    except AttributeError:
        err = message_variable()
    _thread.domain = domain
    out = base + 16 * n
    status = lib.TrelInvokeMethod(invoke_type, asm, cls, handle, name, n, type_array, base if n else None, out, err)
    if status == 6 and guessed:
        take_message(err)
        _sites[key] = None
        _thread.domain = domain
        status = lib.TrelInvokeMethod(invoke_type, asm, cls, handle, name, n, None, base, out, err)
    if status != 0:
        raise _fail(status, err)
    kinds_out = _OUT_KINDS[n](buf, 16 * n)
    kind = kinds_out[0]
    if kind == INT32:
        result = _UNPACK_I32(buf, 16 * n + 8)[0]
    elif kind == DOUBLE:
        result = _UNPACK_F64(buf, 16 * n + 8)[0]
    else:
        result = _result(lib, buf[n], domain)
    if not with_outs:
        # By-value parameters come back Empty; anything else is released.
        if n and any(kinds_out[1:]):
            for i in range(1, n + 1):
                if kinds_out[i] != EMPTY:
                    _result(lib, buf[n + i], domain)
        return result
    return (result,) + tuple(_result(lib, buf[n + i], domain) for i in range(1, n + 1))


def _with_delegates(invoke_type: int, asm: Optional[bytes], cls: Optional[bytes], handle: int, domain: int,
                    name: bytes, args: Tuple[Any, ...], types: Sequence[Optional[str]], with_outs: bool) -> Any:
    # Python functions where the named types are delegates': a delegate made for each,
    # for this call, and closed when it returns.
    from .callbacks import make_delegate
    made: List[Any] = []
    try:
        given = []
        for i, a in enumerate(args):
            t = types[i] if i < len(types) else None
            if t is not None and callable(a):
                a = make_delegate(domain, None, t, a)
                made.append(a)
            given.append(a)
        return _invoke(invoke_type, asm, cls, handle, domain, name, tuple(given), types, with_outs)
    finally:
        for d in made:
            d.close()


# ---- prepared calls ------------------------------------------------------------------------

# A method called again with arguments of the same Python types is called through what
# was prepared at its first such call: one struct writes every kind and number, the
# names and the parameter types are the same objects each time, and the buffers (with
# the results' address and a message variable of their own) are taken from a pool, so a
# call allocates no ctypes object. A buffer is held by one call at a time, so threads
# (and a call made from a signal handler) each take their own.

# How an argument of each Python type is written, by type: its kind and the struct code
# of its value (None: no number, the slot is zero or a text is put into it).
_PLAIN_KINDS = {int: (INT32, "i"), bool: (BOOLEAN, "i"), float: (DOUBLE, "d"), type(None): (EMPTY, None),
                str: (STRING, None), Int32: (INT32, "i"), Int64: (INT64, "q")}


def _plain_kind(t: type, type_name: Optional[str]) -> Optional[Tuple[int, Optional[str]]]:
    """As _put writes a value of type `t` for the parameter type `type_name`; None when
    the value itself decides (arrays, proxies, other types)."""
    plain = _PLAIN_KINDS.get(t)
    if plain is not None and type_name is not None and t in (int, Int64):
        if type_name in _INT64_TYPES:
            return INT64, "q"
        if type_name in _DOUBLE_TYPES:
            return DOUBLE, "d"
    return plain


class _Unfit(Exception):
    """An argument the prepared writing cannot take (an int out of its range, ...): the
    general path makes the call and says what is wrong."""


# What writing an argument the prepared way may raise where the general path decides:
# other types or counts, ints out of a kind's range, texts that cannot be encoded.
_MISFITS = (_Unfit, ValueError, struct.error, OverflowError)


# Calls of up to this many arguments write them one by one through typed views of the
# entry's memory (cheaper than one struct for so few); the views by the struct code of
# the value they write.
_BY_VIEWS = 3
_VIEW_CODES = ("i", "q", "d")
_VIEW_NAME = {"i": "I32", "q": "I64", "d": "F64"}
_VIEW_SIZE = {"i": 4, "q": 8, "d": 8}


# A prepared call's parameter that no argument was given for.
_NO = object()


def _given(named: Tuple[Any, ...], more: Tuple[Any, ...]) -> Tuple[Any, ...]:
    """The arguments a prepared call was given, as one tuple."""
    return tuple(a for a in named if a is not _NO) + more


class _Site:
    """One method's calls with arguments of given Python types. `call(handle, domain,
    args)` makes one; it raises _Unfit, before anything is called, for arguments it
    cannot take."""
    __slots__ = ("kind", "asm", "cls", "name", "n", "types", "guessed", "key", "kinds", "texts", "pool", "call",
                 "invoke", "invoke_call", "record")

    def __init__(self, lib: _native.Library, kind: int, asm: Optional[bytes], cls: Optional[bytes], name: bytes,
                 arg_types: Tuple[type, ...], arg_kinds: Sequence[Tuple[int, Optional[str]]],
                 types: Optional[Sequence[Optional[str]]]) -> None:
        self.invoke = lib.invoke_untyped
        self.invoke_call = lib.invoke_call
        self.record = None if self.invoke_call is None else _record_type(len(arg_kinds))
        self.kind, self.asm, self.cls, self.name = kind, asm, cls, name
        n = self.n = len(arg_kinds)
        kinds = tuple(k for k, _ in arg_kinds)
        self.key = None
        if not n:
            self.types = None
        elif types:
            self.types = (ctypes.c_char_p * n)(*(None if t is None else t.encode() for t in types))
        else:
            # The same guess as the general path's, learnt in the same place.
            self.key = (kind, asm, cls, name, *kinds)
            guess = _sites.get(self.key, _MISSING)
            if guess is _MISSING:
                exact = _exact_types(kinds)
                guess = _sites[self.key] = (ctypes.c_char_p * n)(*exact) if any(exact) else None
            self.types = guess
        self.guessed = self.key is not None and self.types is not None
        self.kinds = kinds
        self.texts = tuple(i for i, (k, _) in enumerate(arg_kinds) if k == STRING)
        self.pool: List[Any] = []
        self.call = self._compile(arg_types, arg_kinds)

    def _compile(self, arg_types: Tuple[type, ...], arg_kinds: Sequence[Tuple[int, Optional[str]]]) -> Any:
        # The call written out for this layout, its constants bound: one struct writes
        # every slot's kind and number (a text's address is put in after it, through a
        # view of its slot), one reads the results' kinds. Spelt out, this costs a
        # fraction of the same steps done in loops over the arguments.
        n = self.n
        names = [f"a{i}" for i in range(n)]
        fields = []
        texts = []
        for i, (k, code) in enumerate(arg_kinds):
            fields.append(str(k))
            if code:
                fields.append(names[i])
            elif k == STRING:
                texts.append(f"            views[{i}].value = a{i}.encode()")
        layout = "".join("i4x" + (code + "4x" if code == "i" else code or "8x") for _, code in arg_kinds)
        outs = [f"o{i}" for i in range(1, n + 1)]
        record = self.record
        static = self.kind == STATIC
        if record is not None:
            at = record.values.offset
            if not static:
                # The record's objectInt32 and the values after it, written at once.
                at = record.call.offset + _native.MethodCall.objectInt32.offset
                layout = f"i{record.values.offset - at - 4}x" + layout
                fields.insert(0, "handle")
        # A few values are written one by one through views of the entry's memory, the
        # kinds being there from the entry's making; more, at once with a struct.
        by_views = record is not None and n <= _BY_VIEWS
        if by_views:
            writes = [f"            {_VIEW_NAME[code]}[{(16 * i + 8) // _VIEW_SIZE[code]}] = a{i}"
                      for i, (_, code) in enumerate(arg_kinds) if code]
            if not static:
                writes.insert(0, f"            HANDLE[{record.call.offset // 4 + _native.MethodCall.objectInt32.offset // 4}] = handle")
        scope: Dict[str, Any] = {
            "site": self, "pack": struct.Struct("<" + layout).pack_into, "call_record": self.invoke_call,
            "pending_closes": pending_closes, "close_pending": close_pending, "DOMAINS": _native.domains_used,
            "results": struct.Struct("<i4xi4x" + "i12x" * n).unpack_from, "pop": self.pool.pop,
            "push": self.pool.append, "invoke": self.invoke, "_thread": _thread, "_Unfit": _Unfit,
            "_MISFITS": _MISFITS, "_NO": _NO, "_given": _given, "KIND": self.kind, "ASM": self.asm, "CLS": self.cls, "NAME": self.name,
        }
        scope.update((f"T{i}", t) for i, t in enumerate(arg_types))
        # call(method, *args): the Method's call itself (it is the Method's __call__ once
        # this site serves it), falling back to the Method's general way for arguments
        # this site cannot take. Every line below is indented one level further in it.
        src = ["def body():",
               "    domain = method._domain",
               "    handle = method._target._handle" if not static else "    handle = 0"]
        if not static:
            # A closed proxy's call goes the general way, which says so.
            src += ["    if not handle:", "        raise _Unfit()"]
        # The arguments arrive as positional parameters (no tuple made for them); one
        # missing reads _NO, extra ones are in `more`: either goes the general way.
        src += [f"    if more{''.join(f' or type(a{i}) is not T{i}' for i in range(n))}:",
                "        raise _Unfit()"]
        src += ["    try:",
                "        entry = pop()",
                "    except IndexError:",
                "        entry = site.entry()",
                "    buf, out, err, address, views, _, whole, at_whole, memory = entry",
                "    try:",
                "        try:"]
        if by_views:
            src += ["            HANDLE, I32, I64, F64 = memory", *(writes or ["            pass"])]
        elif record is not None:
            src += [f"            pack(whole, {at}, {', '.join(fields)})" if fields else "            pass"]
        else:
            src += [f"            pack(buf, 0, {', '.join(fields)})" if n else "            pass"]
        src += [*texts,
                "        except _MISFITS:",
                "            raise _Unfit() from None",
                "        if (domain or DOMAINS[0]) and domain != _thread.native:",
                "            _thread.domain = domain",
                ("        status = call_record(at_whole)" if record is not None else
                 f"        status = invoke(KIND, ASM, CLS, handle, NAME, {n}, site.types, buf, out, err)"),
                "        if status:",
                "            site.failed(status, handle, domain, entry)"]
        if by_views:
            # The results' kinds and an Int32 value read through the same view.
            outs = [f"I32[{4 * (n + i)}]" for i in range(1, n + 1)]
            src += [f"        kind = I32[{4 * n}]"]
        else:
            src += [f"        {', '.join(['kind', 'value'] + outs)}, = results(buf, {16 * n})"]
        if n:
            src += [f"        if {' or '.join(outs)}:",
                    f"            site.release(buf, domain, ({', '.join(outs)},))"]
        src += [f"        if kind == {INT32}:",
                f"            return I32[{4 * n + 2}]" if by_views else "            return value",
                f"        return site.value(buf, kind, domain)",
                "    finally:",
                "        push(entry)"]
        params = "".join(f"{a}=_NO, " for a in names) + ("/, " if n else "")
        src = ([f"def call(method, {params}*more):",
                "    if pending_closes:",
                "        close_pending()",
                "    try:"] +
               ["    " + line for line in src[1:]] +
               ["    except _Unfit:",
                "        pass",
                # Outside the handler, so that what the general way raises does not carry
                # the _Unfit as its context.
                f"    return method._other(_given(({''.join(f'{a}, ' for a in names)}), more), site)"])
        exec("\n".join(src) + "\n", scope)  # noqa: S102 - text of our own making
        return scope["call"]

    def entry(self) -> Tuple[Any, ...]:
        """A new buffer: the arguments, then the n + 1 results, with their address, a
        message variable and views of the text slots."""
        n = self.n
        whole = None
        if self.record is not None:
            whole = self.record()
            buf = whole.values
        else:
            buf = _buffer(n)
        base = ctypes.addressof(buf)
        variable = ctypes.c_void_p(0)
        views = {i: ctypes.c_char_p.from_buffer(buf, 16 * i + 8) for i in self.texts}
        if whole is not None:
            # Every field but objectInt32 is the site's; the texts are the site's own
            # bytes, which live as long as it does.
            c = whole.call
            c.invokeType, c.numParams = self.kind, n
            c.asmName, c.className = _address_of(self.asm), _address_of(self.cls)
            c.szMethName = _address_of(self.name)
            c.paramTypes = ctypes.addressof(self.types) if self.types is not None else None
            c.paramDataArray, c.outParamArray = base, base + 16 * n
            c.errStrOut = ctypes.addressof(variable)
        # The record goes by its address, a ready object: ctypes would pass a structure
        # itself by value.
        at_whole = memory = None
        if whole is not None:
            at_whole = ctypes.c_void_p(ctypes.addressof(whole))
            for i, k in enumerate(self.kinds):
                buf[i].kind = k
            raw = memoryview(whole).cast("B")
            values = raw[type(whole).values.offset:]
            memory = (raw.cast("i"), *(values.cast(code) for code in _VIEW_CODES))
        return (buf, ctypes.c_void_p(base + 16 * n), ctypes.c_void_p(ctypes.addressof(variable)),
                ctypes.addressof(variable), views, variable, whole, at_whole, memory)

    def failed(self, status: int, handle: int, domain: int, entry: Tuple[Any, ...]) -> None:
        """After a call that failed: made again without the guessed types where none
        fitted, else raised."""
        buf, out, err, address = entry[:4]
        whole = entry[6]
        # An entry made before the site dropped its guess still names the guessed types.
        stale = whole is not None and self.types is None and whole.call.paramTypes
        if status == 6 and (self.guessed or stale):
            take_message(address)
            _sites[self.key] = self.types = None
            self.guessed = False
            if whole is not None:
                whole.call.paramTypes = None
            _thread.domain = domain
            status = self.invoke(self.kind, self.asm, self.cls, handle, self.name, self.n, None, buf, out, err)
        if status:
            raise _fail(status, address)

    def release(self, buf: Any, domain: int, kinds: Tuple[int, ...]) -> None:
        # By-value parameters come back Empty; anything else is released.
        lib = _native._library
        for i, kind in enumerate(kinds, 1):
            if kind != EMPTY:
                _result(lib, buf[self.n + i], domain)

    def value(self, buf: Any, kind: int, domain: int) -> Any:
        n = self.n
        if kind == DOUBLE:
            return _UNPACK_F64(buf, 16 * n + 8)[0]
        return _result(_native._library, buf[n], domain)


# Each method's sites by the Python types of its arguments, for every Method object of
# the same member (each proxy has its own).
_prepared: Dict[Tuple[Any, ...], Dict[Tuple[type, ...], _Site]] = {}


def _member(invoke_type: int, asm: Optional[bytes], cls: Optional[bytes], handle: int, domain: int,
            name: bytes, value: Any = None, get: bool = True, field: bool = False) -> Any:
    if pending_closes:
        close_pending()
    lib = _native._library or _native.lib()
    values = _values(1)
    slot = values[0]
    keep: List[Any] = []
    if not get:
        _put(values, 0, value, None, keep)
    err = message_variable()
    _thread.domain = domain
    if field:
        status = lib.TrelGetSetField(invoke_type, asm, cls, handle, name, ctypes.byref(slot), 1 if get else 0, err)
    else:
        status = lib.TrelInvokeProperty(invoke_type, asm, cls, handle, name, ctypes.byref(slot), None,
                                        1 if get else 0, err)
    if status != 0:
        raise _fail(status, err)
    return _result(lib, slot, domain) if get else None


class Method:
    """A method of a proxy or of a class's statics; call it with the arguments.

    ``m.typed("long", "long")(3, 4)`` names the parameter types (which choose the
    overload, and make ints Int64 or Double as those types say); ``m.outs(...)`` returns
    the return value followed by the values of every parameter after the call (None for
    those taken by value).
    """
    __slots__ = ("_target", "_name", "_types", "_sites", "_site", "_static", "_domain", "_call")

    # A call of the method is the function of the site that serves it (one Python frame
    # a call, the method itself its first argument), else the general way. A property:
    # Python looks __call__ up on the class, and this one answers per method.
    __call__ = property(operator.attrgetter("_call"))

    def __init__(self, target: "_Member", name: bytes, types: Optional[Tuple[Optional[str], ...]] = None) -> None:
        self._target = target
        self._name = name
        self._types = types
        key = (target._kind, target._asm, target._cls, name, types)
        sites = _prepared.get(key)
        if sites is None:
            sites = _prepared.setdefault(key, {})
        self._sites = sites
        self._site: Optional[_Site] = None  # the last one used, tried first
        self._static = target._kind == STATIC
        self._domain = target._domain
        self._call: Any = self._first

    def _first(self, *args: Any) -> Any:
        return self._other(args, None)

    def _use(self, site: _Site) -> None:
        self._site = site
        self._call = functools.partial(site.call, self)

    def _other(self, args: Tuple[Any, ...], tried: Optional[_Site]) -> Any:
        # Another site of the method (whose own fallback, for arguments it cannot take,
        # comes back here with it as `tried`), or the general path (which prepares one).
        t = self._target
        key = tuple(map(type, args))
        site = self._sites.get(key)
        if site is not None and site is not tried and (t._handle or t._kind == STATIC):
            self._use(site)
            return site.call(self, *args)
        result = _invoke(t._kind, t._asm, t._cls, t._handle_now(), t._domain, self._name, args, self._types, False)
        if site is None:
            self._prepare(key, args)
        return result

    def _prepare(self, key: Tuple[type, ...], args: Tuple[Any, ...]) -> None:
        types = self._types
        if types is not None and len(types) != len(args):
            return
        arg_kinds = []
        for i, t in enumerate(key):
            plain = _plain_kind(t, None if types is None else types[i])
            if plain is None:
                return
            arg_kinds.append(plain)
        t = self._target
        site = _Site(_native.lib(), t._kind, t._asm, t._cls, self._name, key, arg_kinds, types)
        self._sites[key] = site
        self._use(site)

    def outs(self, *args: Any) -> Tuple[Any, ...]:
        t = self._target
        return _invoke(t._kind, t._asm, t._cls, t._handle_now(), t._domain, self._name, args, self._types, True)

    def typed(self, *types: Optional[str]) -> "Method":
        return Method(self._target, self._name, tuple(types))

    def __repr__(self) -> str:
        return f"<capstan method {self._name.decode()} of {self._target!r}>"


# What a name of a class is: a property, a field or a method, learnt by trying in that
# order once, then kept per class (per object when its class is not known).
_PROPERTY, _FIELD, _METHOD = 1, 2, 3
_kinds: Dict[Tuple[int, Optional[bytes], Optional[bytes], str], int] = {}


class _Member:
    """Attribute access turned into member access: properties and fields read and
    written, methods returned callable. Names that begin with '_' are Python's own."""
    __slots__ = ()

    _kind: int
    _asm: Optional[bytes]
    _cls: Optional[bytes]
    _domain: int

    def _handle_now(self) -> int:
        raise NotImplementedError

    def _kind_cache(self) -> Dict[Any, int]:
        return _kinds

    def __getattr__(self, name: str) -> Any:
        if not name or name[0] == "_":  # Python's own (and one not yet set): never a .NET member
            raise AttributeError(name)
        cache = self._kind_cache()
        key = (self._kind, self._asm, self._cls, name)
        kind = cache.get(key)
        encoded = name.encode()
        if kind == _METHOD:
            return self._bind(name, encoded)
        if kind is None or kind == _PROPERTY:
            try:
                value = _member(self._kind, self._asm, self._cls, self._handle_now(), self._domain, encoded)
                cache[key] = _PROPERTY
                return value
            except NoSuchMember:
                if kind is not None:
                    raise
        try:
            value = _member(self._kind, self._asm, self._cls, self._handle_now(), self._domain, encoded,
                            field=True)
            cache[key] = _FIELD
            return value
        except NoSuchMember:
            if kind is not None:
                raise
        cache[key] = _METHOD
        return self._bind(name, encoded)

    def _bind(self, name: str, encoded: bytes) -> "Method":
        # Kept in the instance's own dictionary, where the next look-up of the name
        # finds it without coming here.
        method = Method(self, encoded)
        self.__dict__[name] = method
        return method

    def __setattr__(self, name: str, value: Any) -> None:
        if name.startswith("_"):
            object.__setattr__(self, name, value)
            return
        cache = self._kind_cache()
        key = (self._kind, self._asm, self._cls, name)
        kind = cache.get(key)
        encoded = name.encode()
        if kind != _FIELD:
            try:
                _member(self._kind, self._asm, self._cls, self._handle_now(), self._domain, encoded, value,
                        get=False)
                cache[key] = _PROPERTY
                return
            except NoSuchMember:
                if kind == _PROPERTY:
                    raise
        _member(self._kind, self._asm, self._cls, self._handle_now(), self._domain, encoded, value,
                get=False, field=True)
        cache[key] = _FIELD

    def method(self, name: str) -> Method:
        """The method `name`, also when it shares its name with a Python one."""
        return Method(self, name.encode())

    def get(self, name: str, *, field: bool = False) -> Any:
        """Reads the property (or with ``field=True`` the field) `name`."""
        return _member(self._kind, self._asm, self._cls, self._handle_now(), self._domain, name.encode(),
                       field=field)

    def set(self, name: str, value: Any, *, field: bool = False) -> None:
        """Writes the property (or with ``field=True`` the field) `name`."""
        _member(self._kind, self._asm, self._cls, self._handle_now(), self._domain, name.encode(), value,
                get=False, field=field)

    def add_event(self, name: str, function: Any) -> "Subscription":
        """Adds `function` as a handler of the public event `name` (an instance's, or a
        class's on ``capstan.static(...)``); it is called with the event's arguments, each
        a proxy lent for the call, until the returned subscription is removed."""
        from .callbacks import subscribe
        return subscribe(self, name, function)

    def remove_event(self, subscription: "Subscription") -> None:
        """Removes a handler :meth:`add_event` added (removing it twice is nothing)."""
        subscription.remove()


class Static(_Member):
    """The static members of a class: ``capstan.static("mscorlib", "System.Math").Max(3, 4)``."""

    _handle = 0  # what a static call passes for the object

    def __init__(self, assembly: str, name: str, domain: "Optional[Domain]" = None) -> None:
        object.__setattr__(self, "_kind", STATIC)
        object.__setattr__(self, "_asm", assembly.encode())
        object.__setattr__(self, "_cls", name.encode())
        object.__setattr__(self, "_domain", domain.id if domain is not None else 0)
        object.__setattr__(self, "assembly", assembly)
        object.__setattr__(self, "name", name)

    def _handle_now(self) -> int:
        return 0

    def __repr__(self) -> str:
        return f"capstan.static({self.assembly!r}, {self.name!r})"


def _is_instance(lib: _native.Library, domain: int, handle: int, asm: Optional[bytes], cls: bytes) -> bool:
    """Whether the object of `handle` in `domain` is an instance of the class so named there
    (False also when the class cannot be found there)."""
    ok = ctypes.c_int32(0)
    err = message_variable()
    _thread.domain = domain
    status = lib.TrelIsDownCastOK(handle, asm, cls, ctypes.byref(ok), err)
    if status != 0:
        take_message(err)
        return False
    return ok.value != 0


class Proxy(_Member):
    """A .NET object. Attributes are its members; ``str()`` calls ``ToString``. Close it
    with :meth:`close`, a ``with`` block, or leave it to the collector."""

    def __init__(self) -> None:
        raise TypeError("proxies come from capstan.new(), calls and conversions")

    @classmethod
    def _adopt(cls, handle: int, domain: int, asm: Optional[bytes] = None,
               cls_name: Optional[bytes] = None) -> "Proxy":
        p = object.__new__(cls)
        object.__setattr__(p, "_kind", INSTANCE)
        object.__setattr__(p, "_asm", asm)
        object.__setattr__(p, "_cls", cls_name)
        object.__setattr__(p, "_domain", domain)
        object.__setattr__(p, "_handle", handle)
        object.__setattr__(p, "_own_kinds", None)
        owner = _domains.get(domain)
        if owner is not None:
            owner._proxies.add(p)
        return p

    def _kind_cache(self) -> Dict[Any, int]:
        if self._cls is not None:
            return _kinds
        own = self._own_kinds
        if own is None:
            own = {}
            object.__setattr__(self, "_own_kinds", own)
        return own

    def _handle_now(self) -> int:
        return self._live()

    def _live(self) -> int:
        handle = self._handle
        if not handle:
            raise InvalidHandle(8, "the proxy has been closed")
        return handle

    @property
    def handle(self) -> int:
        """The agent's handle of the object (0 once closed)."""
        return self._handle

    @property
    def domain(self) -> int:
        """The id of the domain the object lives in (0: the library's own)."""
        return self._domain

    def close(self) -> None:
        """Closes the handle now; the proxy cannot be used afterwards. Closing twice is nothing."""
        handle = self._handle
        if handle:
            object.__setattr__(self, "_handle", 0)
            lib = _native.lib()
            _thread.domain = self._domain
            lib.TrelCloseInstance(self._domain, handle)

    def __enter__(self) -> "Proxy":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            handle = self.__dict__.get("_handle", 0)
            if handle:
                pending_closes.append((self._domain, handle))
        except Exception:  # noqa: BLE001 - at interpreter exit the module may be gone
            pass

    def __str__(self) -> str:
        return _invoke(INSTANCE, self._asm, self._cls, self._live(), self._domain, b"ToString", (), None, False)

    def __repr__(self) -> str:
        what = self._cls.decode() if self._cls else "object"
        return f"<capstan.Proxy {what} handle={self._handle} domain={self._domain}>"

    def is_instance(self, assembly: Optional[str], type_name: str) -> bool:
        """Whether the object is an instance of the type (as C#'s ``is`` tests)."""
        if pending_closes:
            close_pending()
        lib = _native.lib()
        ok = ctypes.c_int32(0)
        err = message_variable()
        _thread.domain = self._domain
        status = lib.TrelIsDownCastOK(self._live(), None if assembly is None else assembly.encode(),
                                      type_name.encode(), ctypes.byref(ok), err)
        if status != 0:
            raise _fail(status, err)
        return ok.value != 0

    def keep(self) -> "Proxy":
        """A new proxy of the same object with a handle of its own. An object a callback is
        given is lent for the call; this is how the callback keeps it past its return."""
        if pending_closes:
            close_pending()
        _thread.domain = self._domain
        second = _second_handle(_native.lib(), self._domain, self._live())
        return Proxy._adopt(second, self._domain, self._asm, self._cls)

    def cast(self, assembly: str, type_name: str) -> "Proxy":
        """A new proxy of the same object whose calls use the members of `type_name` (a
        base class or an interface of it); ConversionFailed when it is no such instance."""
        if not self.is_instance(assembly, type_name):
            raise ConversionFailed(7, f"the object is not an instance of {type_name}")
        # A handle of its own (the conversion of an Object makes one), so that each
        # proxy closes on its own.
        _thread.domain = self._domain
        second = _second_handle(_native.lib(), self._domain, self._live())
        return Proxy._adopt(second, self._domain, assembly.encode(), type_name.encode())

    def into(self, domain: "Optional[Domain]") -> "Proxy":
        """A proxy of the same object for calls in `domain` (None: the library's own):
        on Mono a remoting proxy of a MarshalByRefObject, a copy of a serializable object
        (NotMarshalable for any other); on .NET the object itself, of any class; in the
        same domain a second handle."""
        target = domain._live() if domain is not None else 0
        if pending_closes:
            close_pending()
        lib = _native.lib()
        if target == self._domain:
            _thread.domain = target
            return Proxy._adopt(_second_handle(lib, target, self._live()), target, self._asm, self._cls)
        out = ctypes.c_int32(0)
        # The library asks the agent of the calling thread's domain, which is the target.
        _thread.domain = target
        status = lib.TrelGetMarshaledInstance(self._domain, self._live(), ctypes.byref(out))
        if status != 0:
            raise bridge_error(status, f"the object could not be handed to domain {target}")
        asm, cls = self._asm, self._cls
        if cls is not None and not _is_instance(lib, target, out.value, asm, cls):
            # On .NET the object keeps its own load context's class, which the class of that
            # name in the target's context is not: its calls go by the object's own class.
            asm = cls = None
        return Proxy._adopt(out.value, target, asm, cls)

    def to(self, kind: type, element: Optional[type] = None) -> Any:
        """The object as a Python value of `kind`: int (Int32), :class:`Int64`, float,
        bool, str, or list (with `element` one of those, or None for the array's own)."""
        codes = {int: INT32, Int32: INT32, Int64: INT64, float: DOUBLE, bool: BOOLEAN, str: STRING,
                 Proxy: OBJECT, list: ARRAY, None: 0}
        if kind not in codes or (element not in codes) or element is list:
            raise TypeError(f"no conversion to {kind!r}")
        if pending_closes:
            close_pending()
        lib = _native.lib()
        td = (ctypes.c_int16 * 2)(codes[kind], codes[element] if kind is list else 0)
        handle = ctypes.c_int32(self._live())
        slot = HalyardValue()
        err = message_variable()
        _thread.domain = self._domain
        status = lib.TrelConvertToVelkType(ctypes.byref(handle), ctypes.byref(slot, 8),
                                           TDIter(ctypes.cast(td, ctypes.POINTER(ctypes.c_int16))), 0, 0, err)
        if status != 0:
            raise _fail(status, err)
        slot.kind = codes[kind]
        return _result(lib, slot, self._domain)


class _Lent(Proxy):
    """An object argument of a Python function .NET calls: its handle is the agent's, which
    closes it when the function returns (keep() makes one of the function's own)."""

    def _live(self) -> int:
        handle = self._handle
        if not handle:
            raise InvalidHandle(8, "an object a callback was given is lent for the call only: keep() it to use "
                                   "it after the callback returns")
        return handle

    def close(self) -> None:
        # The agent closes the handle itself.
        object.__setattr__(self, "_handle", 0)

    def __del__(self) -> None:
        pass

    def __repr__(self) -> str:
        return f"<capstan.Proxy lent object handle={self._handle} domain={self._domain}>"


def lend(handle: int, domain: int) -> _Lent:
    """A proxy of a handle the agent lends a callback for its call."""
    p = object.__new__(_Lent)
    d = p.__dict__
    d["_kind"] = INSTANCE
    d["_asm"] = d["_cls"] = d["_own_kinds"] = None
    d["_domain"] = domain
    d["_handle"] = handle
    return p


def box(value: Any, type_name: Optional[str] = None, domain: "Optional[Domain]" = None) -> Proxy:
    """A .NET object made from a Python value: of `type_name` when given (a C# keyword,
    a full or assembly-qualified name), else of the value's natural type."""
    if pending_closes:
        close_pending()
    lib = _native.lib()
    values = _values(1)
    slot = values[0]
    keep: List[Any] = []
    _put(values, 0, value, type_name, keep)
    if slot.kind == EMPTY:
        raise ValueError("None boxes to no object")
    kind = ctypes.c_int16(slot.kind)
    out = ctypes.c_int32(0)
    err = message_variable()
    d = domain.id if domain is not None else 0
    _thread.domain = d
    status = lib.TrelConvertToTrelType(ctypes.byref(slot, 8), TDIter(ctypes.pointer(kind)),
                                       None if type_name is None else type_name.encode(), ctypes.byref(out), err)
    if status != 0:
        raise _fail(status, err)
    return Proxy._adopt(out.value, d)


def _create(domain: int, assembly: str, class_name: str, args: Tuple[Any, ...]) -> Proxy:
    if pending_closes:
        close_pending()
    lib = _native.lib()
    n = len(args)
    keep: List[Any] = []
    params = _values(n) if n else None
    for i in range(n):
        _put(params, i, args[i], None, keep)
    handle = ctypes.c_int32(0)
    err = message_variable()
    _thread.domain = domain
    asm, cls = assembly.encode(), class_name.encode()
    status = lib.TrelCreateInstance(asm, cls, n, params, None, ctypes.byref(handle), err)
    if status != 0:
        raise _fail(status, err)
    return Proxy._adopt(handle.value, domain, asm, cls)


def new(assembly: str, class_name: str, *args: Any) -> Proxy:
    """A new object of `class_name` in `assembly`, made by the constructor that best
    takes `args`, in the library's own domain."""
    return _create(0, assembly, class_name, args)


def static(assembly: str, class_name: str) -> Static:
    """The static members of a class, in the library's own domain."""
    return Static(assembly, class_name)


_domains: "weakref.WeakValueDictionary[int, Domain]" = weakref.WeakValueDictionary()


class Domain:
    """An application domain for a panel based in `directory`, with the agent in it.

    ``with capstan.Domain(directory, name="panel") as d:`` then ``d.new(...)`` and
    ``d.static(...)``; at the end of the block the domain's objects are closed and the
    domain is freed.
    """

    def __init__(self, directory: Optional[str] = None, *, name: str = "panel", app: str = "capstan") -> None:
        if pending_closes:
            close_pending()
        lib = _native.lib()
        self.directory = directory
        self.name = name
        ident = ctypes.c_int32(0)
        err = message_variable()
        _thread.domain = 0
        status = lib.TrelCreateAppDomain(app.encode(), None if directory is None else directory.encode(),
                                         name.encode(), ctypes.byref(ident), err)
        if status != 0:
            message = take_message(err)
            if ident.value:  # made, then its agent refused: nothing else will free it
                lib.TrelFreeAppDomain(ident.value, err)
                take_message(err)
            raise bridge_error(status, message or f"the domain could not be made (status {status})")
        self.id: int = ident.value
        self._proxies: "weakref.WeakSet[Proxy]" = weakref.WeakSet()
        self._lock = threading.Lock()
        _domains[self.id] = self

    def __repr__(self) -> str:
        return f"<capstan.Domain {self.name!r} id={self.id}>"

    def new(self, assembly: str, class_name: str, *args: Any) -> Proxy:
        """A new object in this domain."""
        return _create(self._live(), assembly, class_name, args)

    def static(self, assembly: str, class_name: str) -> Static:
        """The static members of a class, called in this domain."""
        self._live()
        return Static(assembly, class_name, self)

    def delegate(self, type_name: str, function: Any, assembly: Optional[str] = None) -> "Delegate":
        """A delegate of `type_name` in this domain that calls `function` (see
        :func:`capstan.delegate`)."""
        from .callbacks import make_delegate
        return make_delegate(self._live(), assembly, type_name, function)

    def _live(self) -> int:
        if not self.id:
            raise UnknownDomain(11, "the domain has been freed")
        return self.id

    def close(self) -> None:
        """Closes the domain's proxies and frees the domain. Freeing twice is nothing."""
        with self._lock:
            ident = self.id
            if not ident:
                return
            close_pending()
            for proxy in list(self._proxies):
                proxy.close()
            lib = _native.lib()
            err = message_variable()
            _thread.domain = 0
            status = lib.TrelFreeAppDomain(ident, err)
            if status != 0:
                raise bridge_error(status, take_message(err) or f"the domain was not freed (status {status})")
            self.id = 0
            _domains.pop(ident, None)
            # Its handlers went with it: their functions are let go.
            from .callbacks import forget_domain
            forget_domain(ident)

    def __enter__(self) -> "Domain":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()
