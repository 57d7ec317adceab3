#!/usr/bin/env bash
# The windows test command: cross-builds the module and the tests for 32-bit Windows and
# runs every test under Wine, in a 64-bit prefix (so the 32-bit tests run under WOW64, the
# product's real setting). Usage: scripts/test-windows.sh [BUILD_DIR] [ctest args...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/windows}
shift || true
case "$build" in /*) ;; *) build=$root/$build ;; esac

"$root/scripts/build-windows-deps.sh"
# CI (CI set in the environment, as .ci/run is run) fails on any warning; a local build does not.
werror=OFF
[ -z "${CI:-}" ] || werror=ON
cmake --preset windows -B "$build" -DOBJSTORE_WERROR=$werror >/dev/null
cmake --build "$build" -j"$(nproc)"

export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
mkdir -p "$WINEPREFIX"
# Wine's background processes would inherit CTest's pipes: start them first, detached.
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot -i </dev/null >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
cd "$build"
status=0
ctest --output-on-failure --timeout 300 -j"$(nproc)" "$@" || status=$?
"$root/scripts/skip-reasons.sh" "$build"
exit $status
