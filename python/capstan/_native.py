"""The library itself: finding and loading it, its records, its exports, and the two
host functions, which this package implements and hands over by pointer."""

from __future__ import annotations

import codecs
import ctypes
import ctypes.util
import os
import struct
import sys
import threading
from collections import deque
from typing import Any, Callable, Deque, Dict, List, Optional, Tuple

from .errors import Error

# ---- records ------------------------------------------------------------------------

c_int32 = ctypes.c_int32
c_void_p = ctypes.c_void_p
c_char_p = ctypes.c_char_p
BSTR = c_void_p


class VelkAssemblyInfo(ctypes.Structure):
    _fields_ = [("pAssemblyName", c_char_p), ("pAssemblyPath", c_char_p),
                ("numNameSpaces", c_int32), ("ppNameSpaceArray", c_void_p)]


class VelkNamespaceInfo(ctypes.Structure):
    _fields_ = [("pNameSpaceName", BSTR), ("numClasses", c_int32),
                ("pClassFlags", ctypes.POINTER(c_int32)), ("pClassNames", ctypes.POINTER(BSTR))]


class VelkEnumInfo(ctypes.Structure):
    _fields_ = [("pUnderlyingType", BSTR), ("numNames", c_int32),
                ("pNames", ctypes.POINTER(BSTR)), ("pValues", ctypes.POINTER(c_int32))]


class VelkTypeInfo(ctypes.Structure):
    _fields_ = [("pFullName", BSTR), ("pAsmName", BSTR), ("pQualifiedName", BSTR),
                ("pElemFullName", BSTR), ("pElemAsmName", BSTR), ("flags", c_int32),
                ("arrayRank", c_int32), ("pEnumInfo", ctypes.POINTER(VelkEnumInfo))]


class VelkBaseClassInfo(ctypes.Structure):
    _fields_ = [("pName", BSTR), ("pFullName", BSTR), ("pAsmName", BSTR)]


class VelkBaseClassList(ctypes.Structure):
    _fields_ = [("numBaseClasses", c_int32),
                ("ppBaseClassArray", ctypes.POINTER(ctypes.POINTER(VelkBaseClassInfo)))]


class VelkClassInfo(ctypes.Structure):
    _fields_ = [("flags", c_int32), ("pBaseClassList", ctypes.POINTER(VelkBaseClassList))]


class VelkParamInfo(ctypes.Structure):
    _fields_ = [("flags", c_int32), ("typeInfo", VelkTypeInfo), ("pName", BSTR)]


class VelkMethodInfo(ctypes.Structure):
    _fields_ = [("flags", c_int32), ("numParams", c_int32), ("numOptParams", c_int32),
                ("pReserved", BSTR), ("pName", BSTR), ("pDeclTypeName", BSTR),
                ("ppParamArray", ctypes.POINTER(ctypes.POINTER(VelkParamInfo)))]


class VelkMethList(ctypes.Structure):
    _fields_ = [("numMethods", c_int32),
                ("ppMethodArray", ctypes.POINTER(ctypes.POINTER(VelkMethodInfo)))]


class VelkPropInfo(ctypes.Structure):
    _fields_ = [("flags", c_int32), ("pName", BSTR), ("typeInfo", VelkTypeInfo),
                ("pDeclTypeName", BSTR)]


class VelkPropList(ctypes.Structure):
    _fields_ = [("numProps", c_int32), ("ppPropArray", ctypes.POINTER(ctypes.POINTER(VelkPropInfo)))]


class _ValueUnion(ctypes.Union):
    _fields_ = [("i32", c_int32), ("i64", ctypes.c_int64), ("f64", ctypes.c_double),
                ("text", c_char_p), ("array", c_void_p)]


class HalyardValue(ctypes.Structure):
    """The domain agent's 16-byte value: a kind and the value at offset 8."""
    _fields_ = [("kind", c_int32), ("reserved", c_int32), ("u", _ValueUnion)]


class HalyardArray(ctypes.Structure):
    """An array value: element kind, count, and the elements' address at offset 8."""
    _fields_ = [("elementKind", c_int32), ("count", c_int32), ("items", c_void_p),
                ("_pad", ctypes.c_byte * (8 - ctypes.sizeof(c_void_p)))]


class TDIter(ctypes.Structure):
    _fields_ = [("pTD", ctypes.POINTER(ctypes.c_int16))]


class MethodCall(ctypes.Structure):
    """TrelMethodCall: TrelInvokeMethod's arguments as one record."""
    _fields_ = [("invokeType", c_int32), ("numParams", c_int32), ("asmName", c_void_p), ("className", c_void_p),
                ("szMethName", c_void_p), ("paramTypes", c_void_p), ("paramDataArray", c_void_p),
                ("outParamArray", c_void_p), ("errStrOut", c_void_p), ("objectInt32", c_int32),
                ("reserved", c_int32)]


assert MethodCall.objectInt32.offset == 8 + 7 * ctypes.sizeof(c_void_p)
assert ctypes.sizeof(HalyardValue) == 16 and HalyardValue.u.offset == 8
assert ctypes.sizeof(HalyardArray) == 16 and HalyardArray.items.offset == 8

EMPTY, INT32, DOUBLE, BOOLEAN, STRING, OBJECT, INT64, ARRAY = range(8)
INSTANCE, STATIC = 0, 1

# ---- the host functions ---------------------------------------------------------------

TopLevelFn = ctypes.CFUNCTYPE(c_int32)
BstrToVelkStrFn = ctypes.CFUNCTYPE(c_int32, c_void_p, c_int32, ctypes.c_int16, c_void_p, c_int32)
# What .NET calls back through a delegate or an event handler (TrelCallbackFn): context,
# argc, the arguments' address, the result's, the message buffer's and its size.
CallbackFn = ctypes.CFUNCTYPE(c_int32, c_void_p, c_int32, c_void_p, c_void_p, c_void_p, c_int32)

# The library's own answer for the top level, set per thread
# (TrelSetThreadTopLevelPanelAppDomain); None until a library that has one is loaded.
_set_native_domain: Optional[Callable[[int], int]] = None
# Whether any thread has had a domain other than 0: until then every thread's copy in
# the library is 0 as well, and a call to domain 0 need not look at the thread's.
domains_used = [False]


class _ThreadState(threading.local):
    """What the package keeps per thread.

    `domain` is the domain that calls made on this thread go to: each call of the package
    sets it first, and the library asks for it on the same thread, so threads calling
    into different domains at once never see each other's. The library keeps its own
    copy per thread (`native`), set only when the domain changes: a call then pays no
    callback into Python for it. `native` starts unknown, since a thread state made
    again for a callback on a thread of .NET's finds the library's copy as the last
    callback left it."""

    def __init__(self) -> None:
        self._domain = 0
        self.native: Optional[int] = None

    @property
    def domain(self) -> int:
        return self._domain

    @domain.setter
    def domain(self, value: int) -> None:
        self._domain = value
        if value:
            domains_used[0] = True
        if value != self.native and _set_native_domain is not None:
            _set_native_domain(value)
            self.native = value


_thread = _ThreadState()

# Messages delivered by BSTRToVelkStr, by the address of the handle variable they were
# delivered to: each thread passes its own variable, so each finds its own message.
_messages: Dict[int, str] = {}


# The process's memory as one buffer, so that records and texts are read in place with
# struct and codecs rather than copied out call by call (a few times faster over a
# whole catalogue). Addresses beyond it (none on x86-64 today) are read by copying.
MEMORY_LIMIT = (1 << 47) - 4096 if ctypes.sizeof(c_void_p) == 8 else 0
MEMORY = memoryview((ctypes.c_char * MEMORY_LIMIT).from_address(0)).cast("B").toreadonly() if MEMORY_LIMIT else None
_U32 = struct.Struct("<I").unpack_from
_utf16 = codecs.utf_16_le_decode


def bstr_text(address: Optional[int]) -> Optional[str]:
    """The text of a BSTR (UTF-16 with its length in bytes before it); None for null."""
    if not address:
        return None
    if address < MEMORY_LIMIT:
        return _utf16(MEMORY[address:address + _U32(MEMORY, address - 4)[0]], "replace")[0]
    size = ctypes.c_uint32.from_address(address - 4).value
    return ctypes.string_at(address, size).decode("utf-16-le", "replace")


def pointers(address: int, count: int) -> Tuple[int, ...]:
    """`count` pointers from the array at `address`."""
    if not count:
        return ()
    fmt = f"@{count}P"
    if address + count * 8 <= MEMORY_LIMIT:
        return struct.unpack_from(fmt, MEMORY, address)
    return struct.unpack(fmt, ctypes.string_at(address, struct.calcsize(fmt)))


def int32s(address: int, count: int) -> Tuple[int, ...]:
    """`count` 32-bit integers from the array at `address`."""
    if not count:
        return ()
    fmt = f"@{count}i"
    if address + count * 4 <= MEMORY_LIMIT:
        return struct.unpack_from(fmt, MEMORY, address)
    return struct.unpack(fmt, ctypes.string_at(address, count * 4))


def read(fmt: "struct.Struct", address: int) -> Tuple:
    """The record at `address` unpacked with `fmt` (native sizes and alignment)."""
    if address + fmt.size <= MEMORY_LIMIT:
        return fmt.unpack_from(MEMORY, address)
    return fmt.unpack(ctypes.string_at(address, fmt.size))


@TopLevelFn
def _top_level_panel_app_domain() -> int:
    try:
        return _thread.domain
    except AttributeError:  # a thread that has made no call of the package
        return 0


@BstrToVelkStrFn
def _bstr_to_velk_str(text: int, _zero: int, _forty_eight: int, err_str_out: int, _zero2: int) -> int:
    if not err_str_out:
        return -1
    try:
        _messages[err_str_out] = bstr_text(text) or ""
    except Exception:  # noqa: BLE001 - nothing may unwind into the library
        return -1
    return 0


def message_variable() -> int:
    """The address of this thread's host string handle variable (an errStrOut)."""
    try:
        return _thread.err_address
    except AttributeError:
        variable = ctypes.c_void_p(0)
        _thread.err_variable = variable
        _thread.err_address = ctypes.addressof(variable)
        return _thread.err_address


def take_message(address: int) -> str:
    """The message last delivered to `address`, removed; '' when none came."""
    return _messages.pop(address, "")


# ---- finding and loading the library --------------------------------------------------

_INSTALLED_PLACES = ("/usr/local/lib", "/usr/lib", "/usr/lib/x86_64-linux-gnu", "/opt/capstan/lib")


def _candidates(explicit: Optional[str]) -> List[str]:
    found: List[str] = []
    if explicit:
        return [explicit]
    env = os.environ.get("CAPSTAN_LIBRARY")
    if env:
        return [env]
    try:
        from . import _where  # written when the package was built beside a build tree
        found.extend(_where.LIBRARIES)
    except ImportError:
        pass
    found.extend(os.path.join(place, "libcapstan.so") for place in _INSTALLED_PLACES)
    name = ctypes.util.find_library("capstan")
    if name:
        found.append(name)
    return found


def resource_directory(library_path: str) -> str:
    """Where the agent (halyard.dll, .NET's in net10.0/) lies for a library:
    CAPSTAN_RESOURCE_DIR, else `capstan/` beside the library (an install), else the
    library's own directory (a build tree)."""
    env = os.environ.get("CAPSTAN_RESOURCE_DIR")
    if env:
        return env
    here = os.path.dirname(os.path.realpath(library_path))
    for directory in (os.path.join(here, "capstan"), here):
        # Mono's agent, or .NET's in net10.0/ (a build or an install with .NET only).
        if any(os.path.exists(os.path.join(directory, *agent)) for agent in (("halyard.dll",),
                                                                              ("net10.0", "halyard.dll"))):
            return directory
    return os.path.join(here, "capstan")


def _missing(path: str, name: str):
    def refuse(*_args):
        raise Error(-1, f"{path} has no {name}: it is too old for callbacks")
    return refuse


class Library:
    """The loaded library with its exports typed, started and with the host functions handed."""

    def __init__(self, path: str, resources: Optional[str]) -> None:
        self.path = path
        self.dll = ctypes.CDLL(path)
        self.resources = resources or resource_directory(path)
        d = self.dll
        P = ctypes.POINTER
        i32p = P(c_int32)
        proto = [
            ("TrelSetHostFunctions", [TopLevelFn, BstrToVelkStrFn]),
            ("InitCapstan", [c_char_p]),
            ("TrelGetStrongAssemblyName", [VelkAssemblyInfo, P(BSTR)]),
            ("TrelListClassesInAssembly", [P(VelkAssemblyInfo), c_void_p]),
            ("TrelFreeNamespaceArray", [c_void_p, c_int32]),
            ("TrelGetClassInfo", [VelkAssemblyInfo, c_char_p, P(VelkClassInfo)]),
            ("TrelFreeVelkClassInfo", [P(VelkClassInfo)]),
            ("TrelListMethodsInClass", [VelkAssemblyInfo, c_char_p, P(P(VelkMethList)), ctypes.c_uint8]),
            ("TrelFreeVelkMethList", [P(VelkMethList)]),
            ("TrelListPropsInClass", [VelkAssemblyInfo, c_char_p, P(P(VelkPropList))]),
            ("TrelFreeVelkPropList", [P(VelkPropList)]),
            ("TrelCreateAppDomain", [c_char_p, c_char_p, c_char_p, i32p, c_void_p]),
            ("TrelFreeAppDomain", [c_int32, c_void_p]),
            ("TrelCreateInstance", [c_char_p, c_char_p, c_int32, c_void_p, c_void_p, i32p, c_void_p]),
            ("TrelInvokeProperty", [c_int32, c_char_p, c_char_p, c_int32, c_char_p, c_void_p, c_char_p,
                                    c_int32, c_void_p]),
            ("TrelGetSetField", [c_int32, c_char_p, c_char_p, c_int32, c_char_p, c_void_p, c_int32,
                                 c_void_p]),
            ("TrelInvokeMethod", [c_int32, c_char_p, c_char_p, c_int32, c_char_p, c_int32, c_void_p,
                                  c_void_p, c_void_p, c_void_p]),
            ("TrelConvertToTrelType", [c_void_p, TDIter, c_char_p, i32p, c_void_p]),
            ("TrelConvertToVelkType", [i32p, c_void_p, TDIter, c_int32, c_int32, c_void_p]),
            ("TrelIsDownCastOK", [c_int32, c_char_p, c_char_p, i32p, c_void_p]),
            ("TrelGetMarshaledInstance", [c_int32, c_int32, i32p]),
            ("TrelCloseInstance", [c_int32, c_int32]),
            ("TrelFreeArray", [c_int32, c_void_p]),
            ("TrelCreateDelegate", [c_char_p, c_char_p, CallbackFn, c_void_p, i32p, c_void_p]),
            ("TrelAddEventHandler", [c_int32, c_char_p, c_char_p, c_int32, c_char_p, CallbackFn, c_void_p,
                                     i32p, c_void_p]),
            ("TrelRemoveEventHandler", [c_int32, c_int32, c_void_p]),
        ]
        # A library from before callbacks serves everything else; these then raise.
        optional = {"TrelCreateDelegate", "TrelAddEventHandler", "TrelRemoveEventHandler"}
        for name, argtypes in proto:
            try:
                fn = getattr(d, name)
            except AttributeError:
                if name == "TrelSetHostFunctions":
                    raise Error(-1, f"{path} cannot take host functions by pointer: it is too old "
                                    "for this package") from None
                if name in optional:
                    setattr(self, name, _missing(path, name))
                    continue
                raise
            fn.argtypes = argtypes
            fn.restype = c_int32
            setattr(self, name, fn)
        # TrelInvokeMethod once more, untyped, for the prepared calls: they pass every
        # argument as a ready ctypes object or an int, so nothing is converted per call.
        self.invoke_untyped = d["TrelInvokeMethod"]
        self.invoke_untyped.restype = c_int32
        # The same call with its arguments in one record (TrelMethodCall): one argument
        # for ctypes to pass instead of ten. None from a library without it.
        try:
            self.invoke_call: Any = d["TrelInvokeMethodCall"]
            self.invoke_call.restype = c_int32
        except AttributeError:
            self.invoke_call = None
        # The release of a BSTR by the run time that made it.
        self.free_bstr = d.TrelFreeBSTR
        self.free_bstr.argtypes = [c_void_p]
        self.free_bstr.restype = c_int32
        libc = ctypes.CDLL(None)
        self.free = libc.free
        self.free.argtypes = [c_void_p]
        self.free.restype = None

    def start(self) -> None:
        global _set_native_domain
        # Handed before anything else, so that no call can look for them by name. The
        # library's own per-thread top level where it has one, else a callback.
        top_level: Any = _top_level_panel_app_domain
        try:
            own = self.dll.TrelThreadTopLevelPanelAppDomain
            setter = self.dll.TrelSetThreadTopLevelPanelAppDomain
        except AttributeError:
            own = setter = None
        if own is not None and setter is not None:
            setter.argtypes = [c_int32]
            setter.restype = c_int32
            top_level = ctypes.cast(own, TopLevelFn)
            _set_native_domain = setter
            # This thread's copy is known from here on; other threads set theirs first.
            setter(_thread.domain)
            _thread.native = _thread.domain
        status = self.TrelSetHostFunctions(top_level, _bstr_to_velk_str)
        if status != 0:
            raise Error(status, "the library refused the host functions")
        # The property listing's attribute texts would otherwise go to our standard output.
        os.environ.setdefault("CAPSTAN_ATTRIBUTE_OUTPUT", "off")
        if self.InitCapstan(self.resources.encode()) != 1:
            raise Error(0, f"InitCapstan failed for the resource directory {self.resources}")


_library: Optional[Library] = None
_library_lock = threading.Lock()


def load(library: Optional[str] = None, resources: Optional[str] = None) -> Library:
    """Loads and starts the library once for the process; later calls return it.

    `library` names libcapstan.so; without it CAPSTAN_LIBRARY, then the build tree the
    package was installed from, then the installed places are tried. `resources` is the
    directory of halyard.dll (else CAPSTAN_RESOURCE_DIR, or found from the library).
    """
    global _library
    if _library is not None:
        if library and os.path.realpath(library) != os.path.realpath(_library.path):
            raise Error(-1, f"the library is already loaded from {_library.path}")
        return _library
    with _library_lock:
        if _library is None:
            tried = []
            for candidate in _candidates(library):
                if os.path.sep in candidate and not os.path.exists(candidate):
                    tried.append(candidate)
                    continue
                try:
                    lib = Library(candidate, resources)
                except OSError as e:
                    tried.append(f"{candidate} ({e})")
                    continue
                lib.start()
                _library = lib
                break
            else:
                raise Error(-1, "libcapstan.so was not found; tried: " + ", ".join(tried) +
                            ". Name it with capstan.load(path) or CAPSTAN_LIBRARY.")
    return _library


def lib() -> Library:
    """The started library, loaded on first need."""
    return _library if _library is not None else load()


# ---- handles given up by the collector --------------------------------------------------

# (domain, handle) pairs of proxies the collector took. They are closed at the next call
# of the package rather than in the finaliser, which may run inside a host function, in
# the middle of a call into the library. A delegate's comes with a third item: what to
# run once its handle is closed (the Python function let go).
pending_closes: Deque[Tuple[Any, ...]] = deque()


# The code of the package's host function (set where it is made), found on the stack of
# a thread that runs inside one: the frames of a call .NET makes into Python follow on
# from those of the call of the package that led there.
host_function_code: Any = None


def _inside_host_function() -> bool:
    frame = sys._getframe(1)
    while frame is not None:
        if frame.f_code is host_function_code:
            return True
        frame = frame.f_back
    return False


def close_pending() -> None:
    """Closes the handles of proxies the collector has taken."""
    if not pending_closes or _library is None:
        return
    close = _library.TrelCloseInstance
    inside = None
    deferred = []
    while True:
        try:
            item = pending_closes.popleft()
        except IndexError:
            break
        if len(item) > 2:
            # Inside a host function a delegate waits: closing it waits for its calls on
            # other threads, which may be waiting, inside theirs, for this one's.
            if inside is None:
                inside = _inside_host_function()
            if inside:
                deferred.append(item)
                continue
        _thread.domain = item[0]
        close(item[0], item[1])
        if len(item) > 2:
            item[2]()
    pending_closes.extend(deferred)
