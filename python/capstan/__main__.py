"""``python -m capstan``: a small command line over the catalogue and static calls."""

from __future__ import annotations

import argparse
import sys
from typing import List, Optional

import capstan


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m capstan", description=__doc__)
    parser.add_argument("--library", help="the libcapstan.so to use")
    sub = parser.add_subparsers(dest="command", required=True)
    ns = sub.add_parser("namespaces", help="an assembly's namespaces and their types")
    ns.add_argument("assembly")
    ns.add_argument("--path", help="the assembly's file")
    sn = sub.add_parser("strong-name", help="an assembly's full display name")
    sn.add_argument("assembly")
    sn.add_argument("--path")
    args = parser.parse_args(argv)
    try:
        if args.library:
            capstan.load(args.library)
        assembly = capstan.Assembly(args.assembly, path=args.path)
        if args.command == "strong-name":
            print(assembly.strong_name)
            return 0
        for name, types in assembly.namespaces.items():
            print(name)
            width = max((len(t.name) for t in types), default=0)
            for t in types:
                print(f"    {t.name:<{width}}  constructible" if t.constructible else f"    {t.name}")
        return 0
    except capstan.Error as e:
        print(f"capstan: {e.message} (status {e.status})", file=sys.stderr)
        return 1
    except BrokenPipeError:  # the reader stopped early (| head)
        sys.stderr.close()
        return 0


if __name__ == "__main__":
    sys.exit(main())
