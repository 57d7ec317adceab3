#!/usr/bin/env bash
# The native test command: builds everything of the native preset and runs all its tests.
# Usage: scripts/test-native.sh [BUILD_DIR] [ctest args...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/native}
shift || true
case "$build" in /*) ;; *) build=$root/$build ;; esac
cmake --preset native -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)"
cd "$build"
ctest --output-on-failure --timeout 300 -j"$(nproc)" "$@"
