#!/usr/bin/env bash
# Cross-builds the windows build's dependencies from Debian's sources into a prefix inside
# the build tree: Expat (source package expat/bookworm) and GoogleTest (/usr/src/googletest),
# both static, for i686-w64-mingw32. Does nothing when the prefix is complete.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deps=${OBJSTORE_WINDOWS_DEPS:-$root/build/windows-deps}
prefix=$deps/prefix
toolchain=$root/cmake/mingw-i686.cmake
mkdir -p "$deps"

# Several builds may ask at once: one builds, the others wait for it.
exec 9>"$deps/.lock"
flock 9

if [ -f "$prefix/.complete" ]; then exit 0; fi
rm -rf "$prefix" "$deps/src" "$deps/build-expat" "$deps/build-gtest"
mkdir -p "$deps/src"

echo "windows deps: fetching Debian's expat source"
(cd "$deps/src" && apt-get source -q expat/bookworm >/dev/null 2>"$deps/src/apt-source.log") || {
  cat "$deps/src/apt-source.log" >&2; exit 1; }
expat_src=$(find "$deps/src" -maxdepth 1 -type d -name 'expat-*' | head -n 1)
[ -n "$expat_src" ] || { echo "expat source not found" >&2; exit 1; }
# Debian's patches test '#if XML_DTD == 1', which the stock template leaves empty.
sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$expat_src/expat/expat_config.h.cmake"

echo "windows deps: building expat"
cmake -S "$expat_src/expat" -B "$deps/build-expat" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DOBJSTORE_DEPS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TOOLS=OFF \
  -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF >"$deps/build-expat.log" 2>&1 || {
  tail -30 "$deps/build-expat.log" >&2; exit 1; }
cmake --build "$deps/build-expat" --target install >>"$deps/build-expat.log" 2>&1 || {
  tail -30 "$deps/build-expat.log" >&2; exit 1; }

echo "windows deps: building googletest"
cmake -S /usr/src/googletest -B "$deps/build-gtest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DOBJSTORE_DEPS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DCMAKE_CXX_STANDARD=20 -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -DBUILD_SHARED_LIBS=OFF \
  >"$deps/build-gtest.log" 2>&1 || { tail -30 "$deps/build-gtest.log" >&2; exit 1; }
cmake --build "$deps/build-gtest" --target install >>"$deps/build-gtest.log" 2>&1 || {
  tail -30 "$deps/build-gtest.log" >&2; exit 1; }

touch "$prefix/.complete"
echo "windows deps: ready in $prefix"
