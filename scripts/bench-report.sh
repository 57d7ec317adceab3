#!/usr/bin/env bash
# The benchmark report: builds the bench preset, runs every benchmark executable of bench/
# and prints one table of each measurement against its floor or peer. Writes the table to
# docs/benchmarks.md, and the chart of the ratios to
# docs/benchmarks.png.
# Usage: scripts/bench-report.sh [--repetitions N] [--min-time T] [--reuse]
#   (BENCH_REPETITIONS and BENCH_MIN_TIME in the environment do the same)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=build/bench
# The build's own output goes to stderr: stdout is the table.
cmake --preset bench -B "$build" >&2
cmake --build "$build" >&2
exec /usr/bin/python3 scripts/bench_report.py --build "$build" "$@"
