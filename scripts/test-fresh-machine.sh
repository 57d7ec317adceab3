#!/usr/bin/env bash
# Tries the checkout as a new user on a fresh Debian 12 would: debootstraps a minimal
# bookworm into a temporary directory, copies the checkout in (without build/), and runs
# there, as root, the README's quick start and then .ci/run; then the native tests as a
# plain user in a copy of their own. Unmounts and removes everything it made, also on failure.
# Needs root, debootstrap and the network.
# Usage: scripts/test-fresh-machine.sh [--security[=URI]] [MIRROR]
# Without MIRROR, the Debian archive this machine's own package sources name. The fresh
# machine's sources are bookworm alone, as debootstrap writes them; --security adds the
# bookworm-security suite, as an installed Debian has it (from URI, else the security archive
# this machine's sources name). Its temporary directory is made under TMPDIR, else /tmp.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

fail() { echo "test-fresh-machine: FAILED: $*" >&2; exit 1; }
usage() { echo "Usage: scripts/test-fresh-machine.sh [--security[=URI]] [MIRROR]" >&2; exit 2; }
security=""
case "${1:-}" in
  --security) security=$("$root/scripts/machine-mirror.sh" --security || true); shift
    [ -n "$security" ] || fail "--security without URI, and no security archive in this machine's package sources: give --security=URI" ;;
  --security=*) security=${1#--security=}; shift; [ -n "$security" ] || usage ;;
  -*) echo "test-fresh-machine: unknown option '$1'" >&2; usage ;;
esac
[ $# -le 1 ] || usage
mirror=${1:-$("$root/scripts/machine-mirror.sh" || true)}
[ -n "$mirror" ] || fail "no MIRROR given and no Debian package source configured on this machine (/etc/apt/sources.list, /etc/apt/sources.list.d/*.sources)"
[ "$(id -u)" = 0 ] || fail "needs root (debootstrap, chroot, mounts)"
command -v debootstrap >/dev/null || fail "debootstrap is missing (scripts/install-deps.sh installs it)"

work=$(mktemp -d "${TMPDIR:-/tmp}/objstore-fresh.XXXXXX")
sys=$work/root
mounted=()
cleanup() {
  local status=$?
  # Innermost first; then make sure nothing is still mounted before anything is removed.
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  if findmnt -rn -o TARGET | grep -q "^$work"; then
    echo "test-fresh-machine: still mounted under $work, left in place" >&2
  else
    rm -rf --one-file-system "$work"
  fi
  exit $status
}
trap cleanup EXIT

step() {  # step NAME COMMAND...: runs the command, prints its time and its status
  local name=$1 start end
  shift
  echo "=== $name"
  start=$(date +%s)
  "$@"
  end=$(date +%s)
  echo "=== $name: ok in $((end - start)) s"
  timings+=("$name: $((end - start)) s")
}
timings=()

quiet() { "$@" >"$work/quiet.log" 2>&1 || { tail -30 "$work/quiet.log" >&2; return 1; }; }
step "debootstrap minbase bookworm" quiet debootstrap --variant=minbase bookworm "$sys" "$mirror"

for m in proc sys dev dev/pts dev/shm; do mkdir -p "$sys/$m"; done
mount -t proc proc "$sys/proc" && mounted+=("$sys/proc")
mount -t sysfs sysfs "$sys/sys" && mounted+=("$sys/sys")
mount -t tmpfs -o mode=755 tmpfs "$sys/dev" && mounted+=("$sys/dev")
for node in null zero full random urandom tty; do
  cp -a "/dev/$node" "$sys/dev/$node"
done
mkdir -p "$sys/dev/pts" "$sys/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$sys/dev/pts" && mounted+=("$sys/dev/pts")
ln -sf pts/ptmx "$sys/dev/ptmx"
# The links a booted machine's /dev has (bash's process substitution opens /dev/fd/N).
ln -sf /proc/self/fd "$sys/dev/fd"
ln -sf /proc/self/fd/0 "$sys/dev/stdin"
ln -sf /proc/self/fd/1 "$sys/dev/stdout"
ln -sf /proc/self/fd/2 "$sys/dev/stderr"
mount -t tmpfs -o mode=1777 tmpfs "$sys/dev/shm" && mounted+=("$sys/dev/shm")
cp /etc/resolv.conf "$sys/etc/resolv.conf"
if [ -n "$security" ]; then
  echo "deb $security bookworm-security main" >>"$sys/etc/apt/sources.list"
  echo "=== the fresh machine's sources, with the security suite:"
else
  echo "=== the fresh machine's sources, without the security suite:"
fi
sed 's/^/    /' "$sys/etc/apt/sources.list"

# The checkout as a clone would have it: tracked and untracked files, no build output.
mkdir -p "$sys/src/objstore"
tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$sys/src/objstore" -xf -

in_root() { chroot "$sys" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 /bin/bash -euo pipefail -c "cd /src/objstore && $1"; }

# The README's quick start, word for word, then a logging switch and the reference host's
# other commands on the test messages.
step "README: scripts/install-deps.sh" in_root "scripts/install-deps.sh"
step "README: cmake --preset native && cmake --build --preset native" \
  in_root "cmake --preset native && cmake --build --preset native"
step "README: objstore-host demo" in_root "build/native/bin/objstore-host demo"
step "README: objstore-host demo --log" in_root 'build/native/bin/objstore-host demo --log /tmp/objstore-demo-$(id -un)'
# Logging of one's own: the private set-up, the demo's records in its log.
step "README: objstore-log setup, the demo, objstore-log show" in_root \
  'eval "$(build/native/bin/objstore-log setup /tmp/objstore-log-$(id -un))"
   build/native/bin/objstore-host demo >/dev/null && build/native/bin/objstore-log show | grep ObjInterpreter'
# No registry service runs on this machine: every tool says how to start it (exit 1); then
# one started by hand, as the README's recipe does it, serves the tools and the demo's log.
step "README: without the service, objstore-log on says how to start it" in_root \
  'status=0; out=$(build/native/bin/objstore-log on 2>&1) || status=$?; echo "$out"
   [ "$status" = 1 ] && grep -q "start it: systemctl start objstored.socket (without systemd: objstored(8) says how)" <<<"$out"'
step "README: objstored by hand, objstore-log on, the demo and its log through it" in_root \
  'd=/tmp/objstore-service-$(id -un); mkdir -p "$d"
   build/native/bin/objstored --foreground --socket "$d/registry.sock" \
       --store "$d/objstore.db" --locks "$d/locks" & pid=$!
   for i in $(seq 100); do [ -S "$d/registry.sock" ] && break; sleep 0.05; done
   export OBJSTORE_REGISTRY_SOCKET=$d/registry.sock ALLUSERSPROFILE=$d OBJSTORE_SHM_DIR=$d/locks; status=0
   { build/native/bin/objstore-log on && build/native/bin/objstore-host demo >/dev/null &&
     build/native/bin/objstore-log show | grep ObjInterpreter; } || status=$?
   kill $pid; wait $pid || true; exit $status'
step "README: objstore-host request/match/summarize/commands" in_root \
  "d=tests/tools/data; h=build/native/bin/objstore-host; \$h request \$d/request.xml --hex && \$h match \$d/request.xml \$d/answer.xml && \$h summarize \$d/answer.xml && \$h commands"
step ".ci/run (as root)" in_root ".ci/run"
# The README's Windows demo, in the prefix the windows tests made.
step "README: objstore-host.exe demo under Wine, wine reg add" in_root \
  "export WINEPREFIX=\$PWD/build/windows/wineprefix WINEDEBUG=-all; wine build/windows/bin/objstore-host.exe demo && wine reg add 'HKLM\\Software\\Vorlent Laser\\Kry\\Local\\vlkr\\Logger' /v startLog /t REG_DWORD /d 1 /f /reg:64 && wineserver -k"

# The native tests as a plain user, in a copy the user owns.
chroot "$sys" useradd --create-home --shell /bin/bash builder
cp -a "$sys/src/objstore" "$sys/home/builder/objstore"
rm -rf "$sys/home/builder/objstore/build"
chroot "$sys" chown -R builder:builder /home/builder/objstore
step "scripts/test-native.sh (as a plain user)" chroot --userspec=builder:builder "$sys" /usr/bin/env -i \
  HOME=/home/builder PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
  /bin/bash -euo pipefail -c "cd /home/builder/objstore && scripts/test-native.sh"

echo "=== test-fresh-machine: all steps passed"
printf '  %s\n' "${timings[@]}"
