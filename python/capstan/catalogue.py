"""The assembly catalogue: namespaces, types and their members as plain Python values.

Every listing is copied out of the library's records and the records freed before the
call returns; nothing here holds native memory.
"""

from __future__ import annotations

import ctypes
import os
import struct
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Tuple

from . import _native
from ._native import (VelkAssemblyInfo, VelkClassInfo, VelkMethList, VelkPropList, bstr_text, int32s, pointers,
                      read)
from .errors import catalogue_error

__all__ = ["Assembly", "Type", "TypeEntry", "TypeInfo", "EnumInfo", "BaseClass", "Parameter",
           "Method", "Property", "Field"]


@dataclass(frozen=True, slots=True)
class TypeEntry:
    """A type in a namespace listing: its simple name, and whether it has a public
    instance constructor."""
    name: str
    constructible: bool


@dataclass(frozen=True, slots=True)
class EnumInfo:
    """An enumeration: its underlying type and its members, (name, value) in order."""
    underlying_type: Optional[str]
    members: Tuple[Tuple[Optional[str], int], ...]


@dataclass(frozen=True, slots=True)
class TypeInfo:
    """The description of a parameter's, return value's or property's type."""
    full_name: Optional[str]
    assembly: Optional[str]
    qualified_name: Optional[str]
    element_full_name: Optional[str]
    element_assembly: Optional[str]
    flags: int
    array_rank: int
    enum: Optional[EnumInfo]

    @property
    def is_enum(self) -> bool:
        return bool(self.flags & 1)

    @property
    def is_interface(self) -> bool:
        return bool(self.flags & 4)


@dataclass(frozen=True, slots=True)
class BaseClass:
    """One base class, nearest first."""
    name: Optional[str]
    full_name: Optional[str]
    assembly: Optional[str]


@dataclass(frozen=True, slots=True)
class Parameter:
    """A parameter; entry 0 of a method's ``signature`` is its return value."""
    name: Optional[str]
    type: TypeInfo
    flags: int

    @property
    def is_out(self) -> bool:
        return bool(self.flags & 2)

    @property
    def is_optional(self) -> bool:
        return bool(self.flags & 16)


@dataclass(frozen=True, slots=True)
class Method:
    """A method or constructor. ``parameters`` leaves out the return value, which is
    ``returns``; ``declared_by`` names the declaring type of an inherited member."""
    name: Optional[str]
    flags: int
    returns: Optional[Parameter]
    parameters: Tuple[Parameter, ...]
    optional_count: int
    declared_by: Optional[str]

    @property
    def is_static(self) -> bool:
        return bool(self.flags & 8)


class _Access:
    """What a property's or a field's flags say: readable (1), writable (2), static (8)."""
    __slots__ = ()
    flags: int

    @property
    def readable(self) -> bool:
        return bool(self.flags & 1)

    @property
    def writable(self) -> bool:
        return bool(self.flags & 2)

    @property
    def is_static(self) -> bool:
        return bool(self.flags & 8)


@dataclass(frozen=True, slots=True)
class Property(_Access):
    """A property: its type, whether it can be read and written, static or not."""
    name: Optional[str]
    type: TypeInfo
    flags: int
    declared_by: Optional[str]


@dataclass(frozen=True, slots=True)
class Field(_Access):
    """A field, with the same facts as a property."""
    name: Optional[str]
    type: TypeInfo
    flags: int
    declared_by: Optional[str]


# The records' layouts, in native sizes and alignment (so also the 32-bit one).
_LIST = struct.Struct("@iP")               # VelkMethList, VelkPropList, VelkBaseClassList
_NAMESPACE = struct.Struct("@PiPP")        # name, numClasses, flags, names
_ENUM = struct.Struct("@PiPP")             # underlying type, numNames, names, values
_BASE = struct.Struct("@PPP")              # name, full name, assembly
_METHOD = struct.Struct("@iiiPPPP")        # flags, numParams, numOptParams, reserved, name, decl, params
_PARAM = struct.Struct("@iPPPPPiiPP")      # flags, the type's five texts, flags, rank, enum, name
_PROP = struct.Struct("@iPPPPPPiiPP")      # flags, name, the type's five texts, flags, rank, enum, decl

def _maker(cls: Any) -> Any:
    """A constructor of the frozen class that fills its slots directly: a walk of a
    large assembly makes a hundred thousand records, and the dataclass's own __init__
    (one object.__setattr__ a field) is two to three times slower."""
    setters = [getattr(cls, f).__set__ for f in cls.__slots__]
    new = object.__new__
    if len(setters) == 3:
        s0, s1, s2 = setters

        def make3(a: Any, b: Any, c: Any) -> Any:
            o = new(cls)
            s0(o, a), s1(o, b), s2(o, c)
            return o
        return make3
    if len(setters) == 4:
        s0, s1, s2, s3 = setters

        def make4(a: Any, b: Any, c: Any, d: Any) -> Any:
            o = new(cls)
            s0(o, a), s1(o, b), s2(o, c), s3(o, d)
            return o
        return make4
    if len(setters) == 6:
        s0, s1, s2, s3, s4, s5 = setters

        def make6(a: Any, b: Any, c: Any, d: Any, e: Any, f: Any) -> Any:
            o = new(cls)
            s0(o, a), s1(o, b), s2(o, c), s3(o, d), s4(o, e), s5(o, f)
            return o
        return make6

    def make(*values: Any) -> Any:
        o = new(cls)
        for setter, value in zip(setters, values):
            setter(o, value)
        return o
    return make


_new_parameter = _maker(Parameter)
_new_method = _maker(Method)
_new_property = _maker(Property)
_new_field = _maker(Field)
_new_entry = _maker(TypeEntry)


_MEMORY, _LIMIT, _U32, _utf16 = _native.MEMORY, _native.MEMORY_LIMIT, _native._U32, _native._utf16

# Descriptors repeat endlessly (System.Int32, ...): one object each.
_TYPES: Dict[Tuple[Any, ...], TypeInfo] = {}


def _enum(address: int) -> EnumInfo:
    underlying, n, names, values = read(_ENUM, address)
    return EnumInfo(bstr_text(underlying),
                    tuple(zip([bstr_text(a) for a in pointers(names, n)], int32s(values, n))))


def _type_info(a: int, b: int, c: int, d: int, e: int, flags: int, rank: int, enum: int) -> TypeInfo:
    if 0 < a < _LIMIT and 0 < b < _LIMIT:
        # A type's full name and assembly settle the rest of its descriptor, so one met
        # before is found by those two texts (decoded in place) without reading the rest.
        mem = _MEMORY
        key = (_utf16(mem[a:a + _U32(mem, a - 4)[0]], "replace")[0],
               _utf16(mem[b:b + _U32(mem, b - 4)[0]], "replace")[0], flags, rank)
        t = _TYPES.get(key)
        if t is None:
            if len(_TYPES) > 100_000:
                _TYPES.clear()
            t = _TYPES[key] = TypeInfo(key[0], key[1], bstr_text(c), bstr_text(d), bstr_text(e), flags, rank,
                                       _enum(enum) if enum else None)
        return t
    return TypeInfo(bstr_text(a), bstr_text(b), bstr_text(c), bstr_text(d), bstr_text(e), flags, rank,
                    _enum(enum) if enum else None)


class Assembly:
    """An assembly named by its name (simple, partial or full display name, or file
    name), or by ``path``.

    >>> capstan.Assembly("mscorlib").strong_name
    'mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089'
    """

    def __init__(self, name: Optional[str] = None, *, path: Optional[str] = None) -> None:
        if name is None and path is None:
            raise ValueError("an assembly needs a name or a path")
        if name is None:
            name = os.path.splitext(os.path.basename(path))[0]
        self.name = name
        self.path = path
        self._name = name.encode()
        self._path = path.encode() if path is not None else None

    def __repr__(self) -> str:
        return f"capstan.Assembly({self.name!r}" + (f", path={self.path!r})" if self.path else ")")

    def _info(self) -> VelkAssemblyInfo:
        return VelkAssemblyInfo(self._name, self._path, 0, None)

    @property
    def strong_name(self) -> str:
        """The assembly's full display name."""
        lib = _native.lib()
        bstr = _native.BSTR()
        status = lib.TrelGetStrongAssemblyName(self._info(), ctypes.byref(bstr))
        if status != 0:
            raise catalogue_error(status, f"assembly {self.name!r} could not be loaded")
        try:
            return bstr_text(bstr.value) or ""
        finally:
            lib.free_bstr(bstr)

    @property
    def namespaces(self) -> Dict[str, List[TypeEntry]]:
        """Namespace name ("NULL" for types without one) to its types, both in the
        listing's order."""
        lib = _native.lib()
        info = self._info()
        status = lib.TrelListClassesInAssembly(ctypes.byref(info), None)
        if status != 0:
            raise catalogue_error(status, f"the namespaces of {self.name!r} could not be listed")
        out: Dict[str, List[TypeEntry]] = {}
        try:
            for ns in pointers(info.ppNameSpaceArray or 0, info.numNameSpaces):
                name, count, flags, names = read(_NAMESPACE, ns)
                out[bstr_text(name) or ""] = [_new_entry(bstr_text(t) or "", f == 1)
                                              for t, f in zip(pointers(names, count), int32s(flags, count))]
        finally:
            lib.TrelFreeNamespaceArray(info.ppNameSpaceArray, info.numNameSpaces)
        return out

    def type(self, name: str) -> "Type":
        """A class of the assembly by full name, or by simple name."""
        return Type(self, name)


class Type:
    """A type of an assembly; each attribute asks the library once, when first read."""

    def __init__(self, assembly: Assembly, name: str) -> None:
        self.assembly = assembly
        self.name = name
        self._cname = name.encode()
        self._class: Optional[Tuple[bool, Tuple[BaseClass, ...]]] = None
        self._cache: Dict[str, object] = {}

    def __repr__(self) -> str:
        return f"capstan.Type({self.assembly.name!r}, {self.name!r})"

    def _class_info(self) -> Tuple[bool, Tuple[BaseClass, ...]]:
        if self._class is None:
            lib = _native.lib()
            ci = VelkClassInfo()
            status = lib.TrelGetClassInfo(self.assembly._info(), self._cname, ctypes.byref(ci))
            if status != 0:
                raise catalogue_error(status, f"class information for {self.name!r} failed")
            try:
                bases: Tuple[BaseClass, ...] = ()
                listing = ctypes.cast(ci.pBaseClassList, ctypes.c_void_p).value
                if listing:
                    count, array = read(_LIST, listing)
                    bases = tuple(BaseClass(*[bstr_text(x) for x in read(_BASE, b)]) for b in pointers(array, count))
                self._class = (bool(ci.flags & 2), bases)
            finally:
                lib.TrelFreeVelkClassInfo(ctypes.byref(ci))
        return self._class

    @property
    def is_interface(self) -> bool:
        """Whether the type is an interface."""
        return self._class_info()[0]

    @property
    def bases(self) -> Tuple[BaseClass, ...]:
        """The base classes, nearest first, System.Object last; empty for none (or no
        such class)."""
        return self._class_info()[1]

    def _methods(self, methods: bool) -> Tuple[Method, ...]:
        key = "methods" if methods else "constructors"
        if key in self._cache:
            return self._cache[key]  # type: ignore[return-value]
        lib = _native.lib()
        listing = ctypes.POINTER(VelkMethList)()
        status = lib.TrelListMethodsInClass(self.assembly._info(), self._cname, ctypes.byref(listing),
                                            1 if methods else 0)
        if status != 0:
            raise catalogue_error(status, f"no class {self.name!r} in {self.assembly.name!r}")
        try:
            out = []
            text, info, make = bstr_text, _type_info, _new_parameter
            count, array = read(_LIST, ctypes.cast(listing, ctypes.c_void_p).value)
            for m in pointers(array, count):
                flags, n, optional, _reserved, name, declared, params = read(_METHOD, m)
                entries = []
                for p in pointers(params, n):
                    pf, a, b, c, d, e, tf, rank, enum, pname = read(_PARAM, p)
                    entries.append(make(text(pname), info(a, b, c, d, e, tf, rank, enum), pf))
                out.append(_new_method(text(name), flags, entries[0] if entries else None, tuple(entries[1:]), optional,
                                  text(declared) if declared else None))
        finally:
            lib.TrelFreeVelkMethList(listing)
        result = tuple(out)
        self._cache[key] = result
        return result

    @property
    def constructors(self) -> Tuple[Method, ...]:
        """The public constructors."""
        return self._methods(False)

    @property
    def methods(self) -> Tuple[Method, ...]:
        """The public methods, inherited ones included."""
        return self._methods(True)

    def _members(self) -> Tuple[Tuple[Property, ...], Tuple[Field, ...]]:
        if "members" in self._cache:
            return self._cache["members"]  # type: ignore[return-value]
        lib = _native.lib()
        listing = ctypes.POINTER(VelkPropList)()
        status = lib.TrelListPropsInClass(self.assembly._info(), self._cname, ctypes.byref(listing))
        try:
            if status != 0:
                raise catalogue_error(status, f"the properties of {self.name!r} could not be listed")
            props: List[Property] = []
            fields: List[Field] = []
            text, info = bstr_text, _type_info
            count, array = read(_LIST, ctypes.cast(listing, ctypes.c_void_p).value)
            for p in pointers(array, count):
                flags, name, a, b, c, d, e, tf, rank, enum, declared = read(_PROP, p)
                kind = _new_field if flags & 4 else _new_property
                (fields if flags & 4 else props).append(
                    kind(text(name), info(a, b, c, d, e, tf, rank, enum), flags, text(declared) if declared else None))
        finally:
            if listing:
                lib.TrelFreeVelkPropList(listing)
        result = (tuple(props), tuple(fields))
        self._cache["members"] = result
        return result

    @property
    def properties(self) -> Tuple[Property, ...]:
        """The public properties."""
        return self._members()[0]

    @property
    def fields(self) -> Tuple[Field, ...]:
        """The public fields."""
        return self._members()[1]
