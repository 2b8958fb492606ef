#!/usr/bin/env bash
# The set-up as a newcomer meets it: a Debian 12 minbase root with git and
# nothing else, a clean clone of the committed HEAD, then inside the root, as
# root and with a bare environment, `bash tools/run.sh` (offscreen, ended once
# the window is up), `bash tools/test.sh` and `bash tools/test.sh` again.
# Needs root, debootstrap and network; takes the better part of an hour.
#
# usage: tools/fresh_check.sh ROOT [REPOSITORY]
#   ROOT        a folder that does not exist yet, outside the repository; it is
#               deleted at the end unless KEEP_ROOT=1
#   REPOSITORY  the checkout whose HEAD is cloned (default: this one)
# MIRROR names the Debian mirror (default http://deb.debian.org/debian).
# Each step's output goes to ROOT.log/<step>.log; the ctest summaries are
# printed at the end.
set -euo pipefail

[ $# -ge 1 ] || { sed -n '9,12p' "$0"; exit 2; }
root=$(realpath -m "$1")
repo=$(realpath "${2:-$(dirname "$0")/..}")
mirror=${MIRROR:-http://deb.debian.org/debian}
logs=$root.log
window_seconds=15

[ "$(id -u)" -eq 0 ] || { echo "fresh_check.sh needs root (debootstrap, chroot, mounts)"; exit 2; }
[ ! -e "$root" ] || { echo "$root exists; give a new folder"; exit 2; }
case "$root/" in "$repo"/*) echo "keep ROOT outside the repository"; exit 2 ;; esac
mkdir -p "$logs"

mounted=()
cleanup() {
    local i p
    # What still runs inside the root (a build cut short) ends first.
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill "${p#/proc/}" 2>/dev/null
    done
    sleep 1
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount "${mounted[i]}" || umount -l "${mounted[i]}" || true
    done
    # Deleted only when nothing is mounted below it any more.
    if [ "${KEEP_ROOT:-0}" != 1 ] && ! grep -q " $root/" /proc/mounts; then
        rm -rf --one-file-system "$root"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mount_in() {  # mount_in TARGET mount-arguments...
    local target=$root/$1
    shift
    mkdir -p "$target"
    mount "$@" "$target"
    mounted+=("$target")
}
inside() {  # inside LOG COMMAND: runs COMMAND in the root's shell, bare environment
    local log=$1
    shift
    chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        /bin/bash -c "$*" >"$logs/$log.log" 2>&1 &
    wait $!  # unlike a command in the foreground, lets INT and TERM through at once
}
step() { echo "$(date -u +%H:%M:%S) $*"; }

step "debootstrap bookworm minbase from $mirror"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$logs/debootstrap.log" 2>&1
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount_in proc -t proc proc
mount_in sys --bind /sys
mount_in dev/pts -t devpts -o newinstance,ptmxmode=0666 devpts
mount_in dev/shm -t tmpfs -o mode=1777 tmpfs

step "apt-get install git"
inside git "apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends git"
git -C "$repo" bundle create "$root/tmp/sheafwright.bundle" HEAD >"$logs/bundle.log" 2>&1
inside clone "git clone /tmp/sheafwright.bundle /root/sheafwright && rm /tmp/sheafwright.bundle"
step "cloned $(git -C "$repo" rev-parse --short HEAD) into $root/root/sheafwright"

# run.sh ends by exec-ing the tool, so the chroot's process becomes the
# window: once it is sheafwright and still alive some seconds later, the
# window is up.
step "tools/run.sh"
chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    QT_QPA_PLATFORM=offscreen /bin/bash -c 'cd /root/sheafwright && exec bash tools/run.sh' \
    >"$logs/run.log" 2>&1 &
app=$!
until [ "$(cat "/proc/$app/comm" 2>/dev/null)" = sheafwright ]; do
    if ! kill -0 "$app" 2>/dev/null; then
        wait "$app" || true
        echo "run.sh ended before the window started; see $logs/run.log"
        exit 1
    fi
    sleep 2
done
sleep "$window_seconds"
if ! kill -0 "$app" 2>/dev/null; then
    echo "the window ended within ${window_seconds}s; see $logs/run.log"
    exit 1
fi
kill "$app"
wait "$app" || true
step "the window was up for ${window_seconds}s"

status=0
for pass in 1 2; do
    step "tools/test.sh, pass $pass"
    if ! inside "test-$pass" "cd /root/sheafwright && bash tools/test.sh"; then
        echo "tools/test.sh failed on pass $pass; see $logs/test-$pass.log"
        status=1
    fi
    grep -E 'tests passed|tests failed out of|No tests were found' "$logs/test-$pass.log" || true
done
exit $status
