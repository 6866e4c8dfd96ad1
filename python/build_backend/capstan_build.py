"""The package's build back end: a wheel (or a source archive) of the pure-Python package
`capstan`, made with the standard library alone.

When the package is built inside a clone whose build tree holds the library
(../build/lib/libcapstan.so, or CAPSTAN_BUILD_DIR/lib), the wheel records where, so that
the installed package finds that library without being told.
"""

from __future__ import annotations

import base64
import hashlib
import io
import os
import tarfile
import zipfile

NAME = "capstan"
VERSION = "0.1.0"
HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DIST_INFO = f"{NAME}-{VERSION}.dist-info"
TAG = "py3-none-any"


def _metadata() -> str:
    with open(os.path.join(HERE, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    return (f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {VERSION}\n"
            "Summary: Python bindings of Capstan: .NET's assembly catalogue and objects through libcapstan.so\n"
            "Requires-Python: >=3.10\nDescription-Content-Type: text/markdown\n\n" + readme)


def _where() -> str:
    """The module that names the build tree's library, or says there is none."""
    found = []
    build = os.environ.get("CAPSTAN_BUILD_DIR") or os.path.join(os.path.dirname(HERE), "build")
    library = os.path.join(os.path.abspath(build), "lib", "libcapstan.so")
    if os.path.exists(library):
        found.append(library)
    return ('"""Where the package was built from: libraries tried before the installed places."""\n'
            f"LIBRARIES = {found!r}\n")


def _package_files():
    root = os.path.join(HERE, NAME)
    for directory, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d != "__pycache__"]
        for name in sorted(files):
            if name.endswith((".py", ".typed")) and name != "_where.py":
                path = os.path.join(directory, name)
                yield os.path.relpath(path, HERE).replace(os.sep, "/"), path


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _write_wheel(directory: str, files) -> str:
    wheel_name = f"{NAME}-{VERSION}-{TAG}.whl"
    records = []
    with zipfile.ZipFile(os.path.join(directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files:
            z.writestr(name, data)
            records.append(_record_line(name, data))
        meta = {
            f"{DIST_INFO}/METADATA": _metadata().encode(),
            f"{DIST_INFO}/WHEEL": (f"Wheel-Version: 1.0\nGenerator: capstan_build\nRoot-Is-Purelib: true\n"
                                   f"Tag: {TAG}\n").encode(),
            f"{DIST_INFO}/top_level.txt": f"{NAME}\n".encode(),
        }
        for name, data in meta.items():
            z.writestr(name, data)
            records.append(_record_line(name, data))
        records.append(f"{DIST_INFO}/RECORD,,")
        z.writestr(f"{DIST_INFO}/RECORD", "\n".join(records) + "\n")
    return wheel_name


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    files = []
    for name, path in _package_files():
        with open(path, "rb") as f:
            files.append((name, f.read()))
    files.append((f"{NAME}/_where.py", _where().encode()))
    return _write_wheel(wheel_directory, files)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # The source directory on the path, and the build tree named as for a wheel.
    files = [(f"_{NAME}_editable.pth", (HERE + "\n").encode())]
    with open(os.path.join(HERE, NAME, "_where.py"), "w", encoding="utf-8") as f:
        f.write(_where())
    return _write_wheel(wheel_directory, files)


def build_sdist(sdist_directory, config_settings=None):
    base = f"{NAME}-{VERSION}"
    name = f"{base}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as tar:
        for rel in ("pyproject.toml", "README.md", "build_backend/capstan_build.py"):
            tar.add(os.path.join(HERE, rel), f"{base}/{rel}")
        for rel, path in _package_files():
            tar.add(path, f"{base}/{rel}")
        info = _metadata().encode()
        member = tarfile.TarInfo(f"{base}/PKG-INFO")
        member.size = len(info)
        tar.addfile(member, io.BytesIO(info))
    return name
