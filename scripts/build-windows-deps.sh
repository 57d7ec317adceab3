#!/usr/bin/env bash
# Cross-builds the windows build's dependencies from Debian's sources into a prefix inside
# the build tree: Expat (the newest expat source package the machine's package sources offer,
# the security suite's when the machine has it: the DLL parses what devices send and must
# carry every fix the machine's own libexpat1 carries), GoogleTest (/usr/src/googletest) and
# Google Benchmark (source package benchmark/bookworm, for the windows bench), all static, for
# i686-w64-mingw32 (Expat optimised from a training run under Wine, which it needs). Does
# nothing when the prefix is complete; a prefix that lacks a later
# addition (one made before the benchmark library was in it) gets only what it lacks, and one
# whose Expat is older than the newest source offered gets that Expat anew. The Debian version
# of the Expat built is kept in $prefix/expat.version (scripts/check-windows-expat.sh reads it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deps=${OBJSTORE_WINDOWS_DEPS:-$root/build/windows-deps}
prefix=$deps/prefix
toolchain=$root/cmake/mingw-i686.cmake
mkdir -p "$deps"

# Several builds may ask at once: one builds, the others wait for it.
exec 9>"$deps/.lock"
flock 9

# .complete lists what the prefix holds, one name a line; an empty one was written before
# the list was kept, when the prefix held Expat and GoogleTest.
# "expat-trained" is Expat built to read its environment once, for the toolchain's SSE2
# baseline, and optimised from a training run (below); a prefix holding Expat built before
# that ("expat", "expat-environment") gets it again.
wanted="expat-trained googletest benchmark"
built=""
if [ -f "$prefix/.complete" ]; then
  built=$(cat "$prefix/.complete")
  [ -n "$built" ] || built="expat
googletest"
fi
missing() { ! printf '%s\n' "$built" | grep -qx "$1"; }
done_with() {
  built=$(printf '%s\n%s\n' "$built" "$1" | sed '/^$/d')
  printf '%s\n' "$built" >"$prefix/.complete"
}
# The newest expat source the package sources offer (empty when there is none: fetching says so).
expat_newest=$(apt-cache showsrc expat 2>/dev/null | awk '/^Version:/ { print $2 }' |
  { newest=""; while read -r v; do
      if [ -z "$newest" ] || dpkg --compare-versions "$v" gt "$newest"; then newest=$v; fi
    done; printf '%s' "$newest"; })
if [ -n "$expat_newest" ] && ! missing expat-trained; then
  expat_built=$(cat "$prefix/expat.version" 2>/dev/null || true)
  if [ -z "$expat_built" ] || dpkg --compare-versions "$expat_built" lt "$expat_newest"; then
    echo "windows deps: Expat ${expat_built:-of unknown version} is older than the source offered ($expat_newest): building it anew" >&2
    built=$(printf '%s\n' "$built" | grep -vx expat-trained || true)
    printf '%s\n' "$built" >"$prefix/.complete"
  fi
fi
todo=""
for dep in $wanted; do
  if missing "$dep"; then todo="$todo $dep"; fi
done
[ -n "$todo" ] || exit 0
if [ -z "$built" ]; then
  # Nothing usable yet: what a failed first run left goes.
  rm -rf "$prefix" "$deps/src" "$deps/build-"*
fi
mkdir -p "$deps/src" "$prefix"

# Debian's source package $1 (a name with /RELEASE or =VERSION), unpacked with its patches
# under $deps/src; prints its directory.
fetch_source() {
  local name=${1%%[/=]*}
  echo "windows deps: fetching Debian's $1 source" >&2
  rm -rf "$deps/src/$name-"* "$deps/src/${name}_"*
  (cd "$deps/src" && apt-get source -q "$1" >/dev/null 2>"$deps/src/apt-source-$name.log") || {
    cat "$deps/src/apt-source-$name.log" >&2
    echo "windows deps: no $name source to fetch: scripts/install-deps.sh adds the machine's deb-src lines" >&2
    return 1; }
  local dir
  dir=$(find "$deps/src" -maxdepth 1 -type d -name "$name-*" | head -n 1)
  [ -n "$dir" ] || { echo "$name source not found" >&2; return 1; }
  printf '%s\n' "$dir"
}

# Configures the CMake project $2 into $deps/build-$1 for the prefix and installs it; the
# other arguments are its options.
# With build_target=NAME in the environment, builds that target and installs nothing.
build_install() {
  local name=$1 src=$2
  shift 2
  echo "windows deps: building $name"
  rm -rf "$deps/build-$name"
  cmake -S "$src" -B "$deps/build-$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DOBJSTORE_DEPS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" \
    >"$deps/build-$name.log" 2>&1 || { tail -30 "$deps/build-$name.log" >&2; return 1; }
  cmake --build "$deps/build-$name" --target "${build_target:-install}" >>"$deps/build-$name.log" 2>&1 || {
    tail -30 "$deps/build-$name.log" >&2; return 1; }
}

if missing expat-trained; then
  [ -n "$expat_newest" ] || { echo "windows deps: the package sources offer no expat source: scripts/install-deps.sh adds the machine's deb-src lines" >&2; exit 1; }
  command -v wine >/dev/null && command -v wineserver >/dev/null ||
    { echo "windows deps: Expat's training run needs Wine: scripts/install-deps.sh installs it" >&2; exit 1; }
  expat_src=$(fetch_source "expat=$expat_newest") || exit 1
  # Debian's patches test '#if XML_DTD == 1', which the stock template leaves empty.
  sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$expat_src/expat/expat_config.h.cmake"
  expat_options=(-DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TOOLS=OFF
    -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF)
  # Every parser reset reads two debugging switches from the environment, through a getenv
  # whose cost grows with the environment: Expat calls ours instead, which reads them once
  # (src/platform/win32/expat/; the module and every program linking Expat link it after).
  # The build type's flags are given whole, so the toolchain's baseline stays in CMAKE_C_FLAGS.
  expat_flags="-O3 -DNDEBUG -include $root/src/platform/win32/expat/ExpatEnvironment.h"
  # Profile-guided: Expat built instrumented parses ordinary answers under Wine
  # (ExpatTraining.c), then is built again from the counts. Both builds use the same build
  # directory, as the counts are named after the objects. A fixed seed and one thread make the
  # counts, and so the Expat built, the same on every machine.
  profile=$deps/expat-profile
  rm -rf "$profile"
  build_target=expat build_install expat "$expat_src/expat" "${expat_options[@]}" \
    -DCMAKE_C_FLAGS_RELEASE="$expat_flags -fprofile-generate=$profile -fprofile-update=single" || exit 1
  training=$deps/build-expat/expat-training.exe
  # The training program is built as Expat was, for the toolchain's baseline.
  baseline=$(sed -n 's/^CMAKE_C_FLAGS:STRING=//p' "$deps/build-expat/CMakeCache.txt")
  # shellcheck disable=SC2086
  i686-w64-mingw32-g++-posix $baseline -O2 -DXML_STATIC -I"$expat_src/expat/lib" -x c "$root/src/platform/win32/expat/ExpatTraining.c" -x c++ \
    "$root/src/platform/win32/expat/ExpatEnvironment.cpp" -x none "$deps/build-expat/libexpat.a" \
    -fprofile-generate -static -o "$training" >>"$deps/build-expat.log" 2>&1 ||
    { tail -30 "$deps/build-expat.log" >&2; exit 1; }
  echo "windows deps: training Expat under Wine"
  # A Wine prefix of the training's own, removed after it (over a gigabyte); the counts are
  # written to $profile through Wine's drive of the file system's root, so the run starts
  # from a directory on it.
  export WINEPREFIX=$deps/wineprefix-training WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  rm -rf "$WINEPREFIX"
  trained=0
  (cd "$deps" && wine "$training") >"$deps/expat-training.log" 2>&1 && trained=1
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  [ "$trained" = 1 ] || { tail -30 "$deps/expat-training.log" >&2; exit 1; }
  # Every source must have its counts (-Werror=missing-profile): an Expat built without them
  # would be slower without saying so.
  build_install expat "$expat_src/expat" "${expat_options[@]}" \
    -DCMAKE_C_FLAGS_RELEASE="$expat_flags -fprofile-use=$profile -fprofile-partial-training -Werror=missing-profile" ||
    exit 1
  printf '%s\n' "$expat_newest" >"$prefix/expat.version"
  done_with expat-trained
fi

if missing googletest; then
  build_install googletest /usr/src/googletest -DCMAKE_CXX_STANDARD=20 -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON \
    -DBUILD_SHARED_LIBS=OFF || exit 1
  done_with googletest
fi

if missing benchmark; then
  benchmark_src=$(fetch_source benchmark/bookworm) || exit 1
  # The library alone: its own tests would want a GoogleTest of their own. The version is
  # given as Debian's build gives it (the source has no git tags to read it from).
  build_install benchmark "$benchmark_src" -DGIT_VERSION="${benchmark_src##*/benchmark-}" -DBUILD_SHARED_LIBS=OFF -DBENCHMARK_ENABLE_TESTING=OFF \
    -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_LTO=OFF \
    -DBENCHMARK_INSTALL_DOCS=OFF -DBENCHMARK_DOWNLOAD_DEPENDENCIES=OFF || exit 1
  done_with benchmark
fi

echo "windows deps: ready in $prefix"
