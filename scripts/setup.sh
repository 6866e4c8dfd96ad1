#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing the project needs and is
# missing. Does nothing when everything is present.
set -euo pipefail

# gdb: the run time's crash report asks it for the native stack of every thread.
# python3-pytest: the Python package's suite.
# libboogie-cil: assemblies that lean on each other, which the suite copies apart (vetting).
packages=(mono-devel libmono-2.0-dev cmake g++ make pkg-config googletest libgtest-dev gdb gcc-multilib g++-multilib python3 python3-pytest libboogie-cil)
[ -n "${CAPSTAN_EXTRA_PACKAGES:-}" ] && read -r -a extra <<<"$CAPSTAN_EXTRA_PACKAGES" && packages+=("${extra[@]}")
# --print-packages: name them, one a line, and install nothing (the i386 root takes them).
[ "${1:-}" = --print-packages ] && printf '%s\n' "${packages[@]}" && exit 0

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "setup: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}" >&2
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
