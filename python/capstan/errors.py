"""The package's exceptions: one class, :class:`Error`, and a subclass for each code."""

from __future__ import annotations

from typing import Dict, Type


class Error(Exception):
    """A call into the library failed.

    ``status`` is the status the library returned (the domain agent's error code for
    object calls, the catalogue's code for catalogue calls, -1 for the library's own
    failures) and ``message`` the text it delivered.
    """

    status: int
    message: str

    def __init__(self, status: int, message: str) -> None:
        super().__init__(status, message)
        self.status = status
        self.message = message

    def __str__(self) -> str:
        return f"{self.message} (status {self.status})"


class BridgeFailure(Error):
    """The library's own failure (-1): no agent could be made, or its error not read."""


class UnexpectedFailure(Error):
    """Code 1: an exception the agent has no code for."""


class BadArgument(Error):
    """Code 2: an argument the agent refused (missing, malformed, of the wrong class)."""


class AssemblyNotLoaded(Error):
    """Code 3 (the catalogue's 3 too): the assembly could not be loaded."""


class TypeNotFound(Error):
    """Code 4 (the catalogue's 5 and 6): no such type."""


class NoSuchMember(Error, AttributeError):
    """Code 5: no public member of that name. Also an :class:`AttributeError`."""

    def __init__(self, status: int, message: str) -> None:
        Error.__init__(self, status, message)


class ArgumentsDoNotFit(Error):
    """Code 6: no overload takes these arguments, or several take them equally."""


class ConversionFailed(Error):
    """Code 7: a value does not convert to the type asked for, or is out of its range."""


class InvalidHandle(Error):
    """Code 8: the object's handle is not live (closed, or never issued)."""


class DotNetException(Error):
    """Code 9: the .NET code called threw; ``message`` is the exception's message."""


class AccessDenied(Error):
    """Code 10: a read-only member written, or a member without a public getter read."""


class UnknownDomain(Error):
    """Code 11: no agent is entered for that domain id."""


class NotMarshalable(Error):
    """Code 12: the object can leave its domain neither as a proxy nor as a copy."""


class DomainUnloaded(Error):
    """Code 13: the object's domain has gone."""


class OutOfMemory(Error):
    """Code 14: memory ran out."""


class CatalogueError(Error):
    """A catalogue call failed for a reason with no class of its own."""


BRIDGE_ERRORS: Dict[int, Type[Error]] = {
    -1: BridgeFailure,
    1: UnexpectedFailure,
    2: BadArgument,
    3: AssemblyNotLoaded,
    4: TypeNotFound,
    5: NoSuchMember,
    6: ArgumentsDoNotFit,
    7: ConversionFailed,
    8: InvalidHandle,
    9: DotNetException,
    10: AccessDenied,
    11: UnknownDomain,
    12: NotMarshalable,
    13: DomainUnloaded,
    14: OutOfMemory,
}

CATALOGUE_ERRORS: Dict[int, Type[Error]] = {
    2: OutOfMemory,
    3: AssemblyNotLoaded,
    5: TypeNotFound,
    6: TypeNotFound,
}


def bridge_error(status: int, message: str) -> Error:
    """The exception for an object call's status and message."""
    return BRIDGE_ERRORS.get(status, Error)(status, message)


def catalogue_error(status: int, message: str) -> Error:
    """The exception for a catalogue call's status."""
    return CATALOGUE_ERRORS.get(status, CatalogueError)(status, message)
