#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for the native and the windows build, and
# for the Debian packages (help2man makes the manual pages, lintian checks the packages,
# man-db finds the installed pages, adduser makes the registry service's user, systemd's
# systemd-analyze verifies its units).
# Runs as root, non-interactively; a no-op for what is already there. Packages come only
# from the package sources the machine has configured.
# Usage: scripts/install-deps.sh [--native | --remove-sources]   (--native: the native build's
# packages only; --remove-sources: takes away the deb-src list this script wrote)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native_only=0
case "${1:-}" in
  "" | --remove-sources) ;;
  --native) native_only=1 ;;
  *) echo "install-deps: unknown argument '$1'" >&2
     echo "Usage: scripts/install-deps.sh [--native | --remove-sources]" >&2; exit 2 ;;
esac
export DEBIAN_FRONTEND=noninteractive

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

native_pkgs=(cmake g++ ninja-build pkg-config libexpat1-dev libsqlite3-dev sqlite3
  googletest libgtest-dev libgmock-dev libbenchmark-dev libxml2-dev libpugixml-dev
  clang lld llvm libclang-rt-14-dev gnuplot-nox python3 file
  help2man man-db lintian adduser systemd)
windows_pkgs=(g++-mingw-w64-i686-posix mingw-w64-i686-dev wine wine32:i386 wine64 dpkg-dev)
# scripts/test-fresh-machine.sh builds its fresh Debian 12 with it.
tool_pkgs=(debootstrap)

if [ $native_only = 1 ]; then
  wanted=("${native_pkgs[@]}")
else
  wanted=("${native_pkgs[@]}" "${windows_pkgs[@]}" "${tool_pkgs[@]}")
fi
need=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
# Debian's expat source package is needed for the mingw build of Expat (not natively), from
# every Debian suite the machine installs from: the security suite's source carries the same
# fixes as the machine's own libexpat1. For each archive and suite a deb source names that
# has no deb-src yet, our list adds one (rewritten each run; --remove-sources takes it away).
etc=${APT_ETC:-/etc/apt}
src_list=$etc/sources.list.d/objstore-src.sources
# Prints "TYPE URI SUITE" for every enabled Debian suite in the machine's sources (deb822
# and one-line files), our own list excepted.
source_pairs() {
  local f
  for f in "$etc"/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$src_list" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
      { n = 0; m = 0; off = 0; split("", types)
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^#/) continue
          if ($i ~ /^Types:/) { k = split($i, w, /[ \t]+/); for (j = 2; j <= k; j++) types[w[j]] = 1 }
          if ($i ~ /^URIs:/) n = split($i, uris, /[ \t]+/)
          if ($i ~ /^Suites:/) m = split($i, suites, /[ \t]+/)
          if ($i ~ /^Enabled:[ \t]*no/) off = 1
        }
        if (off) next
        for (t in types) for (u = 2; u <= n; u++) for (s = 2; s <= m; s++)
          if (suites[s] ~ /^bookworm/) print t, uris[u], suites[s] }' "$f"
  done
  for f in "$etc"/sources.list "$etc"/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '$1 == "deb" || $1 == "deb-src" { i = 2
        if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
        if ($(i + 1) ~ /^bookworm/) print $1, $i, $(i + 1) }' "$f"
  done
}
# The deb-src stanzas the machine lacks, one per archive, or nothing.
missing_src_stanzas() {
  local pairs
  pairs=$(source_pairs | awk '{ sub(/\/+$/, "", $2); print }' | sort -u)
  printf '%s\n' "$pairs" | awk '
    $1 == "deb-src" { have[$2 " " $3] = 1 }
    $1 == "deb" { want[++n] = $2 " " $3 }
    END { for (i = 1; i <= n; i++) { split(want[i], w, " ")
            if (want[i] in have) continue
            if (!(w[1] in suites)) order[++m] = w[1]
            suites[w[1]] = suites[w[1]] " " w[2] }
          for (i = 1; i <= m; i++)
            printf "Types: deb-src\nURIs: %s\nSuites:%s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\n", order[i], suites[order[i]] }'
}

if [ "${1:-}" = --remove-sources ]; then
  if [ -e "$src_list" ]; then
    $SUDO rm -f "$src_list"
    $SUDO apt-get update -q
    echo "install-deps: removed $src_list"
  else
    echo "install-deps: $src_list is not there: nothing to remove"
  fi
  exit 0
fi

src_now=""
src_wanted=""
if [ $native_only = 0 ]; then
  [ -f "$src_list" ] && src_now=$(cat "$src_list")
  src_wanted=$(missing_src_stanzas)
  if [ -z "$src_wanted" ] && [ -z "$src_now" ] && ! source_pairs | grep -q '^deb '; then
    echo "install-deps: no Debian package source is configured (no deb line for bookworm in /etc/apt/sources.list," \
      "no deb stanza in /etc/apt/sources.list.d/*.sources): add the machine's mirror there, then run again" >&2
    exit 1
  fi
fi

if [ ${#need[@]} -eq 0 ] && [ "$src_wanted" = "$src_now" ]; then
  echo "install-deps: nothing to install"
  exit 0
fi

if [ $native_only = 0 ]; then
  $SUDO dpkg --add-architecture i386
  if [ "$src_wanted" != "$src_now" ]; then
    if [ -n "$src_wanted" ]; then
      # The archives are the machine's own: never an address of ours.
      printf '%s\n' "$src_wanted" | $SUDO tee "$src_list" >/dev/null
      echo "install-deps: deb-src for Expat's source written to $src_list (scripts/install-deps.sh --remove-sources takes it away)"
    else
      $SUDO rm -f "$src_list"
    fi
  fi
fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${wanted[@]}"
