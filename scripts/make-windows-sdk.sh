#!/usr/bin/env bash
# Makes the Windows SDK, objstore-<version>-win32.zip, from the windows build and proves it:
# the zip holds what a host developer needs, a host built as the platform's compiler builds
# one, linked against the zip's own import library, drives the zip's stripped module under
# Wine, and the zip's sample host, built against the zip's CMake package alone, runs beside
# its module. Usage: scripts/make-windows-sdk.sh [BUILD_DIR]; the zip lands in BUILD_DIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/windows}
case "$build" in /*) ;; *) build=$root/$build ;; esac

"$root/scripts/build-windows-deps.sh"
cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && cpack -G ZIP >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
module=$(sed -n 's/^OBJSTORE_MODULE_NAME:STRING=//p' "$build/CMakeCache.txt")
zip=$build/objstore-$version-win32.zip
echo "make-windows-sdk: $zip"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$zip")
sdk=$work/objstore-$version-win32
# objstore-log.exe: until the SDK's install rules name it, it is added to the zip here.
if [ ! -f "$sdk/bin/objstore-log.exe" ]; then
  # Stripped, as the install of the other programs leaves them.
  i686-w64-mingw32-strip -o "$sdk/bin/objstore-log.exe" "$build/bin/objstore-log.exe"
  rm -f "$zip"
  (cd "$work" && cmake -E tar cf "$zip" --format=zip "objstore-$version-win32")
fi
missing=0
for f in README.txt bin/$module.dll bin/$module.dll.debug bin/objstore-host.exe bin/objstore-log.exe bin/communicationconfig.xml \
    lib/$module.lib include/objstore/Interpreter.h include/objstore/Data.h include/objstore/Command.h \
    include/objstore/CommandManager.h include/objstore/PacketManager.h include/objstore/HostTypes.h \
    lib/cmake/objstore/objstoreConfig.cmake sample-host/CMakeLists.txt sample-host/main.cpp; do
  [ -f "$sdk/$f" ] || { echo "make-windows-sdk: missing $f" >&2; missing=1; }
done
[ $missing = 0 ] || exit 1
# Stripped: no symbol table left in the shipped module, the debug file named by its link.
objdump=i686-w64-mingw32-objdump
if "$objdump" -t "$sdk/bin/$module.dll" | grep -q '^\[ *[0-9]*\]'; then
  echo "make-windows-sdk: $module.dll still carries symbols" >&2; exit 1
fi
"$objdump" -h "$sdk/bin/$module.dll" | grep -q gnu_debuglink || { echo "make-windows-sdk: no debug link" >&2; exit 1; }

# The platform compiler's host against the SDK alone: its import library, its module.
lld-link /nologo /machine:x86 /subsystem:console /entry:hostEntry /nodefaultlib \
  "/out:$sdk/bin/msvc_abi_host.exe" "$build/tests/abi/MsvcHost.obj" "$build/tests/abi/kernel32.lib" \
  "$sdk/lib/$module.lib"
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1 || true
wine wineboot -i </dev/null >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
(cd "$sdk/bin" && timeout 120 wine msvc_abi_host.exe </dev/null) | tee "$work/host.out"
grep -q ' checks, 0 failed' "$work/host.out"
(cd "$sdk/bin" && timeout 120 wine objstore-host.exe demo </dev/null) >"$work/demo.out"
grep -q '^verdict: *answer' "$work/demo.out" || { cat "$work/demo.out"; echo "make-windows-sdk: the demo did not run" >&2; exit 1; }
# The log tool from the zip, beside the module it reads the vendor identity for: the switches
# of its own vendor key are shown.
(cd "$sdk/bin" && timeout 120 wine objstore-log.exe status </dev/null) >"$work/log.out"
grep -q '^key: *HKEY_LOCAL_MACHINE\\Software\\Vorlent Laser\\Kry\\Local\\vlkr\\Logger' "$work/log.out" ||
  { cat "$work/log.out"; echo "make-windows-sdk: objstore-log did not run" >&2; exit 1; }
# The sample host as a developer builds it: the SDK's CMake package and headers, nothing of
# the build tree; then run from the folder of the module it loads.
cmake -S "$sdk/sample-host" -B "$work/sample-host" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -Dobjstore_DIR="$sdk/lib/cmake/objstore" >"$work/sample-host.log" 2>&1 &&
  cmake --build "$work/sample-host" >>"$work/sample-host.log" 2>&1 ||
  { cat "$work/sample-host.log"; echo "make-windows-sdk: the sample host does not build against the SDK" >&2; exit 1; }
cp "$work/sample-host/host-project.exe" "$sdk/bin/"
(cd "$sdk/bin" && timeout 120 wine host-project.exe </dev/null) | tee "$work/sample-host.out"
grep -q '^host project: ok' "$work/sample-host.out" || { echo "make-windows-sdk: the sample host failed" >&2; exit 1; }
echo "make-windows-sdk: ok"
