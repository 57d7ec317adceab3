#!/usr/bin/env bash
# Builds the two Debian packages with CPack (objstore for a machine that runs hosts,
# objstore-dev for building one), runs lintian on them (any error or warning that the
# source tree does not override fails), installs them into this machine with dpkg, runs the
# demo against the machine-wide store and log directory (as an unprivileged user and as
# root, with logging switched on by the administrator's tool), looks up the manual pages,
# builds a host project against the installed objstore-dev, then removes and purges both.
# It changes the machine: meant for a throwaway CI machine, run as root, one run at a time
# (flock /tmp/objstore-deb.lock scripts/test-deb.sh).
# Usage: scripts/test-deb.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/deb}
case "$build" in /*) ;; *) build=$root/$build ;; esac
state=/var/lib/objstore  # the all-users directory when ALLUSERSPROFILE is unset
logger='HKLM\Software\Vorlent Laser\Kry\Local\vlkr\Logger'
user=nobody
packages=(objstore-dev objstore)  # in the order of removal: the dev package depends on the other

fail() { echo "test-deb: FAILED: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "needs root (dpkg -i)"
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 && fail "$p is already installed here: not touching it"
done

cmake --preset native -B "$build" -DOBJSTORE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/objstore_*.deb "$build"/objstore-dev_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
project_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$(ls "$build"/objstore_*.deb)
dev=$(ls "$build"/objstore-dev_*.deb)
version=$(dpkg-deb -f "$deb" Version)
[ "${version%-*}" = "$project_version" ] || fail "package version $version, project version $project_version"

# contents PACKAGE FILE...: the package holds every FILE.
contents() {
  local package=$1 listing
  shift
  listing=$(dpkg-deb -c "$package")
  for f in "$@"; do
    grep -q " $f\$" <<<"$listing" || fail "$f is not in $(basename "$package")"
  done
}
for package in "$deb" "$dev"; do
  echo "=== package $(basename "$package")"
  dpkg-deb -f "$package"
  dpkg-deb -c "$package"
  # The shared directories are the postinst's, so that dpkg -r leaves the store.
  dpkg-deb -c "$package" | grep -q " ./var/" && fail "$(basename "$package") ships files under /var"
done
contents "$deb" ./usr/bin/objstore-host ./usr/bin/objstore-reg ./usr/lib/objstore/vlkrobjs.so \
  ./usr/lib/objstore/communicationconfig.xml ./usr/share/man/man1/objstore-host.1.gz \
  ./usr/share/man/man1/objstore-reg.1.gz ./usr/share/doc/objstore/copyright \
  ./usr/share/doc/objstore/changelog.Debian.gz
contents "$dev" ./usr/include/objstore/Interpreter.h ./usr/lib/cmake/objstore/objstoreConfig.cmake \
  ./usr/share/doc/objstore-dev/copyright ./usr/share/doc/objstore-dev/changelog.Debian.gz
dpkg-deb -c "$deb" | grep -q " ./usr/include/" && fail "the headers are in $(basename "$deb")"
[ "$(dpkg-deb -f "$dev" Depends)" = "objstore (= $version)" ] ||
  fail "objstore-dev depends on '$(dpkg-deb -f "$dev" Depends)', not on objstore of its own version"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./postinst ./postrm | grep -q ldconfig &&
  fail "a maintainer script of $(basename "$deb") calls ldconfig"

echo "=== lintian"
# Overridden tags are shown with the reason the override gives; any other error or warning
# fails the run.
report=$(lintian --show-overrides --fail-on none "$deb" "$dev" 2> >(grep -v 'running with root privileges' >&2))
echo "${report:-(no tags)}"
grep -Eq '^[EW]: ' <<<"$report" && fail "lintian reports errors or warnings without an override"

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
work=$(mktemp -d)
cleanup() {
  if [ "$installed" = 1 ]; then dpkg -P "${packages[@]}" >/dev/null 2>&1 || true; fi
  if [ -n "$saved" ]; then rm -rf "$state" && mv "$saved" "$state"; fi
  rm -rf "$work"
  # The named mutexes this run made in the machine's shared-memory directory.
  for f in $(ls /dev/shm); do grep -qxF "$f" <<<"$shm_before" || rm -f "/dev/shm/$f"; done
}
trap cleanup EXIT

# check_state: the shared directories are root's alone, and the files every user writes are
# there before anyone needs them, for everyone.
check_state() {
  [ "$(stat -c '%U %a' "$state")" = "root 755" ] || fail "$state: $(stat -c '%U %a' "$state")"
  [ "$(stat -c '%U %a' "$state/registry")" = "root 755" ] || fail "$state/registry: $(stat -c '%U %a' "$state/registry")"
  for f in "$state/registry/objstore.db" "$state/registry/objstore.db-journal" "$state/vlkr.log"; do
    [ "$(stat -c '%U %a %F' "$f")" = "root 666 regular empty file" ] || fail "$f: $(stat -c '%U %a %F' "$f")"
  done
}

echo "=== dpkg -i on a machine without the shared state"
installed=1
dpkg -i "$deb" "$dev"
check_state
dpkg -P "${packages[@]}"
[ ! -e "$state" ] || fail "$state is still there after dpkg -P"

# What an earlier version left: both directories writable for everyone, and names another
# user planted in them at the files every user writes. The postinst must take the
# directories back, drop what was planted and follow none of it.
echo "=== dpkg -i over an earlier layout with names another user planted"
secret=$work/secret
echo "root's alone" >"$secret"
chmod 0600 "$secret"
(umask 0 && mkdir "$state" "$state/registry")
runuser -u "$user" -- ln -s "$secret" "$state/registry/objstore.db-journal"
runuser -u "$user" -- mkfifo "$state/vlkr.log"
ls -la "$state" "$state/registry"
dpkg -i "$deb" "$dev"
[ "$(stat -c '%U %a' "$secret")" = "root 600" ] && [ "$(cat "$secret")" = "root's alone" ] ||
  fail "the postinst followed the planted link to $secret"
check_state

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

echo "=== versions and manual pages"
host_version=$(objstore-host --version) || fail "objstore-host --version exited $?"
echo "$host_version"
[ "$host_version" = "objstore-host $project_version
module $project_version (/usr/lib/objstore/vlkrobjs.so)" ] || fail "objstore-host --version: $host_version"
reg_version=$(objstore-reg --version) || fail "objstore-reg --version exited $?"
echo "$reg_version"
[ "$reg_version" = "objstore-reg $project_version" ] || fail "objstore-reg --version: $reg_version"
for page in objstore-reg objstore-host; do
  path=$(man -w "$page") || fail "man -w $page found no manual page"
  [ "$path" = "/usr/share/man/man1/$page.1.gz" ] || fail "man -w $page: $path"
  # The page says where the shared state lives and what moves it.
  source=$(zcat "$path")
  for line in ".SH ENVIRONMENT" ".SH FILES" "OBJSTORE_REGISTRY" "$state/registry/objstore.db" "$state/vlkr.log"; do
    grep -qF "$line" <<<"$source" || fail "the manual page of $page has no '$line'"
  done
  echo "man -w $page: $path"
done

echo "=== a host project against objstore-dev"
cmake -S "$root/tests/install/host-project" -B "$work/host" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF >"$work/configure.log" || { cat "$work/configure.log"; fail "host project: configure"; }
grep -q "objstore module: /usr/lib/objstore/vlkrobjs.so" "$work/configure.log" || fail "host project: not the installed package"
cmake --build "$work/host" >/dev/null || fail "host project: build"
out=$("${machine[@]}" "$work/host/host-project") || fail "host project exited $?: $out"
grep -q '^host project: ok$' <<<"$out" || fail "host project: $out"
echo "host project: built against /usr/include/objstore, ran against the installed module"

echo "=== dpkg -r"
dpkg -r "${packages[@]}"
for f in /usr/bin/objstore-host /usr/bin/objstore-reg /usr/lib/objstore /usr/include/objstore \
         /usr/lib/cmake/objstore /usr/share/man/man1/objstore-reg.1.gz /usr/share/doc/objstore; do
  [ ! -e "$f" ] || fail "$f is still there after dpkg -r"
done
[ -f "$state/registry/objstore.db" ] || fail "dpkg -r removed the registry store"
[ -f "$log" ] || fail "dpkg -r removed the log"
echo "=== dpkg -P"
# objstore-dev has no maintainer scripts and no conffiles: dpkg -r left nothing of it.
dpkg -P objstore
installed=0
for p in "${packages[@]}"; do
  ! dpkg -s "$p" >/dev/null 2>&1 || fail "$p is still known to dpkg after the purge"
done
[ ! -e "$state" ] || fail "$state is still there after dpkg -P"
echo "=== ok"
