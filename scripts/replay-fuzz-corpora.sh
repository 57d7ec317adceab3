#!/usr/bin/env bash
# Builds every fuzz target (clang, ASan + UBSan + libFuzzer) and runs each over its
# committed corpus once: any finding fails. Usage: scripts/replay-fuzz-corpora.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/fuzz}
case "$build" in /*) ;; *) build=$root/$build ;; esac
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)"
# The targets' stores and files: libFuzzer ends a replay without the exit handlers that would
# remove them, so they go in a directory of the run's own.
export TMPDIR="$build/replay-tmp"
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
status=0
for dir in "$root"/fuzz/*/corpus/*/; do
  target=$(basename "$dir")
  subsystem=$(basename "$(dirname "$(dirname "$dir")")")
  fuzzer="$build/fuzz/$subsystem/${target}_fuzzer"
  if [ ! -x "$fuzzer" ]; then
    echo "replay: no fuzzer for corpus $dir" >&2
    status=1
    continue
  fi
  count=$(find "$dir" -type f | wc -l)
  # The targets write to standard output on purpose (a message reader's diagnostics).
  if (cd "$root/fuzz/$subsystem" && "$fuzzer" -runs=0 -close_fd_mask=1 "$dir") >"$build/replay-$target.log" 2>&1; then
    echo "replay: $target: $count inputs, no finding"
  else
    echo "replay: $target: FINDING" >&2
    tail -n 40 "$build/replay-$target.log" >&2
    status=1
  fi
done
rm -rf "$TMPDIR"
exit $status
