"""Capstan for Python: .NET's assembly catalogue and objects, over the library's C
interface with ctypes.

>>> import capstan
>>> capstan.static("mscorlib", "System.Math").Max(3, 4)
4
>>> sb = capstan.new("mscorlib", "System.Text.StringBuilder")
>>> sb.Append("x"); sb.Length
...
1
>>> cmp = capstan.delegate("System.Comparison`1[System.Int32]", lambda a, b: b - a)

The library (libcapstan.so) is found on first use: the path given to
:func:`load`, else ``CAPSTAN_LIBRARY``, else the build tree the package was installed
from, else the installed places. The package hands the library its own host functions,
so any Python program is a host.
"""

from ._native import load
from .bridge import Domain, Int32, Int64, Method, Proxy, Static, box, new, static
from .callbacks import Delegate, Subscription, delegate
from .catalogue import (Assembly, BaseClass, EnumInfo, Field, Method as MethodInfo, Parameter, Property,
                        Type, TypeEntry, TypeInfo)
from .errors import (AccessDenied, ArgumentsDoNotFit, AssemblyNotLoaded, BadArgument, BridgeFailure,
                     CatalogueError, ConversionFailed, DomainUnloaded, DotNetException, Error,
                     InvalidHandle, NoSuchMember, NotMarshalable, OutOfMemory, TypeNotFound,
                     UnexpectedFailure, UnknownDomain)

__version__ = "0.1.0"


def collect() -> None:
    """Closes now the handles of proxies the collector has taken (otherwise closed at
    the next call of the package), and of one this thread's last callback returned."""
    from ._native import close_pending
    from .callbacks import release_held
    release_held()  # a proxy this thread's last callback returned, read by now
    close_pending()


__all__ = [
    "load", "collect", "Assembly", "Type", "TypeEntry", "TypeInfo", "EnumInfo", "BaseClass", "Parameter",
    "MethodInfo", "Property", "Field", "new", "static", "box", "Proxy", "Static", "Method", "Domain",
    "Int32", "Int64", "delegate", "Delegate", "Subscription", "Error", "BridgeFailure", "UnexpectedFailure", "BadArgument", "AssemblyNotLoaded",
    "TypeNotFound", "NoSuchMember", "ArgumentsDoNotFit", "ConversionFailed", "InvalidHandle",
    "DotNetException", "AccessDenied", "UnknownDomain", "NotMarshalable", "DomainUnloaded", "OutOfMemory",
    "CatalogueError",
]
