#!/usr/bin/env bash
# Prints the Debian package sources this machine's apt uses for one release, one
# "URI SUITE" pair a line: the release itself and its -updates and -security suites,
# where the machine lists them with the main component. Reads /etc/apt/sources.list and
# /etc/apt/sources.list.d/ (*.list one-line entries, *.sources stanzas), the files apt
# itself reads, so the i386 root is fetched from the same mirrors as the host.
#
#   apt-sources.sh [RELEASE]     RELEASE defaults to bookworm
# APT_CONFIG_DIR replaces /etc/apt (for trying the parser on other files).
set -euo pipefail

release=${1:-bookworm}
dir=${APT_CONFIG_DIR:-/etc/apt}

files=()
[ -f "$dir/sources.list" ] && files+=("$dir/sources.list")
for f in "$dir"/sources.list.d/*.list "$dir"/sources.list.d/*.sources; do
  [ -f "$f" ] && files+=("$f")
done
[ ${#files[@]} -eq 0 ] && exit 0

{
  for f in "${files[@]}"; do
    case "$f" in
      *.sources)
        # Stanzas of "Field: value" lines (continued on indented lines), apart by blank
        # lines; field names are case-insensitive; "Enabled: no" turns a stanza off.
        awk '
          function flush(   n, m, i, j, u, s) {
            if (types ~ /(^|[ \t])deb([ \t]|$)/ && enabled != "no" &&
                comps ~ /(^|[ \t])main([ \t]|$)/) {
              n = split(uris, u, /[ \t]+/); m = split(suites, s, /[ \t]+/)
              for (i = 1; i <= n; i++) for (j = 1; j <= m; j++)
                if (u[i] != "" && s[j] != "") print u[i], s[j]
            }
            types = uris = suites = comps = enabled = last = ""
          }
          /^[ \t]*#/ { next }
          /^[ \t]*$/ { flush(); next }
          /^[ \t]/ {
            if (last == "types") types = types " " $0
            else if (last == "uris") uris = uris " " $0
            else if (last == "suites") suites = suites " " $0
            else if (last == "components") comps = comps " " $0
            next
          }
          {
            colon = index($0, ":")
            if (colon == 0) next
            key = tolower(substr($0, 1, colon - 1)); sub(/[ \t]+$/, "", key)
            val = substr($0, colon + 1); sub(/^[ \t]+/, "", val); sub(/[ \t]+$/, "", val)
            last = key
            if (key == "types") types = val
            else if (key == "uris") uris = val
            else if (key == "suites") suites = val
            else if (key == "components") comps = val
            else if (key == "enabled") enabled = tolower(val)
          }
          END { flush() }
        ' "$f"
        ;;
      *)
        # "deb [options] URI SUITE COMPONENT..." lines; the options may hold spaces.
        awk '
          /^[ \t]*#/ { next }
          {
            line = $0
            sub(/#.*/, "", line)
            gsub(/\[[^]]*\]/, " ", line)
            n = split(line, w, /[ \t]+/)
            k = (w[1] == "") ? 2 : 1
            if (w[k] != "deb") next
            main = 0
            for (i = k + 3; i <= n; i++) if (w[i] == "main") main = 1
            if (main && w[k + 1] != "" && w[k + 2] != "") print w[k + 1], w[k + 2]
          }
        ' "$f"
        ;;
    esac
  done
} | awk -v rel="$release" '
  # Only network mirrors, and only the release and its two companion suites.
  $1 ~ /^https?:\/\// && ($2 == rel || $2 == rel "-updates" || $2 == rel "-security") {
    sub(/\/+$/, "", $1)
    if (!seen[$1 " " $2]++) print $1, $2
  }
'
