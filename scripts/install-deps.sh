#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for the native and the windows build, and
# for the Debian packages (help2man makes the manual pages, lintian checks the packages,
# man-db finds the installed pages, adduser makes the registry service's user, systemd's
# systemd-analyze verifies its units).
# Runs as root, non-interactively; a no-op for what is already there. Packages come only
# from the package sources the machine has configured.
# Usage: scripts/install-deps.sh [--native]   (--native: the native build's packages only)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native_only=0
case "${1:-}" in
  "") ;;
  --native) native_only=1 ;;
  *) echo "install-deps: unknown argument '$1'" >&2
     echo "Usage: scripts/install-deps.sh [--native]" >&2; exit 2 ;;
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
# Debian's expat source package is needed for the mingw build of Expat (not natively).
src_list=/etc/apt/sources.list.d/objstore-src.sources
have_src=1
if [ $native_only = 0 ]; then
  have_src=0
  grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && have_src=1
  grep -qs '^deb-src' /etc/apt/sources.list 2>/dev/null && have_src=1
fi

if [ ${#need[@]} -eq 0 ] && [ $have_src = 1 ]; then
  echo "install-deps: nothing to install"
  exit 0
fi

if [ $native_only = 0 ]; then
  $SUDO dpkg --add-architecture i386
fi
if [ $have_src = 0 ]; then
  # The source archive is the machine's own mirror: never an address of ours.
  uris=$("$root/scripts/machine-mirror.sh") || {
    echo "install-deps: no Debian package source is configured (no deb line in /etc/apt/sources.list," \
      "no deb stanza in /etc/apt/sources.list.d/*.sources): add the machine's mirror there, then run again" >&2
    exit 1
  }
  printf 'Types: deb-src\nURIs: %s\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' "$uris" \
    | $SUDO tee "$src_list" >/dev/null
fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${wanted[@]}"
