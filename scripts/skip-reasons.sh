#!/usr/bin/env bash
# Prints each test the last ctest run in BUILD_DIR skipped, with the reason the test gave
# (ctest itself shows only "Skipped"): the tests of another user's attacks need root.
# Usage: scripts/skip-reasons.sh BUILD_DIR
set -euo pipefail
log=${1:?usage: scripts/skip-reasons.sh BUILD_DIR}/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '/^[0-9]+\/[0-9]+ Test: / { name = $3; next }
     / Skipped$/ && name != "" { reason = ""; skipping = 1; next }
     skipping && /^\[  SKIPPED \]/ { print "  " name ": " reason; skipping = 0; count++; next }
     skipping { reason = reason (reason == "" ? "" : " ") $0 }
     END { if (count) printf "(%d skipped)\n", count }' "$log" |
  { out=$(cat); [ -z "$out" ] || printf 'Skipped tests and why:\n%s\n' "$out"; }
