#!/usr/bin/env bash
# Builds the two Debian packages with CPack (objstore for a machine that runs hosts,
# objstore-dev for building one), runs lintian on them at pedantic level (any tag that the
# source tree does not override fails), installs them into this machine with dpkg and checks
# what the postinst made (the service's user, the shared directories, the enabled socket;
# systemd-analyze verifies the units). This machine runs no systemd: the registry service is
# started as its socket unit would start it (the socket bound by root with the unit's mode,
# the service run as the unit's user on it). Against the service it runs the demo (as an
# unprivileged user and as root, with logging switched on by the administrator's tool),
# takes over stores of the earlier layout (a sound one with a hot journal another user
# planted: the file the journal names survives, the settings too; a broken one is set
# aside), looks up the manual pages, builds a host project against the installed
# objstore-dev, then removes and purges both.
# It changes the machine: meant for a throwaway CI machine, run as root, one run at a time
# (flock /tmp/objstore-deb.lock scripts/test-deb.sh).
# Usage: scripts/test-deb.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/deb}
case "$build" in /*) ;; *) build=$root/$build ;; esac
state=/var/lib/objstore  # the all-users directory when ALLUSERSPROFILE is unset
logger='HKLM\Software\Vorlent Laser\Kry\Local\vlkr\Logger'
user=nobody     # an unprivileged user, and the other user who plants names in the earlier layout
service_user=objstore
run_dir=/run/objstore
socket=$run_dir/registry.sock
units=/lib/systemd/system
packages=(objstore-dev objstore)  # in the order of removal: the dev package depends on the other

fail() { echo "test-deb: FAILED: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "needs root (dpkg -i)"
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 && fail "$p is already installed here: not touching it"
done
[ -e "$run_dir" ] && fail "$run_dir exists: a registry service runs here, not touching it"
[ -d /run/systemd/system ] && fail "systemd runs here: the postinst would start the service, which this script starts itself; use a machine (a container) without it"
for tool in systemd-analyze python3 sqlite3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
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
contents "$deb" ./usr/bin/objstore-host ./usr/bin/objstore-reg ./usr/bin/objstore-log ./usr/lib/objstore/vlkrobjs.so \
  ./usr/lib/objstore/communicationconfig.xml ./usr/share/man/man1/objstore-host.1.gz \
  ./usr/share/man/man1/objstore-reg.1.gz ./usr/share/man/man1/objstore-log.1.gz ./usr/share/doc/objstore/copyright \
  ./usr/share/doc/objstore/changelog.Debian.gz ./usr/sbin/objstored ./usr/share/man/man8/objstored.8.gz \
  .$units/objstored.socket .$units/objstored.service
grep -Eq '(^|, )adduser(,|$)' <<<"$(dpkg-deb -f "$deb" Depends)" ||
  fail "$(basename "$deb") does not depend on adduser, which its postinst runs"
contents "$dev" ./usr/include/objstore/Interpreter.h ./usr/lib/cmake/objstore/objstoreConfig.cmake \
  ./usr/share/doc/objstore-dev/copyright ./usr/share/doc/objstore-dev/changelog.Debian.gz
dpkg-deb -c "$deb" | grep -q " ./usr/include/" && fail "the headers are in $(basename "$deb")"
[ "$(dpkg-deb -f "$dev" Depends)" = "objstore (= $version)" ] ||
  fail "objstore-dev depends on '$(dpkg-deb -f "$dev" Depends)', not on objstore of its own version"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./postinst ./prerm ./postrm | grep -q ldconfig &&
  fail "a maintainer script of $(basename "$deb") calls ldconfig"

echo "=== lintian, pedantic"
# Overridden tags are shown with the reason the override gives; any other tag, down to the
# informational and pedantic ones, fails the run.
report=$(lintian -I --pedantic --show-overrides --fail-on none "$deb" "$dev" 2> >(grep -v 'running with root privileges' >&2))
echo "${report:-(no tags)}"
grep -Eq '^[EWIP]: ' <<<"$report" && fail "lintian reports tags without an override"

shm_before=$(ls /dev/shm)
installed=0
service_pid=
# The service's system user stays after a purge, as Debian wants; one this run made goes at
# its end, so that the next run makes it again.
user_existed=0
getent passwd "$service_user" >/dev/null && user_existed=1
# A store the machine already has is put aside for the run and put back afterwards: the
# package's directories must be its own, and the purge must not take the machine's data.
saved=
if [ -e "$state" ]; then
  saved=$state.saved-by-test-deb.$$
  mv "$state" "$saved"
  echo "=== $state put aside as $saved for the run"
fi
work=$(mktemp -d)
by_hand=
cleanup() {
  stop_service quiet
  if [ -n "$by_hand" ]; then kill -KILL "$by_hand" 2>/dev/null || true; fi
  if [ "$installed" = 1 ]; then dpkg -P "${packages[@]}" >/dev/null 2>&1 || true; fi
  if [ "$user_existed" = 0 ] && getent passwd "$service_user" >/dev/null; then
    deluser --system --quiet "$service_user" >/dev/null 2>&1 || true
    ! getent group "$service_user" >/dev/null || delgroup --system --quiet "$service_user" >/dev/null 2>&1 || true
  fi
  if [ -n "$saved" ]; then rm -rf "$state" && mv "$saved" "$state"; fi
  rm -rf "$work"
  # The named mutexes this run made in the machine's shared-memory directory.
  for f in $(ls /dev/shm); do grep -qxF "$f" <<<"$shm_before" || rm -f "/dev/shm/$f"; done
}
trap cleanup EXIT

# unit_value UNIT KEY: the last value KEY has in the installed UNIT.
unit_value() {
  sed -n "s/^$2=//p" "$units/$1" | tail -1
}

# start_service: what systemd does for objstored.socket and objstored.service, from what the
# installed units say: root makes the socket's directory and binds the socket with the
# unit's modes; the service's program runs as the unit's user and group, with its umask, and
# is handed the listening socket as fd 3 (LISTEN_PID, LISTEN_FDS).
start_service() {
  local listen mode dir_mode service_group umask exec
  listen=$(unit_value objstored.socket ListenStream)
  mode=$(unit_value objstored.socket SocketMode)
  dir_mode=$(unit_value objstored.socket DirectoryMode)
  service_group=$(unit_value objstored.service Group)
  umask=$(unit_value objstored.service UMask)
  read -r -a exec <<<"$(unit_value objstored.service ExecStart)"
  [ "$listen" = "$socket" ] || fail "objstored.socket listens on '$listen', not on $socket"
  [ "$(unit_value objstored.service User)" = "$service_user" ] ||
    fail "objstored.service runs as '$(unit_value objstored.service User)', not as $service_user"
  python3 - "$listen" "$mode" "$dir_mode" "$service_user" "$service_group" "$umask" "${exec[@]}" \
    <<'EOF' >"$work/objstored.log" 2>&1 &
import grp, os, pwd, socket, sys
listen, mode, dir_mode, user, group, umask = sys.argv[1:7]
command = sys.argv[7:]
os.umask(0o022)
os.mkdir(os.path.dirname(listen))
os.chmod(os.path.dirname(listen), int(dir_mode, 8))
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(listen)
os.chmod(listen, int(mode, 8))
s.listen(128)
os.dup2(s.fileno(), 3)
os.set_inheritable(3, True)
os.environ["LISTEN_PID"] = str(os.getpid())  # exec keeps the pid
os.environ["LISTEN_FDS"] = "1"
os.umask(int(umask, 8))
os.setgroups([])
os.setgid(grp.getgrnam(group).gr_gid)
os.setuid(pwd.getpwnam(user).pw_uid)
os.execv(command[0], command)
EOF
  service_pid=$!
  local i
  for ((i = 0; i < 100; i++)); do
    [ -S "$socket" ] && break
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.05
  done
  sleep 0.2
  if ! kill -0 "$service_pid" 2>/dev/null; then
    wait "$service_pid" || true
    service_pid=
    rm -rf "$run_dir"
    fail "objstored did not start:
$(cat "$work/objstored.log")"
  fi
  [ "$(stat -c '%U %a' "$run_dir")" = "root 755" ] || fail "$run_dir: $(stat -c '%U %a' "$run_dir")"
  [ "$(stat -c '%U %a %F' "$socket")" = "root 666 socket" ] || fail "$socket: $(stat -c '%U %a %F' "$socket")"
  local uids uid
  uids=$(awk '/^Uid:/ { print $2, $3, $4, $5 }' "/proc/$service_pid/status")
  uid=$(id -u "$service_user")
  [ "$uids" = "$uid $uid $uid $uid" ] ||
    fail "objstored runs with the uids $uids (real, effective, saved, file system), not as $service_user"
  echo "objstored (pid $service_pid) serves $socket as $service_user: ${exec[*]}"
}

# stop_service [quiet]: SIGTERM to the service this run started, as systemctl stop does; the
# socket unit's RemoveOnStop takes the socket. Quiet (on the way out): no verdict on how the
# service ended.
stop_service() {
  [ -n "$service_pid" ] || return 0
  kill -TERM "$service_pid" 2>/dev/null || true
  local status=0
  wait "$service_pid" || status=$?
  service_pid=
  rm -rf "$run_dir"
  # 143: it ended on the signal it was sent, without handling it; 0: it handled it.
  [ "${1:-}" = quiet ] || [ "$status" = 0 ] || [ "$status" = 143 ] || fail "objstored exited $status on SIGTERM:
$(cat "$work/objstored.log")"
}

# mode_of PATH: owner, mode and kind, as the checks below compare them.
mode_of() { stat -c '%U %a %F' "$1"; }

# check_state: the all-users directory is root's alone and holds the log, which every user
# writes and which is there before anyone needs it; the service's directories are its
# user's, and nothing of the earlier layout is left in them.
check_state() {
  [ "$(mode_of "$state")" = "root 755 directory" ] || fail "$state: $(mode_of "$state")"
  [ "$(mode_of "$state/registry")" = "$service_user 700 directory" ] || fail "$state/registry: $(mode_of "$state/registry")"
  [ "$(mode_of "$state/locks")" = "$service_user 755 directory" ] || fail "$state/locks: $(mode_of "$state/locks")"
  [ "$(stat -c '%G' "$state/registry") $(stat -c '%G' "$state/locks")" = "$service_user $service_user" ] ||
    fail "groups of the service's directories: $(stat -c '%G' "$state/registry" "$state/locks")"
  local log=$state/vlkr.log
  [ "$(mode_of "$log")" = "root 666 regular empty file" ] || fail "$log: $(mode_of "$log")"
  [ "$(stat -c %h "$log")" = 1 ] || fail "$log has $(stat -c %h "$log") names"
  for f in "$state/registry/objstore.db-journal" "$state/registry/objstore.db-wal" "$state/registry/objstore.db-shm"; do
    [ ! -e "$f" ] && [ ! -L "$f" ] || fail "$f is still there"
  done
  [ -z "$(ls -A "$state/locks")" ] || fail "$state/locks is not empty: $(ls -A "$state/locks")"
  local store=$state/registry/objstore.db
  if [ -e "$store" ]; then
    [ "$(mode_of "$store")" = "$service_user 600 regular file" ] || fail "$store: $(mode_of "$store")"
  fi
}

# check_user: the service's own system account, with no login and the store's directory as
# its home.
check_user() {
  local entry uid
  entry=$(getent passwd "$service_user") || fail "no user $service_user"
  IFS=: read -r _ _ uid _ _ home shell <<<"$entry"
  [ "$uid" -lt 1000 ] || fail "$service_user is no system user (uid $uid)"
  [ "$home" = "$state/registry" ] || fail "home of $service_user: $home"
  [ "$shell" = /usr/sbin/nologin ] || fail "shell of $service_user: $shell"
  [ "$(id -gn "$service_user")" = "$service_user" ] || fail "group of $service_user: $(id -gn "$service_user")"
  [ ! -e "$state/registry/.profile" ] || fail "adduser made a home directory"
}

echo "=== dpkg -i on a machine without the shared state"
installed=1
dpkg -i "$deb" "$dev" 2>&1 | tee "$work/install.log"
[ "${PIPESTATUS[0]}" = 0 ] || fail "dpkg -i failed"
check_state
check_user
[ ! -e "$state/registry/objstore.db" ] || fail "the postinst made a store: the service makes it"
wants=/etc/systemd/system/sockets.target.wants/objstored.socket
[ "$(readlink "$wants")" = "$units/objstored.socket" ] || fail "objstored.socket is not enabled ($wants)"
echo "user $service_user: $(getent passwd "$service_user"); objstored.socket enabled"
# Every directive exists in this systemd and the program they start is there.
systemd-analyze verify "$units/objstored.socket" "$units/objstored.service" ||
  fail "systemd-analyze verify: the units are faulty"
echo "systemd-analyze verify: units sound ($(systemd-analyze --version | head -1))"
# Without systemd the postinst says that the service is not started, and the command that
# starts it; that command, run as it is printed, serves the socket (and makes the store), and
# the purge takes the socket's directory a service left behind.
grep -q "^objstore: systemd is not running here, so the registry service objstored is not started" "$work/install.log" ||
  fail "the postinst does not say that the service is not started"
start_command=$(sed -n 's/^objstore:   \(install -d .*&\)$/\1/p' "$work/install.log")
[ -n "$start_command" ] || fail "the postinst does not give the command that starts the service"
echo "the postinst's command: $start_command"
bash -c "${start_command%&} >'$work/by-hand.log' 2>&1 & echo \$! >'$work/by-hand.pid'"
for ((i = 0; i < 100; i++)); do [ -S "$socket" ] && break; sleep 0.05; done
[ -S "$socket" ] || fail "the postinst's command did not start the service: $(cat "$work/by-hand.log")"
runuser -u "$user" -- env -u OBJSTORE_REGISTRY /usr/bin/objstore-reg query 'HKLM\Software' >/dev/null ||
  fail "a plain user cannot reach the service the postinst's command started"
# A service killed outright leaves its socket, as after a crash: the objstored among the
# processes the command started.
descendants() { local p; for p in $(pgrep -P "$1"); do echo "$p"; descendants "$p"; done; }
by_hand=$(for p in $(descendants "$(cat "$work/by-hand.pid")"); do
  [ "$(cat "/proc/$p/comm" 2>/dev/null)" = objstored ] && echo "$p"; done | head -1)
[ -n "$by_hand" ] || fail "no objstored among the processes the postinst's command started"
kill -KILL "$by_hand"
for ((i = 0; i < 100; i++)); do kill -0 "$by_hand" 2>/dev/null || break; sleep 0.05; done
[ -S "$socket" ] || fail "the killed service left no socket: nothing to check the purge against"
dpkg -P "${packages[@]}"
[ ! -e "$state" ] || fail "$state is still there after dpkg -P"
[ ! -e "$wants" ] && [ ! -L "$wants" ] || fail "$wants is still there after dpkg -P"
[ ! -e "$run_dir" ] || fail "$run_dir is still there after dpkg -P"
getent passwd "$service_user" >/dev/null || fail "dpkg -P removed the user $service_user"

# What an earlier version left: the directories writable for everyone, and names another
# user planted in them at the files every user writes and at the service's lock directory.
# The postinst must take the directories back, drop what was planted and follow none of it.
echo "=== dpkg -i over an earlier layout with names another user planted"
secret=$work/secret
echo "root's alone" >"$secret"
chmod 0600 "$secret"
(umask 0 && mkdir "$state" "$state/registry")
runuser -u "$user" -- ln -s "$secret" "$state/registry/objstore.db-journal"
runuser -u "$user" -- ln -s "$secret" "$state/registry/objstore.db"
runuser -u "$user" -- mkfifo "$state/vlkr.log"
runuser -u "$user" -- mkdir "$state/locks"
runuser -u "$user" -- mkfifo "$state/locks/objstore-lock.planted"
ls -la "$state" "$state/registry" "$state/locks"
dpkg -i "$deb" "$dev"
[ "$(stat -c '%U %a' "$secret")" = "root 600" ] && [ "$(cat "$secret")" = "root's alone" ] ||
  fail "the postinst followed a planted link to $secret"
check_state
[ ! -e "$state/registry/objstore.db" ] || fail "the planted link at the store's name became a store"

# The machine's own defaults, whatever the caller's environment says.
machine=(env -u ALLUSERSPROFILE -u OBJSTORE_REGISTRY -u OBJSTORE_SHM_DIR -u OBJSTORE_REGISTRY_SOCKET)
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
reg() { "${machine[@]}" objstore-reg "$@"; }  # the administrator's tool, as root, on the service

echo "=== the registry service, started as its units say"
start_service
echo "=== objstore-host demo"
# An unprivileged user first: the store is made by the service at the first request.
demo "$user"
store=$state/registry/objstore.db
[ "$(mode_of "$store")" = "$service_user 600 regular file" ] || fail "store: $(mode_of "$store")"
demo root

echo "=== logging switched on with objstore-reg, log in $state"
reg add "$logger" /v startLog /t REG_DWORD /d 1 /f >/dev/null || fail "objstore-reg add through the service exited $?"
reg query "$logger" /v startLog | grep -Eq 'startLog +REG_DWORD +0x1$' || fail "startLog did not reach the service"
demo "$user"
demo root
log=$state/vlkr.log
[ -f "$log" ] || fail "no log file $log"
[ "$(stat -c '%U %a' "$log")" = "root 666" ] || fail "log: $(stat -c '%U %a' "$log"), expected root 666"
# The Local key the administrator's tool made is root's: a host counts it only when its user
# may write it, so the plain user's run logs nothing and root's run logs.
records=$(grep -c 'ObjInterpreter  ObjectStoreInterpreter::GetCommandManager()' "$log" || true)
[ "$records" = 1 ] || fail "expected 1 GetCommandManager record (root's run), found $records:
$(cat "$log")"
echo "log: root's run recorded in $log, the plain user's not (the Local key is root's)"
# The log's lock file, which only the service makes.
[ -n "$(ls -A "$state/locks")" ] || fail "no lock file in $state/locks"
for f in "$state/locks"/*; do
  [ "$(stat -c '%U %a %F %h %s' "$f")" = "$service_user 666 regular file 1 1" ] ||
    [ "$(stat -c '%U %a %F %h %s' "$f")" = "$service_user 666 regular empty file 1 0" ] ||
    fail "lock file $f: $(stat -c '%U %a %F, %h names, %s bytes' "$f")"
done
echo "lock files: $(ls "$state/locks" | tr '\n' ' ')"

echo "=== versions and manual pages"
host_version=$(objstore-host --version) || fail "objstore-host --version exited $?"
echo "$host_version"
[ "$host_version" = "objstore-host $project_version
module $project_version (/usr/lib/objstore/vlkrobjs.so)" ] || fail "objstore-host --version: $host_version"
reg_version=$(objstore-reg --version) || fail "objstore-reg --version exited $?"
echo "$reg_version"
[ "$reg_version" = "objstore-reg $project_version" ] || fail "objstore-reg --version: $reg_version"
service_version=$(objstored --version) || fail "objstored --version exited $?"
echo "$service_version"
[ "$service_version" = "objstored $project_version" ] || fail "objstored --version: $service_version"
for page in objstore-reg objstore-host objstore-log; do
  path=$(man -w "$page") || fail "man -w $page found no manual page"
  [ "$path" = "/usr/share/man/man1/$page.1.gz" ] || fail "man -w $page: $path"
  # The page says where the shared state lives and what moves it: the service's socket, not
  # the store file that no client opens, and the service's own page.
  source=$(zcat "$path")
  for line in ".SH ENVIRONMENT" ".SH FILES" "OBJSTORE_REGISTRY_SOCKET" "$socket" "OBJSTORE_REGISTRY" "$state/vlkr.log" \
      "objstored (8)"; do
    grep -qF -- "$line" <<<"$source" || fail "the manual page of $page has no '$line'"
  done
  ! grep -qF "$state/registry/objstore.db" <<<"$source" || fail "the manual page of $page names the store file"
  echo "man -w $page: $path"
done
path=$(man -w objstored) || fail "man -w objstored found no manual page"
[ "$path" = /usr/share/man/man8/objstored.8.gz ] || fail "man -w objstored: $path"
source=$(zcat "$path")
for line in ".SH FILES" "$socket" "$store" "$state/locks" "objstored.socket" '\-\-check\-store'; do
  grep -qF -- "$line" <<<"$source" || fail "the manual page of objstored has no '$line'"
done
echo "man -w objstored: $path"

echo "=== a host project against objstore-dev"
cmake -S "$root/tests/install/host-project" -B "$work/host" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF >"$work/configure.log" || { cat "$work/configure.log"; fail "host project: configure"; }
grep -q "objstore module: /usr/lib/objstore/vlkrobjs.so" "$work/configure.log" || fail "host project: not the installed package"
cmake --build "$work/host" >/dev/null || fail "host project: build"
out=$("${machine[@]}" "$work/host/host-project") || fail "host project exited $?: $out"
grep -q '^host project: ok$' <<<"$out" || fail "host project: $out"
echo "host project: built against /usr/include/objstore, ran against the installed module"

echo "=== dpkg -r"
stop_service
dpkg -r "${packages[@]}"
for f in /usr/bin/objstore-host /usr/bin/objstore-reg /usr/sbin/objstored /usr/lib/objstore /usr/include/objstore \
         /usr/lib/cmake/objstore /usr/share/man/man1/objstore-reg.1.gz /usr/share/man/man8/objstored.8.gz \
         /usr/share/doc/objstore "$units/objstored.socket" "$units/objstored.service"; do
  [ ! -e "$f" ] || fail "$f is still there after dpkg -r"
done
[ -f "$store" ] || fail "dpkg -r removed the registry store"
[ -f "$log" ] || fail "dpkg -r removed the log"
echo "=== dpkg -P"
# objstore-dev has no maintainer scripts and no conffiles: dpkg -r left nothing of it.
dpkg -P objstore
installed=0
for p in "${packages[@]}"; do
  ! dpkg -s "$p" >/dev/null 2>&1 || fail "$p is still known to dpkg after the purge"
done
[ ! -e "$state" ] || fail "$state is still there after dpkg -P"
[ ! -e "$wants" ] && [ ! -L "$wants" ] || fail "$wants is still there after dpkg -P"

# earlier_layout STORE: the shared state as an earlier version left it, root's directories of
# mode 0755 with the store STORE, its journal and the log in them, all root's and 0666.
earlier_layout() {
  mkdir -m 0755 "$state" "$state/registry"
  cp "$1" "$state/registry/objstore.db"
  : >"$state/registry/objstore.db-journal"
  : >"$state/vlkr.log"
  chmod 0666 "$state/registry/objstore.db" "$state/registry/objstore.db-journal" "$state/vlkr.log"
}
# A store of settings, made with the tool just built, on a private store of root's. (Its
# keys are root's; a store an earlier version made has no owners, and its first writer, the
# service, makes its keys every user's.)
mkdir -m 0700 "$work/old"
test_key='HKLM\Software\objstore-test-deb'
old_reg() { OBJSTORE_REGISTRY=$work/old/objstore.db "$build/bin/objstore-reg" "$@" >/dev/null; }
old_reg add "$test_key" /v kept /t REG_SZ /d "from before" /f
old_reg add "$logger" /v startLog /t REG_DWORD /d 1 /f

# hot_journal NAMED: a rollback journal of the store that SQLite finds hot (its first byte
# set, no lock on the store) and whose end names NAMED as the super-journal: rolling it back
# unlinks NAMED. Written by the other user into the journal every user could write.
hot_journal() {
  python3 - "$1" <<'EOF'
import struct, sys
named = sys.argv[1].encode()
header = b"\x01" + bytes(511)  # hot, and no valid header: nothing to play back but the name
magic = bytes.fromhex("d9d505f920a163d7")
tail = struct.pack(">I", 0x40000000 // 4096 + 1) + named + struct.pack(">II", len(named), sum(named)) + magic
sys.stdout.buffer.write(header + tail)
EOF
}
# The journal does what it is meant to: rolled back on a copy, it unlinks the file it names.
mkdir -m 0700 "$work/probe"
cp "$work/old/objstore.db" "$work/probe/objstore.db"
echo bait >"$work/probe/bait"
hot_journal "$work/probe/bait" >"$work/probe/objstore.db-journal"
sqlite3 "$work/probe/objstore.db" 'PRAGMA integrity_check' >/dev/null 2>&1 || true
[ ! -e "$work/probe/bait" ] || fail "the planted journal is not hot: rolling it back left the file it names"
echo "planted journal checked: rolled back on a copy, it unlinks the file it names"

echo "=== dpkg -i over a sound store of the earlier layout with a planted hot journal"
canary=$work/canary
echo "root's alone" >"$canary"
chmod 0600 "$canary"
earlier_layout "$work/old/objstore.db"
hot_journal "$canary" | runuser -u "$user" -- tee "$state/registry/objstore.db-journal" >/dev/null
output=$(dpkg -i "$deb" "$dev") || fail "dpkg -i exited $?: $output"
installed=1
echo "$output"
[ "$(cat "$canary" 2>/dev/null)" = "root's alone" ] || fail "the planted journal was rolled back: $canary is gone"
grep -q "objstore.db-journal of the earlier layout unread" <<<"$output" || fail "the install log does not say the journal went"
grep -q "passed its check: $store is now the service's" <<<"$output" || fail "the install log does not say the store was taken over"
check_state
[ "$(mode_of "$store")" = "$service_user 600 regular file" ] || fail "store: $(mode_of "$store")"
start_service
reg query "$test_key" /v kept | grep -Eq 'kept +REG_SZ +from before$' || fail "a setting of the earlier store is lost:
$(reg query "$test_key" 2>&1)"
# Logging was switched on in the earlier store: a host sees it through the service (root's:
# the keys of this store, made by root's tool, are root's).
demo root
grep -q 'ObjInterpreter  ObjectStoreInterpreter::GetCommandManager()' "$log" || fail "the earlier store's startLog is not seen"
[ "$(cat "$canary" 2>/dev/null)" = "root's alone" ] || fail "$canary is gone once the service ran"
echo "canary intact, settings of the earlier store read through the service"
stop_service
dpkg -P objstore objstore-dev >/dev/null
installed=0

echo "=== dpkg -i over a broken store of the earlier layout"
broken=$work/broken.db
cp "$work/old/objstore.db" "$broken"
# The first page's b-tree and the schema overwritten past the header: SQLite's check fails.
dd if=/dev/urandom of="$broken" bs=1 seek=100 count=3000 conv=notrunc status=none
earlier_layout "$broken"
output=$(dpkg -i "$deb") || fail "dpkg -i exited $?: $output"
installed=1
echo "$output"
grep -q "failed its check" <<<"$output" || fail "the install log does not say the store failed its check"
aside=$(ls "$state"/registry/objstore.db.broken-* 2>/dev/null) || fail "no store set aside"
[ "$(mode_of "$aside")" = "root 600 regular file" ] || fail "$aside: $(mode_of "$aside")"
cmp -s "$aside" "$broken" || fail "$aside is not the broken store"
grep -qF "kept aside as $aside" <<<"$output" || fail "the install log does not name $aside"
[ ! -e "$store" ] || fail "the broken store is still in place"
start_service
reg add "$test_key" /v new /t REG_DWORD /d 7 /f >/dev/null || fail "objstore-reg add on the new store exited $?"
[ "$(mode_of "$store")" = "$service_user 600 regular file" ] || fail "new store: $(mode_of "$store")"
! reg query "$test_key" /v kept >/dev/null 2>&1 || fail "the new store holds a value of the broken one"
echo "broken store set aside as $aside, a new one made by the service"
stop_service
dpkg -P objstore >/dev/null
installed=0
[ ! -e "$state" ] || fail "$state is still there after dpkg -P"
echo "=== ok"
