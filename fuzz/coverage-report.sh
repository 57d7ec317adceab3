#!/usr/bin/env bash
# Source-based line coverage of the fuzz targets over their committed corpora: a clang build
# with -fprofile-instr-generate -fcoverage-mapping (the fuzz preset's, in BUILD_DIR), every
# target run once over its corpus, the profiles merged, and llvm-cov's report of the files
# named (by default the logger, the log reader and the service's request handling).
# Usage: fuzz/coverage-report.sh [BUILD_DIR] [SOURCE_FILE...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/coverage}
case "$build" in /*) ;; *) build=$root/$build ;; esac
shift || true
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  files=(src/logging/BasicLogger.cpp src/logging/LogScope.cpp src/logging/Logger.cpp tools/log/LogRecord.cpp
         tools/log/ShowOptions.cpp tools/log/LogFiles.cpp src/platform/posix/registry/RegistryProtocol.cpp
         tools/objstored/Requests.cpp)
fi
flags="-fprofile-instr-generate -fcoverage-mapping"
cmake --preset fuzz -B "$build" -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate >/dev/null
cmake --build "$build" -j"$(nproc)"
profiles="$build/coverage-profiles"
rm -rf "$profiles"
mkdir -p "$profiles"
objects=()
# What the targets write (libFuzzer ends a run without the exit handlers that remove it).
export TMPDIR="$build/coverage-tmp"
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
for dir in "$root"/fuzz/*/corpus/*/; do
  target=$(basename "$dir")
  subsystem=$(basename "$(dirname "$(dirname "$dir")")")
  fuzzer="$build/fuzz/$subsystem/${target}_fuzzer"
  (cd "$root/fuzz/$subsystem" && LLVM_PROFILE_FILE="$profiles/$target-%p.profraw" ASAN_OPTIONS=detect_leaks=0 \
    "$fuzzer" -runs=0 -close_fd_mask=3 "$dir") || echo "coverage: $target did not run its corpus through" >&2
  objects+=(-object "$fuzzer")
done
rm -rf "$TMPDIR"
llvm-profdata merge -sparse "$profiles"/*.profraw -o "$profiles/all.profdata"
cd "$root"
llvm-cov report -instr-profile="$profiles/all.profdata" "${objects[@]:1}" "${files[@]}"
