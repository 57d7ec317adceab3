#!/usr/bin/env bash
# The whole native test suite under AddressSanitizer (with leak checking) and
# UndefinedBehaviorSanitizer. Usage: scripts/test-sanitizers.sh [BUILD_DIR] [ctest args...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/sanitizers}
shift || true
case "$build" in /*) ;; *) build=$root/$build ;; esac
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# CI (CI set in the environment, as .ci/run is run) fails on any warning; a local build does not.
werror=OFF
[ -z "${CI:-}" ] || werror=ON
cmake --preset sanitizers -B "$build" -DOBJSTORE_WERROR=$werror >/dev/null
cmake --build "$build" -j"$(nproc)"
cd "$build"
status=0
ctest --output-on-failure --timeout 600 -j"$(nproc)" "$@" || status=$?
"$root/scripts/skip-reasons.sh" "$build"
exit $status
