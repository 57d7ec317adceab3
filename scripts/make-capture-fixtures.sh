#!/usr/bin/env bash
# Makes the captures each build's tests replay from the other build: objstore-host demo with
# capture on, natively (tests/capture/data/demo-linux.jsonl) and under Wine
# (tests/capture/data/demo-windows.jsonl). Each run has a module copy of its own with a
# vendor of its own, so that neither the machine's registry nor the Wine prefix keeps a switch.
# Usage: scripts/make-capture-fixtures.sh [NATIVE_BUILD_DIR [WINDOWS_BUILD_DIR]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native=${1:-$root/build/native}
windows=${2:-$root/build/windows}
data=$root/tests/capture/data
work=$(mktemp -d)
trap 'rm -rf "$work"; [ -z "${WINEPREFIX:-}" ] || wineserver -k >/dev/null 2>&1 || true' EXIT
config='<?xml version="1.0"?><config><VendorRegistryName>ObjstoreCaptureFixture</VendorRegistryName><ManufacturerPrefix>FIXT</ManufacturerPrefix><Manufacturer>Fixture Works</Manufacturer></config>'

# Natively: a private store and all-users directory under the work directory.
mkdir -p "$work/linux/module" "$work/linux/allusers" "$work/linux/registry" "$work/linux/locks"
cp "$native/bin/vlkrobjs.so" "$work/linux/module/fixtobjs.so"
echo "$config" >"$work/linux/module/communicationconfig.xml"
(
  export ALLUSERSPROFILE=$work/linux/allusers OBJSTORE_REGISTRY=$work/linux/registry/objstore.db \
    OBJSTORE_SHM_DIR=$work/linux/locks OBJSTORE_REGISTRY_SOCKET=$work/linux/no-service.sock
  "$native/bin/objstore-log" --module "$work/linux/module/fixtobjs.so" capture on >/dev/null
  "$native/bin/objstore-host" --module "$work/linux/module/fixtobjs.so" demo >/dev/null
)
cp "$(ls "$work"/linux/allusers/captures/*.jsonl | head -1)" "$data/demo-linux.jsonl"

# Under Wine: the prefix the windows tests use (Wine sets the all-users directory itself);
# the fixture vendor's tree and the capture are removed after.
export WINEPREFIX=$windows/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
mkdir -p "$WINEPREFIX" "$work/windows/module"
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot -i </dev/null >/dev/null 2>&1
cp "$windows/bin/vlkrobjs.dll" "$work/windows/module/fixtobjs.dll"
echo "$config" >"$work/windows/module/communicationconfig.xml"
module=$(winepath -w "$work/windows/module/fixtobjs.dll")
captures=$WINEPREFIX/drive_c/ProgramData/captures
before=$(ls "$captures" 2>/dev/null || true)
wine "$windows/bin/objstore-log.exe" --module "$module" capture on >/dev/null
wine "$windows/bin/objstore-host.exe" --module "$module" demo >/dev/null
wine reg delete 'HKLM\Software\ObjstoreCaptureFixture' /f /reg:64 >/dev/null 2>&1 || true
made=$(comm -13 <(echo "$before" | sort) <(ls "$captures" | sort) | head -1)
[ -n "$made" ] || { echo "no capture was made under Wine" >&2; exit 1; }
cp "$captures/$made" "$data/demo-windows.jsonl"
rm -f "$captures/$made"
chmod 644 "$data"/demo-*.jsonl
echo "made $data/demo-linux.jsonl and $data/demo-windows.jsonl"
