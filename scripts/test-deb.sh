#!/usr/bin/env bash
# Builds the Debian package with CPack, installs it into this machine with dpkg, runs the demo
# against the machine-wide store and log directory (as an unprivileged user and as root, with
# logging switched on by the administrator's tool), then removes and purges the package.
# It changes the machine: meant for a throwaway CI machine, run as root.
# Usage: scripts/test-deb.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/deb}
case "$build" in /*) ;; *) build=$root/$build ;; esac
state=/var/lib/objstore  # the all-users directory when ALLUSERSPROFILE is unset
logger='HKLM\Software\Vorlent Laser\Kry\Local\vlkr\Logger'
user=nobody

fail() { echo "test-deb: FAILED: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "needs root (dpkg -i)"
dpkg -s objstore >/dev/null 2>&1 && fail "objstore is already installed here: not touching it"

cmake --preset native -B "$build" -DOBJSTORE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/objstore_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/objstore_*.deb)
echo "=== package $deb"
dpkg-deb -f "$deb"
listing=$(dpkg-deb -c "$deb")
echo "$listing"
for f in ./usr/bin/objstore-host ./usr/bin/objstore-reg ./usr/lib/objstore/vlkrobjs.so \
         ./usr/include/objstore/Interpreter.h ./usr/lib/cmake/objstore/objstoreConfig.cmake; do
  grep -q " $f\$" <<<"$listing" || fail "$f is not in the package"
done
for d in "./var/lib/objstore/" "./var/lib/objstore/registry/"; do
  grep -Eq "^drwxr-xr-x root/root .* $d\$" <<<"$listing" || fail "$d is not in the package with mode 0755"
done

shm_before=$(ls /dev/shm)
installed=0
# A store the machine already has is put aside for the run and put back afterwards: the
# package's directories must be its own, and the purge must not take the machine's data.
saved=
if [ -e "$state" ]; then
  saved=$state.saved-by-test-deb.$$
  mv "$state" "$saved"
  echo "=== $state put aside as $saved for the run"
fi
cleanup() {
  if [ "$installed" = 1 ]; then dpkg -P objstore >/dev/null 2>&1 || true; fi
  if [ -n "$saved" ]; then rm -rf "$state" && mv "$saved" "$state"; fi
  # The named mutexes this run made in the machine's shared-memory directory.
  for f in $(ls /dev/shm); do grep -qxF "$f" <<<"$shm_before" || rm -f "/dev/shm/$f"; done
}
trap cleanup EXIT

echo "=== dpkg -i"
dpkg -i "$deb"
installed=1
[ "$(stat -c %a "$state")" = 755 ] || fail "$state has mode $(stat -c %a "$state")"
[ "$(stat -c %a "$state/registry")" = 755 ] || fail "$state/registry has mode $(stat -c %a "$state/registry")"
# The files every user writes are there before anyone needs them, for everyone.
for f in "$state/registry/objstore.db" "$state/registry/objstore.db-journal" "$state/vlkr.log"; do
  [ "$(stat -c '%U %a %F' "$f")" = "root 666 regular empty file" ] || fail "$f: $(stat -c '%U %a %F' "$f")"
done

# The machine's own defaults, whatever the caller's environment says.
machine=(env -u ALLUSERSPROFILE -u OBJSTORE_REGISTRY -u OBJSTORE_SHM_DIR)
demo() {  # demo WHO: runs objstore-host demo as WHO and checks its verdict
  local out
  if [ "$1" = root ]; then
    out=$(cd / && "${machine[@]}" objstore-host demo) || fail "objstore-host demo as $1 exited $?"
  else
    out=$(cd / && runuser -u "$1" -- "${machine[@]}" objstore-host demo) || fail "objstore-host demo as $1 exited $?"
  fi
  grep -Eq '^module: +/usr/lib/objstore/vlkrobjs.so$' <<<"$out" || fail "demo as $1 did not load the installed module:
$out"
  grep -Eq '^verdict: +answer$' <<<"$out" || fail "demo as $1: no answer verdict:
$out"
  grep -q '^foreign answer: verdict not an answer' <<<"$out" || fail "demo as $1: the foreign answer was taken:
$out"
  echo "demo as $1: verdict answer, foreign answer refused"
}

echo "=== objstore-host demo"
# An unprivileged user first: the store the package made is filled by whoever comes first.
demo "$user"
[ "$(stat -c '%U %a' "$state/registry/objstore.db")" = "root 666" ] ||
  fail "store: $(stat -c '%U %a' "$state/registry/objstore.db"), expected root 666"
demo root

echo "=== logging switched on with objstore-reg, log in $state"
"${machine[@]}" objstore-reg add "$logger" /v startLog /t REG_DWORD /d 1 /f >/dev/null
demo "$user"
demo root
log=$state/vlkr.log
[ -f "$log" ] || fail "no log file $log"
[ "$(stat -c '%U %a' "$log")" = "root 666" ] || fail "log: $(stat -c '%U %a' "$log"), expected root 666"
records=$(grep -c 'ObjInterpreter  ObjectStoreInterpreter::GetCommandManager()' "$log" || true)
[ "$records" = 2 ] || fail "expected 2 GetCommandManager records (one per run), found $records:
$(cat "$log")"
echo "log: $records runs recorded in $log"

echo "=== dpkg -r"
dpkg -r objstore
for f in /usr/bin/objstore-host /usr/bin/objstore-reg /usr/lib/objstore/vlkrobjs.so /usr/include/objstore; do
  [ ! -e "$f" ] || fail "$f is still there after dpkg -r"
done
[ -f "$state/registry/objstore.db" ] || fail "dpkg -r removed the registry store"
echo "=== dpkg -P"
dpkg -P objstore
installed=0
[ ! -e "$state" ] || fail "$state is still there after dpkg -P"
echo "=== ok"
