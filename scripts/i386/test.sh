#!/usr/bin/env bash
# make test-i386: builds the library, Halyard, the CLI and the tests for i386 and runs the
# whole test suite as 32-bit processes.
#
# Debian's i386 Mono cannot be installed beside the amd64 one, so the suite runs in an
# i386 Debian root of its own: made once with debootstrap (minbase), given the packages
# that scripts/setup.sh names (less the multilib pair, which a native i386 compiler does
# not need), and reused while it is complete. The source tree is bind-mounted read-only
# at /src, and the build goes to /build-i386 inside the root, so nothing in the tree
# changes. Every mount is made in a private mount namespace, so none can outlive the run,
# and a trap takes them down on every exit, failures included.
#
# Environment:
#   CAPSTAN_I386_ROOT    where the root lives (default: build/i386-root in the tree)
#   CAPSTAN_I386_MIRROR  a Debian mirror URI to use instead of this machine's apt sources
#   JOBS                 parallel build and test jobs (default: nproc)
set -euo pipefail

say() { echo "test-i386: $*" >&2; }
die() { say "$*"; exit 1; }

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src=$(cd "$here/../.." && pwd)
# shellcheck source=../lib/root.sh
. "$src/scripts/lib/root.sh"
release=bookworm
root=${CAPSTAN_I386_ROOT:-$src/build/i386-root}
jobs=${JOBS:-$(nproc)}

[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, mount and chroot); run it as root"

mkdir -p "$(dirname "$root")"
root="$(cd "$(dirname "$root")" && pwd)/$(basename "$root")"
case "$root" in
  "$src" | / | "$src"/src | "$src"/src/*) die "refusing root directory $root" ;;
esac

# ---- outside the namespace: the host's tools, then re-enter privately ------------------
if [ "${1:-}" != --in-namespace ]; then
  need_root_tools
  exec unshare --mount --propagation private -- bash "${BASH_SOURCE[0]}" --in-namespace
fi

# ---- inside a private mount namespace ----------------------------------------------------
timings=()
hold_lock "$root.lock" "$root"

# Mount points at or under the root, deepest first.
mounts_under_root() {
  awk -v r="$root" '$5 == r || index($5, r "/") == 1 { print $5 }' /proc/self/mountinfo |
    sort -r
}

remove_root() {
  [ -e "$root" ] || return 0
  local m
  for m in $(mounts_under_root); do umount "$m" 2>/dev/null || umount -l "$m" || true; done
  [ -z "$(mounts_under_root)" ] || die "something is still mounted under $root; not removing it"
  rm -rf --one-file-system "$root"
}

trap unmount_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mount_root() {
  mkdir -p "$root/src"
  # Read-only, so that no step in the root, and no removal of the root, can touch the tree.
  mount --bind "$src" "$root/src"
  mounted+=("$root/src")
  mount -o remount,bind,ro "$root/src"
  mount_kernel_file_systems
  local node
  for node in null zero full random urandom tty; do
    [ -c "$root/dev/$node" ] || die "the root has no /dev/$node"
  done
}

# The root's package sources, "URI SUITE" a line: this machine's own Debian mirrors for
# the release. Sets sources and mirror (the release's own); read only when fetching.
sources=
mirror=
find_sources() {
  [ -n "$mirror" ] && return 0
  sources=$(release_sources "${CAPSTAN_I386_MIRROR:-}")
  mirror=$(release_mirror "$sources")
  [ -n "$mirror" ] ||
    die "no Debian mirror for $release in /etc/apt (sources.list, sources.list.d); set CAPSTAN_I386_MIRROR"
}

# ---- the base root ------------------------------------------------------------------------
# The stamp is written last, so a root that debootstrap did not finish is made anew.
base="i386 $release minbase"
start=$(now)
if [ "$(cat "$root/.capstan-base" 2>/dev/null)" = "$base" ]; then
  timings+=("root reused")
else
  find_sources
  remove_root
  say "making an i386 $release root in $root"
  debootstrap --arch=i386 --variant=minbase "$release" "$root" "$mirror"
  echo "$base" >"$root/.capstan-base"
  timings+=("root made $(since "$start") s")
fi

mount_root

# ---- the packages ---------------------------------------------------------------------------
# The Python package's suite runs on the 64-bit build only, so the root goes without it.
wanted=$("$src/scripts/setup.sh" --print-packages | grep -v -- '-multilib$' | grep -v '^python3' | sort -u)
start=$(now)
if [ "$(cat "$root/.capstan-packages" 2>/dev/null)" = "$wanted" ]; then
  timings+=("packages reused")
else
  find_sources
  say "installing into the root: $(echo $wanted)"
  point_apt_at "$sources"
  rm -f "$root/.capstan-packages"
  in_root apt-get update -q
  # shellcheck disable=SC2086
  in_root apt-get install -y -q --no-install-recommends $wanted
  in_root apt-get clean
  echo "$wanted" >"$root/.capstan-packages"
  timings+=("packages installed $(since "$start") s")
fi

# ---- build and test -----------------------------------------------------------------------
# The tree's own Makefile, with its set-up step skipped: the root already has its packages.
build=/build-i386
start=$(now)
in_root make -C /src -o setup build BUILD="$build" JOBS="$jobs"
timings+=("build $(since "$start") s")

# The products must be 32-bit x86 (ELF class 1, machine 3), or the run proves nothing.
for f in lib/libcapstan.so bin/capstan; do
  class=$(od -An -tu1 -j4 -N1 "$root$build/$f" | tr -d ' ')
  machine=$(od -An -tu2 -j18 -N2 "$root$build/$f" | tr -d ' ')
  [ "$class" = 1 ] && [ "$machine" = 3 ] || die "$build/$f is not an i386 ELF file"
done

start=$(now)
status=0
in_root make -C /src -o setup test BUILD="$build" JOBS="$jobs" || status=$?
timings+=("tests $(since "$start") s")

say "$(IFS=,; echo "${timings[*]}" | sed 's/,/, /g')"
[ "$status" -eq 0 ] || die "the i386 test suite failed"
say "the whole suite passed as i386 processes"
