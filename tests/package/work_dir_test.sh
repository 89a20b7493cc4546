#!/usr/bin/env bash
# The install test's clean-up against what a killed run leaves: a debootstrap target (fresh/) with
# proc, a tmpfs /dev and a bound device node mounted as debootstrap mounts them, a process chrooted
# into it, and the unpacked root/ with its own mounts. Everything must go: no mount, no process, no
# file. Needs root (mounts, chroot).
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/work_dir.sh"

[ "$(id -u)" -eq 0 ] || { echo "FAIL: must run as root (mounts and chroot)" >&2; exit 1; }
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

work=$(mktemp -d /var/tmp/lumetta-work-dir-test.XXXXXX)
sleeper=""
# Whatever this test itself fails to clear goes here, so a failing run leaves nothing either.
last_resort() {
  [ -n "$sleeper" ] && kill -KILL "$sleeper" 2> /dev/null
  while read -r m; do umount -l "$m" 2> /dev/null; done < <(mounts_under "$work")
  [ -z "$(mounts_under "$work")" ] && rm -rf --one-file-system "$work"
}
trap last_resort EXIT

# A process whose root is the debootstrap target: sleep with the libraries it needs.
fresh=$work/fresh
mkdir -p "$fresh/bin" "$fresh/proc" "$fresh/sys" "$fresh/dev" "$work/root/proc" "$work/root/dev/shm"
cp /bin/sleep "$fresh/bin/"
for lib in $(ldd /bin/sleep | grep -o '/[^ ]*'); do
  mkdir -p "$fresh$(dirname "$lib")" && cp "$lib" "$fresh$lib"
done
mount -t proc proc "$fresh/proc" || fail "cannot mount proc"
mount -t tmpfs nodev "$fresh/dev" || fail "cannot mount a tmpfs"
touch "$fresh/dev/null" && mount -o bind /dev/null "$fresh/dev/null" || fail "cannot bind /dev/null"
mount -t proc proc "$work/root/proc" || fail "cannot mount proc in root/"
mount -t tmpfs -o size=1m tmpfs "$work/root/dev/shm" || fail "cannot mount a tmpfs in root/"
chroot "$fresh" /bin/sleep 600 &
sleeper=$!
in_fresh() { [ "$(readlink "/proc/$sleeper/root" 2> /dev/null)" = "$fresh" ]; }
for _ in $(seq 1 50); do
  in_fresh && break
  sleep 0.1
done
in_fresh || fail "the chrooted sleep did not start"
[ "$(mounts_under "$work" | wc -l)" -eq 5 ] || fail "expected 5 mounts to clear: $(mounts_under "$work")"

clear_work_dir "$work" || fail "clear_work_dir reported a mount it could not remove"
left=$(mounts_under "$work")
[ -z "$left" ] || fail "mounts left: $left"
in_fresh && fail "the process chrooted into fresh/ is still running"
[ ! -e "$work" ] || fail "$work is still there: $(ls -A "$work")"
kill -KILL "$sleeper" 2> /dev/null
wait "$sleeper" 2> /dev/null
[ "$failures" -eq 0 ] && echo "work dir test: every mount, process and file cleared"
exit $((failures > 0))
