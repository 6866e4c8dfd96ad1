#!/usr/bin/env bash
# make test-package: installs the Debian package that `make package` built into a fresh
# Debian root with apt, as on a new machine, and runs what it installed there: the CLI
# lists mscorlib, and the example host (built from the package's own headers, host kit,
# pkg-config files and example source) lists a class and calls through Halyard.
#
#   scripts/package/test.sh [BUILD]        BUILD defaults to build/ in the tree
#
# The root is a minbase debootstrap of the release, made once under BUILD/package-root
# and never changed afterwards: each run installs into a throw-away overlay of it, so
# every run starts from a machine that has never seen the package. Every mount is made
# in a private mount namespace and taken down on every exit.
#
# Without root it says so and does nothing.
#
# Environment:
#   CAPSTAN_PACKAGE_MIRROR  a Debian mirror URI to use instead of this machine's apt sources
set -euo pipefail

say() { echo "test-package: $*" >&2; }
die() { say "$*"; exit 1; }

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src=$(cd "$here/../.." && pwd)
# shellcheck source=../lib/root.sh
. "$src/scripts/lib/root.sh"
build=$(cd "${1:-$src/build}" && pwd)
release=bookworm

if [ "$(id -u)" -ne 0 ]; then
  say "skipped: installing into a Debian root needs root (debootstrap, mount and chroot)"
  exit 0
fi

# The newest package that `make package` left, for this machine's architecture.
arch=$(dpkg --print-architecture)
deb=$(ls -t "$build"/capstan_*_"$arch".deb 2>/dev/null | head -1 || true)
[ -n "$deb" ] || die "no capstan_*_$arch.deb in $build: run make package first"

# ---- outside the namespace: the host's tools, then re-enter privately ------------------
if [ "${2:-}" != --in-namespace ]; then
  need_root_tools
  exec unshare --mount --propagation private -- bash "${BASH_SOURCE[0]}" "$build" --in-namespace
fi

# ---- inside a private mount namespace ----------------------------------------------------
timings=()

top=$build/package-root
base=$top/base        # the pristine root
root=$top/run         # where a run sees it
scratch=$top/scratch  # the run's changes (overlay upper and work directories)
mkdir -p "$top"

hold_lock "$top/lock" "$top"

cleanup() {
  unmount_all
  rm -rf --one-file-system "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# This machine's Debian mirrors for the release, "URI SUITE" a line; read only when needed.
sources=
find_sources() {
  [ -n "$sources" ] && return 0
  sources=$(release_sources "${CAPSTAN_PACKAGE_MIRROR:-}")
  [ -n "$(release_mirror "$sources")" ] ||
    die "no Debian mirror for $release in /etc/apt (sources.list, sources.list.d); set CAPSTAN_PACKAGE_MIRROR"
}

# ---- the pristine root ---------------------------------------------------------------------
# The stamp is written last, so a root that debootstrap did not finish is made anew.
kind="$arch $release minbase"
start=$(now)
if [ "$(cat "$top/base.stamp" 2>/dev/null)" = "$kind" ]; then
  timings+=("root reused")
else
  find_sources
  rm -f "$top/base.stamp"
  rm -rf --one-file-system "$base"
  say "making a $release root in $base"
  debootstrap --arch="$arch" --variant=minbase "$release" "$base" \
    "$(release_mirror "$sources")"
  echo "$kind" >"$top/base.stamp"
  timings+=("root made $(since "$start") s")
fi

# ---- this run's copy -----------------------------------------------------------------------
rm -rf --one-file-system "$scratch"
mkdir -p "$scratch/upper" "$scratch/work" "$root"
if mount -t overlay overlay \
     -o "lowerdir=$base,upperdir=$scratch/upper,workdir=$scratch/work" "$root" 2>/dev/null; then
  mounted+=("$root")
else
  # No overlay file system here: a full copy instead.
  mkdir -p "$scratch/copy"
  cp -a "$base/." "$scratch/copy/"
  mount --bind "$scratch/copy" "$root"
  mounted+=("$root")
fi
mount_kernel_file_systems

# ---- the package, installed with apt ---------------------------------------------------------
find_sources
point_apt_at "$sources"
cp "$deb" "$root/tmp/"
start=$(now)
in_root apt-get update -q >/dev/null
# Without recommended packages: what the package depends on must be enough.
in_root apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")"
timings+=("installed $(since "$start") s")

# ---- what it installed, run there ----------------------------------------------------------
failures=0
fail() {
  failures=$((failures + 1))
  say "FAIL $1"
  [ $# -gt 1 ] && printf '%s\n' "$2" | sed 's/^/    /' >&2
  return 0
}

out=$(in_root capstan strong-name mscorlib 2>&1) || fail "capstan strong-name mscorlib" "$out"
[ "$out" = "mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089" ] ||
  fail "capstan strong-name mscorlib printed something else" "$out"

out=$(in_root capstan namespaces mscorlib 2>&1) || fail "capstan namespaces mscorlib" "$out"
grep -qx 'System.Collections.Generic' <<<"$out" && grep -qE '^    String( |$)' <<<"$out" ||
  fail "capstan namespaces mscorlib lacks System.Collections.Generic or String" "$(head -20 <<<"$out")"

# The documentation, installed: the README and every page of the tree's docs/.
for page in README.md "$src"/docs/*.md; do
  page=${page#"$src"/}
  [ -f "$root/usr/share/doc/capstan/$page" ] || fail "the package did not install /usr/share/doc/capstan/$page"
done

# Where the package put things, from its own pkg-config file (its prefix is /usr).
unpacked=$scratch/unpacked
dpkg-deb -x "$deb" "$unpacked"
pc=$(find "$unpacked/usr" -name capstan.pc -path '*/pkgconfig/*' | head -1)
[ -n "$pc" ] || die "the package holds no capstan.pc"
variable() { PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --variable="$1" capstan; }
libdir=$(variable libdir)
resourcedir=$(variable resourcedir)

out=$(in_root capstan paths 2>&1) || fail "capstan paths" "$out"
grep -qxF "library    $libdir/libcapstan.so" <<<"$out" || fail "capstan paths: not the installed library" "$out"
if [ -f "$unpacked$resourcedir/halyard.dll" ]; then
  grep -qxF "resources  $resourcedir" <<<"$out" || fail "capstan paths: not the installed resources" "$out"
else
  fail "the package holds no $resourcedir/halyard.dll"
fi

# The example host from the package's own files, built here (the root has no compiler)
# against the unpacked package with its host kit, for the root's /usr.
kit=$(PKG_CONFIG_PATH=$(dirname "$pc") PKG_CONFIG_SYSROOT_DIR=$unpacked pkg-config --cflags --libs capstan-host 2>&1) ||
  fail "pkg-config capstan-host in the package" "$kit"
if out=$(cc -std=c11 -O2 -Wall -Wextra -DCAPSTAN_RESOURCE_DIR="\"$resourcedir\"" -o "$root/tmp/host" \
       "$unpacked/usr/share/doc/capstan/examples/host.c" $kit 2>&1); then
  out=$(in_root sh -c "cd /tmp && exec /tmp/host" 2>&1) || fail "the example host" "$out"
  grep -qE '^mscorlib: [0-9]+ namespaces$' <<<"$out" &&
    grep -qxF '  static System.Int32 Max(System.Int32 val1, System.Int32 val2)' <<<"$out" ||
    fail "the example host's listing" "$(head -20 <<<"$out")"
  grep -qxF 'System.Math.Max(3, 4) = 4' <<<"$out" &&
    grep -qE '^System\.Math\.Maximum\(3, 4\): status 5, ".+"$' <<<"$out" ||
    fail "the example host's calls through Halyard" "$(tail -5 <<<"$out")"
else
  fail "building the example host against the package" "$out"
fi

say "$(IFS=,; echo "${timings[*]}" | sed 's/,/, /g')"
[ $failures -eq 0 ] || die "$failures checks failed"
say "$(basename "$deb") installs with apt on a fresh $release root, and works there"
