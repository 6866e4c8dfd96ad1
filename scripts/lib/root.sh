# Helpers of the scripts that work in a Debian root of their own (scripts/i386/test.sh,
# scripts/package/test.sh). Sourced once `say` and `die` are defined; `root` names the
# root, `release` the Debian release.

# Installs debootstrap and the archive keyring on this machine where they are missing.
need_root_tools() {
  local p status missing=()
  for p in debootstrap debian-archive-keyring; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# Takes the lock file $1 (descriptor 9) for the rest of the run: one run at a time on
# the root $2.
hold_lock() {
  exec 9>"$1"
  if ! flock -n 9; then
    say "waiting for another run on $2"
    flock 9
  fi
}

# Mounts made so far; unmount_all takes them down, the last first.
mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
  mounted=()
}

# What a root's programs need of the kernel: /proc, and fresh instances of /dev/pts,
# /dev/shm and /tmp (nothing of this machine's is shared).
mount_kernel_file_systems() {
  mkdir -p "$root/proc" "$root/dev/pts" "$root/dev/shm" "$root/tmp"
  mount -t proc proc "$root/proc"
  mounted+=("$root/proc")
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$root/dev/pts"
  mounted+=("$root/dev/pts")
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mounted+=("$root/dev/shm")
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  mounted+=("$root/tmp")
}

# Runs a command in the root with a clean environment; CI and the proxies pass.
in_root() {
  chroot "$root" /usr/bin/env -i \
    HOME=/root LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    ${CI:+CI="$CI"} ${http_proxy:+http_proxy="$http_proxy"} \
    ${https_proxy:+https_proxy="$https_proxy"} ${no_proxy:+no_proxy="$no_proxy"} "$@"
}

# The package sources for the release, "URI SUITE" a line: the mirror $1 when one is
# given, else this machine's own Debian mirrors.
release_sources() {
  if [ -n "$1" ]; then
    echo "$1 $release"
  else
    "$(dirname "${BASH_SOURCE[0]}")/../i386/apt-sources.sh" "$release"
  fi
}

# The release's own mirror among sources $1, or nothing.
release_mirror() { awk -v rel="$release" '$2 == rel { print $1; exit }' <<<"$1"; }

# Gives the root's apt the sources $1 and this machine's name servers.
point_apt_at() {
  awk '{ print "deb " $1 " " $2 " main" }' <<<"$1" >"$root/etc/apt/sources.list"
  [ -e /etc/resolv.conf ] && cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  return 0
}
