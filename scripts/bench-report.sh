#!/usr/bin/env bash
# The benchmark report: builds the bench preset (the module as the packages build it), runs
# every benchmark executable of bench/ pinned to one core, each measurement and its floor or
# peer round by round, and prints one table of the median per-round ratios. Writes the table
# to docs/benchmarks.md, and the chart of the ratios to docs/benchmarks.png. The windows rows
# come from the windows-bench preset (the 32-bit build's benchmarks), run under Wine.
# Usage: scripts/bench-report.sh [--repetitions N] [--min-time T] [--cpu N] [--reuse] [--only F,...]
#   (BENCH_REPETITIONS, BENCH_MIN_TIME and BENCH_CPU in the environment do the same)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=build/bench
# The build's own output goes to stderr: stdout is the table.
cmake --preset bench -B "$build" >&2
cmake --build "$build" >&2
windows=build/windows-bench
scripts/build-windows-deps.sh >&2
cmake --preset windows-bench -B "$windows" >&2
cmake --build "$windows" >&2
exec /usr/bin/python3 scripts/bench_report.py --build "$build" --windows-build "$windows" "$@"
