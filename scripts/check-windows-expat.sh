#!/usr/bin/env bash
# Fails when the Windows DLL's Expat is older than the machine's own libexpat1: the DLL
# parses what devices send, so its parser must carry every fix the platform's package
# carries. Reads the Debian version that scripts/build-windows-deps.sh recorded for the Expat
# it built, and checks that the DLL holds that Expat (its version string, and a link made
# after that Expat was installed). Usage: scripts/check-windows-expat.sh [BUILD_DIR]
# (default build/windows; the dependencies in OBJSTORE_WINDOWS_DEPS, else build/windows-deps).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/windows}
deps=${OBJSTORE_WINDOWS_DEPS:-$root/build/windows-deps}
dll=$build/bin/vlkrobjs.dll
lib=$deps/prefix/lib/libexpat.a
fail() { echo "check-windows-expat: FAILED: $*" >&2; exit 1; }

[ -f "$dll" ] || fail "no $dll: build the windows preset first (cmake --preset windows && cmake --build --preset windows)"
[ -f "$lib" ] || fail "no $lib: run scripts/build-windows-deps.sh"
built=$(cat "$deps/prefix/expat.version" 2>/dev/null) ||
  fail "$deps/prefix/expat.version is missing (the dependencies predate it): run scripts/build-windows-deps.sh, which builds Expat anew"
arch=$(dpkg --print-architecture)
native=$(dpkg-query -W -f='${Version}' "libexpat1:$arch" 2>/dev/null) || fail "libexpat1:$arch is not installed (scripts/install-deps.sh)"

dpkg --compare-versions "$built" ge "$native" ||
  fail "the DLL's Expat $built is older than the machine's libexpat1 $native: run scripts/install-deps.sh (it adds deb-src lines for every suite the machine installs from, the security suite included), then scripts/build-windows-deps.sh and the windows build"
upstream=${built#*:}
upstream=${upstream%%-*}
grep -aq "expat_$upstream" "$dll" || fail "$dll does not hold Expat $upstream: rebuild it (cmake --build --preset windows)"
[ ! "$lib" -nt "$dll" ] || fail "$dll was linked before the Expat $built in $lib was built: rebuild it (cmake --build --preset windows)"
echo "check-windows-expat: the DLL's Expat $built, the machine's libexpat1 $native"
