#!/usr/bin/env bash
# Records NAME.expected beside each NAME.xml given: the map the platform's XML document
# component gives for the file under Wine (scripts/config-corpus/probe.cpp), entries in
# document order. For a file the component does not load, the reason is ours (the
# component gives none): what objstore-host config of the native build says, so that
# build must exist. An "excluded:" line in an existing .expected is kept.
# Usage: scripts/record-config-corpus.sh FILE.xml...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
host=$root/build/native/bin/objstore-host
work=$(mktemp -d)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
i686-w64-mingw32-g++ -O1 -static -o "$work/probe.exe" "$root/scripts/config-corpus/probe.cpp" -lole32 -loleaut32 -luuid
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
wine wineboot -i </dev/null >/dev/null 2>&1
for file in "$@"; do
  path=$(cd "$(dirname "$file")" && pwd)/$(basename "$file")
  expected=${path%.xml}.expected
  excluded=$(grep '^excluded: ' "$expected" 2>/dev/null || true)
  answer=$(wine "$work/probe.exe" "Z:$path" </dev/null | tr -d '\r' | tail -n +2)
  {
    [ -z "$excluded" ] || echo "$excluded"
    case "$answer" in
      "NO CONFIG") echo "refused: no config element" ;;
      "NO CHILDREN") echo "refused: no children" ;;
      "NOT LOADED"*)
        ours=$(OBJSTORE_REGISTRY=$work/registry.db ALLUSERSPROFILE=$work "$host" config "$path" | sed -n 's/^not read: //p' || true)
        case "$ours" in
          "not well-formed"*) echo "refused: not well-formed" ;;
          "unknown encoding"*) echo "refused: unknown encoding" ;;
          *) echo "refused: not well-formed" ;;
        esac ;;
      *) echo "$answer" ;;
    esac
  } >"$expected"
  echo "$(basename "$expected"): $(head -c 60 "$expected" | head -1)"
done
