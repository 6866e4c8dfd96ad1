"""Python functions that .NET calls: as delegates of any delegate type, and as handlers
of events.

Every delegate and handler goes through one host function of the package's, which
finds the Python function by the context the library hands back, converts the
arguments, calls it, and writes its result or its failure. The Python function is held
in a table exactly as long as the library may call it: until the delegate's handle is
closed, the handler removed, or their domain freed.
"""

from __future__ import annotations

import atexit
import ctypes
import itertools
import struct
import threading
from typing import Any, Callable, Dict, List, Optional, Tuple

from . import _native
from ._native import (ARRAY, BOOLEAN, DOUBLE, EMPTY, INT32, INT64, OBJECT, STATIC, STRING, CallbackFn,
                      HalyardValue, close_pending, message_variable, pending_closes, take_message)
from .bridge import Proxy, _fail, _invoke, _Lent, _put, array_items, lend
from .errors import Error

__all__ = ["Delegate", "Subscription", "delegate"]

_thread = _native._thread


class _Binding:
    """A Python function behind one delegate or one handler: what the host function needs
    to call it, and what lets it go (the delegate's handle or the handler's cookie)."""
    __slots__ = ("function", "domain", "event", "handle", "cookie", "type_key")

    def __init__(self, function: Callable[..., Any], domain: int, event: bool) -> None:
        self.function = function
        self.domain = domain
        self.event = event
        self.handle = 0
        self.cookie = 0
        self.type_key: Optional[Tuple[bytes, bytes]] = None


# The functions the library may call, by the context handed with them; and the numbers
# those contexts are taken from (never 0, which would arrive as None).
_bindings: Dict[int, _Binding] = {}
_keys = itertools.count(1)

# Each thread's last result's memory (a text, an array, the proxies it names), which the
# agent reads after the host function returns: kept until that thread's next such result
# (or capstan.collect() there). By the thread's id, not in
# a thread-local: on a thread of .NET's own the interpreter's thread state, and with it
# its locals, goes as each call ends.
_held: Dict[int, Any] = {}

_ONE = HalyardValue * 1
_MEMORY, _LIMIT = _native.MEMORY, _native.MEMORY_LIMIT
# The result is written in place, as the records are read: through a view of the
# process's memory, at the address the agent gives for it (by ctypes beyond the view).
_WRITABLE = memoryview((ctypes.c_char * _LIMIT).from_address(0)).cast("B") if _LIMIT else None
_READERS: Dict[int, Any] = {}
_ALL_INT32: Dict[int, Tuple[int, ...]] = {}
_I64 = struct.Struct("<q").unpack_from
_F64 = struct.Struct("<d").unpack_from
_POINTER = struct.Struct("P").unpack_from
_PACK_I32 = struct.Struct("<iii").pack_into


def _reader(argc: int) -> Any:
    """Unpacks argc values' kinds and Int32 numbers, alternately."""
    r = _READERS.get(argc)
    if r is None:
        _ALL_INT32[argc] = (INT32,) * argc
        r = _READERS[argc] = struct.Struct("<" + "i4xi4x" * argc).unpack_from
    return r


def _arguments(argc: int, address: int, domain: int, lent: List[Any]) -> Any:
    """The Python values of the arguments the agent wrote at `address`; proxies made of
    the handles it lends go to `lent`."""
    if address + 16 * argc <= _LIMIT:
        memory, at = _MEMORY, address
    else:
        memory, at = ctypes.string_at(address, 16 * argc), 0
    fields = _reader(argc)(memory, at)
    values = []
    for i in range(argc):
        kind, number = fields[2 * i], fields[2 * i + 1]
        if kind == INT32:
            values.append(number)
        elif kind == EMPTY:
            values.append(None)
        elif kind == BOOLEAN:
            values.append(number != 0)
        elif kind == DOUBLE:
            values.append(_F64(memory, at + 16 * i + 8)[0])
        elif kind == INT64:
            values.append(_I64(memory, at + 16 * i + 8)[0])
        elif kind == STRING:
            text = _POINTER(memory, at + 16 * i + 8)[0]
            values.append(ctypes.string_at(text).decode("utf-8", "replace") if text else None)
        elif kind == OBJECT:
            if number:
                p = lend(number, domain)
                lent.append(p)
                values.append(p)
            else:
                values.append(None)
        elif kind == ARRAY:
            block = _POINTER(memory, at + 16 * i + 8)[0]

            def element(handle: int) -> Any:
                p = lend(handle, domain)
                lent.append(p)
                return p
            values.append(array_items(block, element) if block else None)
        else:
            raise Error(-1, f"the agent passed a value of unknown kind {kind}")
    return values


def _message(exc: BaseException) -> str:
    if isinstance(exc, Error):
        return exc.message  # a call into .NET that failed inside: its own message
    text = str(exc)
    return f"{type(exc).__name__}: {text}" if text else type(exc).__name__


def _say(exc: BaseException, message: int, size: int) -> None:
    """Writes the failure's text into the agent's buffer, cut at a character's end."""
    text = _message(exc)
    data = text.encode("utf-8", "replace")[:max(size - 1, 0)].decode("utf-8", "ignore").encode()
    ctypes.memmove(message, data + b"\0", len(data) + 1)
    # Where the failure comes out of a call of the package on this thread, it is its cause.
    _thread.callback_error = (text, exc)


def _answer(binding: _Binding, result: int, value: Any) -> None:
    """Writes what the function returned as the delegate's result (an Int32 in range is
    written by the host function itself)."""
    if value is None:
        return  # the result is Empty already
    # An object lent to the function is closed before the agent reads the result: what
    # goes back is a handle of the function's own.
    if type(value) is _Lent:
        value = value.keep()
    elif isinstance(value, (list, tuple)) and any(type(v) is _Lent for v in value):
        value = [v.keep() if type(v) is _Lent else v for v in value]
    slot = _ONE.from_address(result)
    keep: List[Any] = []
    try:
        _put(slot, 0, value, None, keep)
    except TypeError:
        if not _returns_value(binding):
            return  # a delegate of no result: what the function returned is not used
        raise
    # Held, with the proxies whose handles it names, until the agent has read it: until
    # this thread runs Python again (its next result, or capstan.collect()).
    _held[threading.get_ident()] = (slot, keep, value)


def release_held() -> None:
    """Lets go what this thread's last result held: the agent has read it."""
    _held.pop(threading.get_ident(), None)


# Whether delegates of a type return a value, by (assembly, type) as the package named
# them: asked only when a function returned something that cannot cross.
_returns: Dict[Tuple[bytes, bytes], bool] = {}


def _returns_value(binding: _Binding) -> bool:
    known = _returns.get(binding.type_key) if binding.type_key else None
    if known is not None:
        return known
    made: List[Proxy] = []
    try:
        t = _invoke(0, None, None, binding.handle, binding.domain, b"GetType", (), None, False)
        made.append(t)
        invoke = t.GetMethod("Invoke")
        made.append(invoke)
        returned = invoke.ReturnType
        made.append(returned)
        answer = returned.FullName != "System.Void"
    finally:
        for p in made:
            p.close()
    if binding.type_key:
        _returns[binding.type_key] = answer
    return answer


_INT32_MIN, _INT32_MAX = -(1 << 31), (1 << 31) - 1
# One and two arguments (a Predicate's, a Func's, a Comparison's) read by readers of
# their own, below the addresses their bytes fit under.
_READ_1, _READ_2 = _reader(1), _reader(2)
_LIMIT_1, _LIMIT_2 = _LIMIT - 16, _LIMIT - 32


def _call(context: Optional[int], argc: int, args: Optional[int], result: Optional[int],
                   message: Optional[int], size: int) -> int:
    # Nothing may leave: every failure is a status and a message for .NET. Written for
    # the common case (a few Int32 arguments, an Int32 result): each step here is paid
    # by every call of every delegate.
    try:
        lent: Optional[List[Any]] = None
        try:
            binding = _bindings.get(context)
            if binding is None:
                raise Error(-1, "the Python function behind this delegate has been let go")
            if argc == 2 and args < _LIMIT_2:
                k0, v0, k1, v1 = _READ_2(_MEMORY, args)
                if k0 == INT32 and k1 == INT32:
                    value = binding.function(v0, v1)
                else:
                    lent = []
                    value = binding.function(*_arguments(argc, args, binding.domain, lent))
            elif argc == 1 and args < _LIMIT_1:
                k0, v0 = _READ_1(_MEMORY, args)
                if k0 == INT32:
                    value = binding.function(v0)
                else:
                    lent = []
                    value = binding.function(*_arguments(argc, args, binding.domain, lent))
            elif not argc:
                value = binding.function()
            else:
                fields = None
                if args + 16 * argc <= _LIMIT:
                    fields = (_READERS.get(argc) or _reader(argc))(_MEMORY, args)
                if fields is not None and fields[::2] == _ALL_INT32[argc]:
                    value = binding.function(*fields[1::2])
                else:
                    lent = []
                    value = binding.function(*_arguments(argc, args, binding.domain, lent))
            if result and not binding.event:
                if type(value) is int and _INT32_MIN <= value <= _INT32_MAX:
                    if _WRITABLE is not None:
                        _PACK_I32(_WRITABLE, result, INT32, 0, value)
                    else:
                        HalyardValue.from_address(result).kind = INT32
                        ctypes.c_int32.from_address(result + 8).value = value
                else:
                    _answer(binding, result, value)
            return 0
        finally:
            if lent:
                for p in lent:
                    p.__dict__["_handle"] = 0
    except BaseException as exc:  # noqa: BLE001 - it fails the .NET call instead
        try:
            if message and size > 0:
                _say(exc, message, size)
        except BaseException:  # noqa: BLE001
            pass
        return 1


# The one host function of every delegate and handler; its code is how a call of the
# package finds that it runs inside one (_native.close_pending).
_host_function = CallbackFn(_call)
_native.host_function_code = _call.__code__


# ---- delegates --------------------------------------------------------------------------------

class Delegate(Proxy):
    """A .NET delegate that calls a Python function. Pass it wherever a delegate of its
    type is wanted; ``d.Invoke(...)`` calls it from Python. It calls the function until
    it is closed (:meth:`close`, a ``with`` block, the collector, or its domain freed);
    .NET code that still holds it then gets an ObjectDisposedException."""

    @property
    def function(self) -> Optional[Callable[..., Any]]:
        """The Python function (None once the delegate is closed)."""
        binding = _bindings.get(self.__dict__.get("_key", 0))
        return binding.function if binding is not None else None

    def close(self) -> None:
        """Closes the delegate: once this returns the function is never called again (calls
        under way on other threads are waited for). Closing twice is nothing."""
        handle = self._handle
        if handle:
            object.__setattr__(self, "_handle", 0)
            lib = _native.lib()
            _thread.domain = self._domain
            lib.TrelCloseInstance(self._domain, handle)
            _bindings.pop(self._key, None)

    def __del__(self) -> None:
        try:
            d = self.__dict__
            handle = d.get("_handle", 0)
            if handle:
                pending_closes.append((d["_domain"], handle, _release(d["_key"])))
        except Exception:  # noqa: BLE001 - at interpreter exit the module may be gone
            pass

    def __repr__(self) -> str:
        return f"<capstan.Delegate handle={self._handle} domain={self._domain}>"


def _release(key: int) -> Callable[[], None]:
    return lambda: _bindings.pop(key, None)


def _qualified(type_name: str) -> Tuple[Optional[str], str]:
    """`Type, Assembly` split at its first comma outside brackets (None: no assembly)."""
    depth = 0
    for i, c in enumerate(type_name):
        if c == "[":
            depth += 1
        elif c == "]":
            depth -= 1
        elif c == "," and depth == 0:
            return type_name[i + 1:].strip(), type_name[:i].strip()
    return None, type_name


def make_delegate(domain: int, assembly: Optional[str], type_name: str, function: Any) -> Delegate:
    """A delegate of `type_name` in the domain `domain` (0: the library's own) that calls
    `function`. The type is found in `assembly`, else in the assembly an
    assembly-qualified name gives, else in the core library."""
    if not callable(function):
        raise TypeError(f"a delegate calls a function, not a {type(function).__name__}")
    if assembly is None:
        assembly, type_name = _qualified(type_name)
        if assembly is None:
            assembly = "mscorlib"
    if pending_closes:
        close_pending()
    lib = _native.lib()
    key = next(_keys)
    binding = _Binding(function, domain, False)
    binding.type_key = (assembly.encode(), type_name.encode())
    _bindings[key] = binding
    out = ctypes.c_int32(0)
    err = message_variable()
    _thread.domain = domain
    try:
        status = lib.TrelCreateDelegate(binding.type_key[0], binding.type_key[1], _host_function, key,
                                        ctypes.byref(out), err)
    except BaseException:
        _bindings.pop(key, None)
        raise
    if status != 0:
        _bindings.pop(key, None)
        raise _fail(status, err)
    binding.handle = out.value
    d = Delegate._adopt(out.value, domain)
    d.__dict__["_key"] = key
    return d


def delegate(type_name: str, function: Callable[..., Any], assembly: Optional[str] = None) -> Delegate:
    """A .NET delegate of `type_name` that calls `function`, in the library's own domain:
    ``capstan.delegate("System.Comparison`1[System.Int32]", lambda a, b: b - a)``.

    The type is found in `assembly` when given, else in the assembly an
    assembly-qualified name names (``"Panel.Handler, Panel"``), else in the core
    library. The function gets the delegate's arguments as Python values (objects as
    proxies lent for the call) and its result is converted back as an argument is."""
    return make_delegate(0, assembly, type_name, function)


# ---- event handlers ------------------------------------------------------------------------

class Subscription:
    """A Python function added as a handler of an event. :meth:`remove` (or the end of a
    ``with`` block) takes it off; until then it stays, as a handler added in C# does,
    whether or not this object is kept."""
    __slots__ = ("event", "_key", "__weakref__")

    def __init__(self, event: str, key: int) -> None:
        self.event = event
        self._key = key

    @property
    def active(self) -> bool:
        """Whether the handler is still on its event."""
        return self._key in _bindings

    @property
    def function(self) -> Optional[Callable[..., Any]]:
        binding = _bindings.get(self._key)
        return binding.function if binding is not None else None

    def remove(self) -> None:
        """Takes the handler off its event: once this returns the function is never called
        again (calls under way on other threads are waited for). Removing twice, or after
        the domain was freed, is nothing."""
        binding = _bindings.get(self._key)
        if binding is None:
            return
        lib = _native.lib()
        err = message_variable()
        _thread.domain = binding.domain
        status = lib.TrelRemoveEventHandler(binding.domain, binding.cookie, err)
        if status not in (0, 8):  # 8: removed already (by another thread, with its domain)
            raise _fail(status, err)
        take_message(err)
        _bindings.pop(self._key, None)

    def __enter__(self) -> "Subscription":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.remove()

    def __repr__(self) -> str:
        return f"<capstan.Subscription {self.event!r} {'active' if self.active else 'removed'}>"


def subscribe(target: Any, event: str, function: Any) -> Subscription:
    """`function` added as a handler of the event `event` of a proxy or a class's statics."""
    if not callable(function):
        raise TypeError(f"an event handler is a function, not a {type(function).__name__}")
    if pending_closes:
        close_pending()
    lib = _native.lib()
    static = target._kind == STATIC
    handle = 0 if static else target._handle_now()
    domain = target._domain
    key = next(_keys)
    binding = _Binding(function, domain, True)
    _bindings[key] = binding
    cookie = ctypes.c_int32(0)
    err = message_variable()
    _thread.domain = domain
    try:
        status = lib.TrelAddEventHandler(target._kind, target._asm, target._cls, handle, event.encode(),
                                         _host_function, key, ctypes.byref(cookie), err)
    except BaseException:
        _bindings.pop(key, None)
        raise
    if status != 0:
        _bindings.pop(key, None)
        raise _fail(status, err)
    binding.cookie = cookie.value
    return Subscription(event, key)


def forget_domain(domain: int) -> None:
    """Lets go the functions of a freed domain's delegates and handlers: the free took
    them off and revoked them."""
    for key, binding in list(_bindings.items()):
        if binding.domain == domain:
            _bindings.pop(key, None)


def live_callbacks() -> int:
    """How many Python functions the library may call now (delegates and handlers)."""
    return len(_bindings)


@atexit.register
def _let_all_go() -> None:
    # Before the interpreter goes: a timer firing on would call into it.
    lib = _native._library
    if lib is None:
        return
    err = message_variable()
    for key, binding in list(_bindings.items()):
        _thread.domain = binding.domain
        if binding.event:
            lib.TrelRemoveEventHandler(binding.domain, binding.cookie, err)
            take_message(err)
        else:
            lib.TrelCloseInstance(binding.domain, binding.handle)
        _bindings.pop(key, None)
