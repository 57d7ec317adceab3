#!/usr/bin/env bash
# The native test command: builds everything of the native preset and runs all its tests.
# Usage: scripts/test-native.sh [BUILD_DIR] [ctest args...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/native}
shift || true
case "$build" in /*) ;; *) build=$root/$build ;; esac
# CI (CI set in the environment, as .ci/run is run) fails on any warning; a local build does not.
werror=OFF
[ -z "${CI:-}" ] || werror=ON
cmake --preset native -B "$build" -DOBJSTORE_WERROR=$werror >/dev/null
cmake --build "$build" -j"$(nproc)"
cd "$build"
status=0
ctest --output-on-failure --timeout 300 -j"$(nproc)" "$@" || status=$?
"$root/scripts/skip-reasons.sh" "$build"
exit $status
