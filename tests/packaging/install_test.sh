#!/usr/bin/env bash
# A staged install, used as a host developer uses it: `cmake --install` to a temporary
# prefix, the installed CLI run from there, and the installed example host built against
# the prefix with the host kit, through pkg-config and through CMake, then run.
#
#   install_test.sh SOURCE BUILD LIBDIR [--configure]
#
# BUILD is a built tree whose CMAKE_INSTALL_LIBDIR is LIBDIR. With --configure, BUILD is
# first configured anew from SOURCE with that LIBDIR and built (without tests), to try
# another install layout.
set -uo pipefail

source_dir=$1 build=$2 libdir=$3
configure=${4:-}
cmake=${CMAKE:-cmake}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  failures=$((failures + 1))
  printf 'FAIL %s\n' "$1"
  [ $# -gt 1 ] && printf '%s\n' "$2" | sed 's/^/    /'
}

# run NAME CMD...: runs CMD with its output in $work/NAME.out and .err; fails the test
# and shows both when it does not exit with 0.
run() {
  local name=$1
  shift
  local status=0
  "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  if [ $status -ne 0 ]; then
    fail "$name: exit $status from $*" "$(cat "$work/$name.out" "$work/$name.err")"
    return 1
  fi
}

# expect_line NAME LINE: the output of NAME has LINE as a whole line.
expect_line() {
  grep -qxF -- "$2" "$work/$1.out" || fail "$1: no line '$2'" "$(head -40 "$work/$1.out")"
}

# expect_same WHAT EXPECTED ACTUAL
expect_same() {
  [ "$2" = "$3" ] || fail "$1" "expected: $2"$'\n'"actual:   $3"
}

if [ "$configure" = --configure ]; then
  rm -rf "$build"
  run configure "$cmake" -S "$source_dir" -B "$build" -DBUILD_TESTING=OFF \
    -DCMAKE_INSTALL_LIBDIR="$libdir" || exit 1
  run build "$cmake" --build "$build" -j "$(nproc)" || exit 1
fi

prefix=$work/prefix
run install "$cmake" --install "$build" --prefix "$prefix" || exit 1

# ---- the layout --------------------------------------------------------------------------
halyard=no
[ -f "$build/lib/halyard.dll" ] && halyard=yes
expected_files=(
  bin/capstan
  "$libdir/libcapstan.so"
  include/capstan/capstan.h
  include/capstan/capstan_records.h
  include/capstan/capstan_halyard.h
  include/capstan/capstan_callbacks.h
  include/capstan/capstan_host.h
  "$libdir/libcapstan_host.a"
  "$libdir/pkgconfig/capstan.pc"
  "$libdir/pkgconfig/capstan-host.pc"
  "$libdir/cmake/Capstan/CapstanConfig.cmake"
  "$libdir/cmake/Capstan/CapstanConfigVersion.cmake"
  share/doc/capstan/examples/host.c
)
[ $halyard = yes ] && expected_files+=("$libdir/capstan/halyard.dll")
# The vetting helper and its checker, in the resource directory.
expected_files+=("$libdir/capstan/capstan-vet" "$libdir/capstan/capstan-vet.exe")
for f in "${expected_files[@]}"; do
  [ -f "$prefix/$f" ] || fail "installed file $f is missing"
done
# The documentation: the README and every page of docs/, as in the tree, and everything
# they link to is there.
doc=$prefix/share/doc/capstan
for page in README.md "$source_dir"/docs/*.md; do
  page=${page#"$source_dir"/}
  if [ ! -f "$doc/$page" ]; then
    fail "installed documentation $page is missing"
  elif ! cmp -s "$source_dir/$page" "$doc/$page"; then
    fail "installed documentation $page differs from the tree's"
  fi
done
for page in "$doc"/README.md "$doc"/docs/*.md; do
  [ -f "$page" ] || continue
  for link in $(grep -oE '\]\([^)#: ]+' "$page" | sed 's/^](//'); do
    [ -f "$(dirname "$page")/$link" ] ||
      fail "installed ${page#"$doc"/} links to $link, which is not installed"
  done
done
# Nothing of the build tree may leak into the install: no run path, no source paths.
if readelf -d "$prefix/$libdir/libcapstan.so" "$prefix/bin/capstan" | grep -qE 'RPATH|RUNPATH'; then
  fail "an installed binary carries a run path" "$(readelf -d "$prefix/bin/capstan" | grep -E 'RPATH|RUNPATH')"
fi
if grep -rlF -e "$build" -e "$source_dir" "$prefix/$libdir/cmake" "$prefix/$libdir/pkgconfig" >/dev/null; then
  fail "the installed package files name the build or source tree"
fi

# ---- pkg-config ----------------------------------------------------------------------------
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
expect_same "pkg-config --cflags --libs" "-I$prefix/include/capstan -L$prefix/$libdir -lcapstan" \
  "$(echo $(pkg-config --cflags --libs capstan 2>&1))"
expect_same "pkg-config resourcedir" "$prefix/$libdir/capstan" \
  "$(pkg-config --variable=resourcedir capstan 2>&1)"
# The host kit: its archive, the flags that pull the host's exports in and export them
# from the executable, then the library.
kit_flags=
for symbol in gVelkRTVersion TrelGetTopLevelPanelAppDomain BSTRToVelkStr; do
  kit_flags+=" -Wl,--undefined=$symbol -Wl,--export-dynamic-symbol=$symbol"
done
expect_same "pkg-config --libs capstan-host" \
  "-L$prefix/$libdir -lcapstan_host$kit_flags -ldl -lcapstan" \
  "$(echo $(pkg-config --libs capstan-host 2>&1))"

# ---- the installed CLI -----------------------------------------------------------------------
# It finds the installed library and resource directory from its own location.
resources=$prefix/$libdir
[ $halyard = yes ] && resources=$prefix/$libdir/capstan
if run cli-paths "$prefix/bin/capstan" paths; then
  expect_line cli-paths "library    $prefix/$libdir/libcapstan.so"
  expect_line cli-paths "resources  $resources"
fi
if run cli-namespaces "$prefix/bin/capstan" namespaces mscorlib; then
  expect_line cli-namespaces "System.Collections.Generic"
fi
# The installed library finds the installed helper: a sound file outside the cache lists,
# a damaged one is refused (status 3), and the process lives to say so.
sound=$work/Sound.dll
cp /usr/lib/mono/4.5/System.Xml.dll "$sound"
if run cli-vetted "env" -u CAPSTAN_VET_HELPER "$prefix/bin/capstan" namespaces x --path "$sound"; then
  expect_line cli-vetted "System.Xml"
fi
damaged=$source_dir/tests/fixtures/runtime-faults/fault-00e023fa1153c978.dll
status=0
out=$(env -u CAPSTAN_VET_HELPER "$prefix/bin/capstan" namespaces x --path "$damaged" 2>&1) || status=$?
[ $status -eq 1 ] && grep -qF "(status 3)" <<<"$out" || fail "cli-refused: exit $status" "$out"
# Moved elsewhere, the install still holds together.
moved=$work/moved
mv "$prefix" "$moved"
if run cli-moved "$moved/bin/capstan" paths; then
  expect_line cli-moved "library    $moved/$libdir/libcapstan.so"
fi
mv "$moved" "$prefix"
# Alone, the CLI says where it looked for the library.
mkdir -p "$work/alone/bin"
cp "$prefix/bin/capstan" "$work/alone/bin/"
if "$work/alone/bin/capstan" paths >"$work/alone.out" 2>"$work/alone.err"; then
  fail "the CLI without a library beside it succeeded" "$(cat "$work/alone.out")"
elif ! grep -qF "$work/alone/bin/../$libdir/libcapstan.so" "$work/alone.err"; then
  fail "the CLI without a library does not name where it looked" "$(cat "$work/alone.err")"
fi

# ---- the example host, both ways -------------------------------------------------------------
examples=$prefix/share/doc/capstan/examples
check_host() {
  local name=$1 host=$2
  # Run where the example's domain gets a directory of its own as its base.
  mkdir -p "$work/$name.panel"
  run "$name" env -C "$work/$name.panel" "$host" || return
  [ -s "$work/$name.err" ] && fail "$name wrote to standard error" "$(cat "$work/$name.err")"
  grep -qE '^mscorlib: [0-9]+ namespaces$' "$work/$name.out" || fail "$name: no namespace count"
  grep -qE '^  System\.Collections\.Generic  [0-9]+ types, [0-9]+ constructible$' "$work/$name.out" ||
    fail "$name: System.Collections.Generic is not listed" "$(head -20 "$work/$name.out")"
  expect_line "$name" "  static System.Int32 Max(System.Int32 val1, System.Int32 val2)"
  expect_line "$name" "  System.Boolean Equals(System.Object obj)  from Object"
  # Through Halyard in a domain of its own, and an error delivered into the host string.
  expect_line "$name" "System.Math.Max(3, 4) = 4"
  expect_line "$name" "System.Math.Sqrt(2) = 1.414214"
  grep -qE '^System\.Math\.Maximum\(3, 4\): status 5, ".*Maximum.*"$' "$work/$name.out" ||
    fail "$name: the failing call's status and message" "$(tail -3 "$work/$name.out")"
  # The kit exports the host's three names from the executable, and not the program's
  # own functions as -rdynamic would (the toolchain may add a symbol of its own).
  local exported
  exported=$(nm -D --defined-only "$host" | awk '{print $3}')
  for symbol in gVelkRTVersion TrelGetTopLevelPanelAppDomain BSTRToVelkStr; do
    grep -qxF "$symbol" <<<"$exported" || fail "$name does not export $symbol" "$exported"
  done
  for symbol in main capstan_string_new; do
    if grep -qxF "$symbol" <<<"$exported"; then fail "$name exports $symbol" "$exported"; fi
  done
}

if run example-make make -C "$examples" OUT="$work/with-pkg-config"; then
  check_host example-pkg-config "$work/with-pkg-config/host"
fi
if run example-cmake-configure "$cmake" -S "$examples" -B "$work/with-cmake" \
     -DCMAKE_PREFIX_PATH="$prefix" &&
   run example-cmake-build "$cmake" --build "$work/with-cmake"; then
  check_host example-cmake "$work/with-cmake/host"
fi

# ---- the hosts of docs/hosts.md, as written there ------------------------------------------
# Each C program on the page is saved under the name its build line compiles, built with
# that line (run path and all) and run with the page's command, from the installed page.
expect_same "pkg-config rpath" "-Wl,-rpath,$prefix/$libdir" "$(pkg-config --variable=rpath capstan-host 2>&1)"
page=$doc/docs/hosts.md
mkdir -p "$work/page"
awk -v dir="$work/page" '
  /^```c$/ { n++; out = dir "/block" n ".c"; next }
  /^```/ { out = ""; next }
  out != "" { print > out }
' "$page"
page_host() {
  local source=$1 expected=$2 line block
  line=$(grep -m1 "^cc $source " "$page") || { fail "docs/hosts.md has no build line for $source"; return; }
  block=$(grep -l "int main" "$work/page"/block*.c | while read -r f; do
    case $source in
      threads.c) grep -q pthread_create "$f" && echo "$f" ;;
      callbacks.c) grep -q capstan_create_delegate "$f" && echo "$f" ;;
      *) grep -q -e pthread_create -e capstan_create_delegate "$f" || echo "$f" ;;
    esac
  done | head -1)
  [ -n "$block" ] || { fail "docs/hosts.md has no program for $source"; return; }
  cp "$block" "$work/page/$source"
  run "page-$source-build" env -C "$work/page" bash -c "$line" || return
  local binary=$work/page/${source%.c}
  readelf -d "$binary" | grep -qE 'R(UN)?PATH' || fail "$source built by the page's line has no run path"
  # Run from elsewhere, with nothing in the environment pointing at the library.
  mkdir -p "$work/page/run-${source%.c}"
  if run "page-$source" env -u LD_LIBRARY_PATH -C "$work/page/run-${source%.c}" "$binary" \
       "$(pkg-config --variable=resourcedir capstan)"; then
    while IFS= read -r want; do expect_line "page-$source" "$want"; done <<<"$expected"
  fi
}
page_host host.c "1.41421"
page_host threads.c $'left: left\nright: right'
page_host callbacks.c $'9 6 5 4 3 2 1 1\nticks: 3 or more'

if [ $failures -ne 0 ]; then
  echo "$failures failures (install to $prefix, libdir $libdir)"
  exit 1
fi
echo "install to a staged prefix with libdir $libdir: all checks passed"
