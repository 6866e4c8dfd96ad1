#!/usr/bin/env bash
# The i386 root takes its mirrors from the host's apt configuration; these cases check
# which entries count. Each case is a set of apt files and the "URI SUITE" lines expected.
set -uo pipefail

reader=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
cases=0

# check NAME EXPECTED [RELEASE]: runs the reader on $work/NAME as /etc/apt.
check() {
  local name=$1 expected=$2 release=${3:-bookworm} actual
  cases=$((cases + 1))
  actual=$(APT_CONFIG_DIR="$work/$name" "$reader" "$release" 2>&1)
  if [ "$actual" != "$expected" ]; then
    failures=$((failures + 1))
    printf 'FAIL %s\n--- expected\n%s\n--- actual\n%s\n' "$name" "$expected" "$actual"
  fi
}
# file NAME PATH: writes standard input to $work/NAME/PATH.
file() { mkdir -p "$(dirname "$work/$1/$2")"; cat >"$work/$1/$2"; }

# One-line entries: options in brackets (with spaces), trailing comments, indentation,
# a trailing slash; deb-src, cdrom, other releases and entries without main are skipped.
file one-line sources.list <<'X'
# a comment
deb [ arch=amd64 signed-by=/usr/share/keyrings/k.gpg ] http://a.example/debian/ bookworm main contrib # note
  deb http://a.example/debian bookworm-updates main
deb http://a.example/debian bookworm-backports main
deb-src http://a.example/debian bookworm main
deb cdrom:[Debian 12]/ bookworm main
deb http://a.example/debian trixie main
deb http://a.example/debian-security bookworm-security contrib
X
check one-line 'http://a.example/debian bookworm
http://a.example/debian bookworm-updates'

# Stanzas: case-insensitive field names, values continued on indented lines, several
# URIs and suites crossed, "Enabled: no" and deb-src-only stanzas skipped, no blank
# line at the end of the file.
file deb822 sources.list.d/debian.sources <<'X'
types: deb deb-src
URIs: http://b.example/debian
  https://c.example/debian
Suites: bookworm
  bookworm-updates
Components: main contrib

Types: deb
URIs: http://d.example/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb-src
URIs: http://e.example/debian
Suites: bookworm
Components: main

# a comment between stanzas
Types: deb
URIs: http://f.example/debian-security
Suites: bookworm-security
Components: main
X
check deb822 'http://b.example/debian bookworm
http://b.example/debian bookworm-updates
https://c.example/debian bookworm
https://c.example/debian bookworm-updates
http://f.example/debian-security bookworm-security'

# Both kinds together, in apt's order: sources.list, then *.list, then *.sources; the same
# pair twice is named once; files of other names (disabled ones) are ignored.
file mixed sources.list <<'X'
deb http://g.example/debian bookworm main
X
file mixed sources.list.d/extra.list <<'X'
deb http://g.example/debian bookworm main
deb http://h.example/debian bookworm main
X
file mixed sources.list.d/other.sources <<'X'
Types: deb
URIs: http://i.example/debian
Suites: bookworm
Components: main
X
file mixed sources.list.d/old.sources.disabled <<'X'
Types: deb
URIs: http://j.example/debian
Suites: bookworm
Components: main
X
check mixed 'http://g.example/debian bookworm
http://h.example/debian bookworm
http://i.example/debian bookworm'

# Another release is chosen by its argument; no configuration at all gives nothing.
check mixed '' trixie
file one-line-trixie sources.list <<'X'
deb http://k.example/debian trixie main
deb http://k.example/debian bookworm main
X
check one-line-trixie 'http://k.example/debian trixie' trixie
mkdir -p "$work/empty"
check empty ''

echo "apt sources: $((cases - failures)) of $cases cases as expected"
[ "$failures" -eq 0 ]
