#!/usr/bin/env bash
# What a new user does with the package: a fresh Debian 12 (bookworm, minbase, debootstrapped from
# the archive this machine's own apt configuration names), `apt-get install ./lumetta_*.deb` there,
# then `apt-get install xvfb` as a user without a screen would, and lumetta-testsrc and lumetta
# played headless inside it (Xvfb, Mesa's lavapipe, SDL's disk audio driver): statistics lines with
# pictures arriving, the test tone in the audio file.
#
# The debootstrapped base system and the downloaded packages are kept under /var/cache/lumetta
# ($LUMETTA_PACKAGE_CACHE) between runs (made once, under a lock). The chroot, its mounts and its processes go on every exit,
# also on failure and on a signal; what a killed run left behind is cleared by the next one. An
# archive that cannot be reached is a failure that says so, never a skip.
# Usage: install_test.sh <build-dir> <version>
set -uo pipefail

build=$1 version=$2
cache=${LUMETTA_PACKAGE_CACHE:-/var/cache/lumetta}   # kept between runs; another place for a cold run
base_tar=$cache/bookworm-minbase.tar.gz
apt_archives=$cache/bookworm-apt-archives
patience=${LUMETTA_INSTALL_TEST_PATIENCE:-90}   # seconds for each wait; ctest's TIMEOUT covers them all
video_uuid=d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d01   # lumetta-testsrc's own flow ids
audio_uuid=d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d02

work=""
die() {
  echo "FAIL: $*" >&2
  local log
  for log in xvfb.log testsrc.log lumetta.err; do
    [ -n "$work" ] && [ -s "$work/$log" ] && { echo "--- $log" >&2; tail -n 15 "$work/$log" >&2; }
  done
  exit 1
}
say() { echo "install test: $*"; }

[ "$(id -u)" -eq 0 ] || die "must run as root (debootstrap, chroot and mounts)"
for tool in debootstrap chroot cpack python3; do
  command -v "$tool" > /dev/null || die "$tool is missing (scripts/setup installs debootstrap)"
done

# --- clean-up: processes whose root is in the work directory, then the mounts, then the files ----
# Every run works in a directory of its own with its pid in it, so a later run can tell a dead
# run's leftovers from a live run's work.
source "$(dirname "${BASH_SOURCE[0]}")/work_dir.sh"
for stale in /var/tmp/lumetta-install-test.*; do
  [ -d "$stale" ] || continue
  owner=$(cat "$stale/owner.pid" 2> /dev/null)
  if [ -z "$owner" ] || ! kill -0 "$owner" 2> /dev/null; then
    say "clearing what an ended run left: $stale"
    clear_work_dir "$stale"
  fi
done

work=$(mktemp -d /var/tmp/lumetta-install-test.XXXXXX)
echo $$ > "$work/owner.pid"
root=$work/root
cleanup() { clear_work_dir "$work"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# --- the package, as scripts/package and the package test make it ---------------------------------
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; die "cpack failed"; }
deb=$work/out/lumetta_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || die "cpack made no $(basename "$deb"): $(ls "$work/out")"

# --- a fresh Debian 12 ----------------------------------------------------------------------------
uri=$(bash "$(dirname "${BASH_SOURCE[0]}")/../../scripts/archive-uri") || die "no archive to install from"
mkdir -p "$cache" "$apt_archives/partial"
(
  flock 9
  [ -s "$base_tar" ] && exit 0
  say "debootstrap bookworm (minbase) from $uri, once; kept in $base_tar"
  fresh=$work/fresh
  if ! debootstrap --variant=minbase bookworm "$fresh" "$uri" > "$work/debootstrap.log" 2>&1; then
    tail -n 20 "$work/debootstrap.log" >&2
    echo "FAIL: the Debian archive $uri cannot be reached or refused debootstrap (log above)" >&2
    exit 1
  fi
  tar -C "$fresh" -czf "$base_tar.tmp" . && mv "$base_tar.tmp" "$base_tar"
  rm -rf --one-file-system "$fresh"
) 9> "$cache/bookworm-minbase.lock" || exit 1

mkdir "$root" && tar -C "$root" -xzf "$base_tar" || die "cannot unpack $base_tar"
mount -t proc proc "$root/proc" || die "cannot mount proc in the chroot"
mkdir -p "$root/dev/shm" && mount -t tmpfs -o size=256m,mode=1777 tmpfs "$root/dev/shm" ||
  die "cannot mount a tmpfs for the MXL domain"
mount --bind "$apt_archives" "$root/var/cache/apt/archives" || die "cannot bind the package cache"
# The machine's own apt settings for reaching its archive (proxies, a snapshot's validity dates).
for f in /etc/apt/apt.conf /etc/apt/apt.conf.d/*; do
  [ -f "$f" ] && grep -q '^[[:space:]]*Acquire::' "$f" && cp "$f" "$root/etc/apt/apt.conf.d/"
done
echo "deb $uri bookworm main" > "$root/etc/apt/sources.list"
cp "$deb" "$root/tmp/"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

say "apt-get install ./$(basename "$deb")"
# Runs in other build trees share the package cache, and apt locks it while it works.
exec 7> "$cache/bookworm-apt.lock"
flock 7
in_root apt-get -q --error-on=any update > "$work/apt.log" 2>&1 ||
  { tail -n 20 "$work/apt.log" >&2; die "apt-get update in the chroot failed: the archive $uri cannot be reached"; }
in_root env DEBIAN_FRONTEND=noninteractive apt-get -q -y install "/tmp/$(basename "$deb")" >> "$work/apt.log" 2>&1 ||
  { tail -n 30 "$work/apt.log" >&2; die "apt-get install of the package failed"; }
in_root env DEBIAN_FRONTEND=noninteractive apt-get -q -y install --no-install-recommends xvfb >> "$work/apt.log" 2>&1 ||
  { tail -n 30 "$work/apt.log" >&2; die "apt-get install xvfb failed"; }
in_root dpkg-query -W -f='${Version}' lumetta | grep -qx "$version" || die "dpkg does not list lumetta $version"
if in_root dpkg-query -W -f='${Status}' libsdl3-0 2> /dev/null | grep -q installed; then
  die "a system SDL3 got installed: the test would not show the package's own"
fi
# Versions the archive no longer has leave the kept cache, so it does not grow run after run.
in_root apt-get -q autoclean >> "$work/apt.log" 2>&1
exec 7>&-
in_root lumetta --version | grep -qx "Lumetta $version" || die "lumetta --version inside the chroot"
# Every program of the package starts: its libraries are all there.
for program in $(in_root dpkg -L lumetta | grep '^/usr/bin/'); do
  in_root "$program" --version > "$work/version.out" 2>&1 ||
    die "$program --version inside the chroot: $(cat "$work/version.out")"
done

# --- playing, headless ----------------------------------------------------------------------------
testsrc_pid="" lumetta_pid=""
wait_for() {  # wait_for <what> <command...>: polls the command until it succeeds or patience ends
  local what=$1 deadline=$((SECONDS + patience)); shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || die "no $what within ${patience}s"
    sleep 0.2
  done
}
alive() { kill -0 "$1" 2> /dev/null || die "$2 ended early"; }

mkfifo "$work/displayfd"
exec 8<> "$work/displayfd"
chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin Xvfb -displayfd 8 -screen 0 1280x720x24 -nolisten tcp -noreset \
  > "$work/xvfb.log" 2>&1 &
display=""
read -r -t "$patience" display <&8 || die "Xvfb did not start"
exec 8>&-

chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin lumetta-testsrc --domain /dev/shm/mxl --size 640x360 \
  --rate 25/1 > "$work/testsrc.log" 2>&1 &
testsrc_pid=$!
flows_there() {
  alive "$testsrc_pid" lumetta-testsrc
  [ -d "$root/dev/shm/mxl/$video_uuid.mxl-flow" ] && [ -d "$root/dev/shm/mxl/$audio_uuid.mxl-flow" ]
}
wait_for "flows from lumetta-testsrc" flows_there

mkdir -m 700 "$root/tmp/xdg"
chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp DISPLAY=":$display" XDG_RUNTIME_DIR=/tmp/xdg \
  SDL_AUDIO_DRIVER=disk SDL_AUDIO_DISK_OUTPUT_FILE=/tmp/audio.raw \
  /bin/sh -c 'cd /tmp && exec lumetta -d /dev/shm/mxl -v "$0" -a "$1" --sync' "$video_uuid" "$audio_uuid" \
  > "$work/lumetta.out" 2> "$work/lumetta.err" &
lumetta_pid=$!

# Pictures arriving: five statistics lines with frames shown and the grain index moving on.
playing() {
  alive "$lumetta_pid" lumetta
  [ "$(grep -cE '^fps=([1-9][0-9]*\.[0-9]|0\.[1-9])' "$work/lumetta.out")" -ge 5 ]
}
wait_for "five statistics lines with pictures" playing
# The SDL3 it plays with is the package's own (Debian 12 has none); seen from here, under the root.
awk -v lib="$root/usr/lib/lumetta/sdl3/libSDL3.so.0" '$6 == lib {found = 1} END {exit !found}' "/proc/$lumetta_pid/maps" ||
  die "lumetta has not loaded /usr/lib/lumetta/sdl3/libSDL3.so.0: $(grep -i sdl "/proc/$lumetta_pid/maps" | head -n 3)"
kill -TERM "$lumetta_pid" 2> /dev/null
wait "$lumetta_pid" 2> /dev/null
say "statistics lines:"
grep '^fps=' "$work/lumetta.out" | sed 's/^/  /'

python3 - "$work/lumetta.out" "$root/tmp/audio.raw" <<'PY' || die "the check of the statistics and the tone failed (above)"
import math, re, struct, sys

lines = [l for l in open(sys.argv[1]) if l.startswith("fps=")]
pat = re.compile(r"^fps=([0-9.]+) dropped=(-?\d+) idx=(\d+) frameTime=([0-9.]+)ms$")
rows = [pat.match(l.strip()) for l in lines]
bad = [l for l, m in zip(lines, rows) if not m]
if bad:
    sys.exit(f"statistics lines not in the form fps=%.1f dropped=%d idx=%d frameTime=%.2fms: {bad[:3]}")
shown = [(float(m[1]), int(m[3])) for m in rows if float(m[1]) > 0]
idx = [i for _, i in shown]
if len(shown) < 5 or idx[-1] <= idx[0]:
    sys.exit(f"pictures did not keep arriving: {lines}")

# SDL's disk driver: interleaved float32, 2 channels, 48 kHz. The test tone is 1 kHz on the left and
# 1.5 kHz on the right at 0.25 (RMS 0.177), with a click once a second. The file also holds the
# silence before playback began and any gap a busy machine made, so the tone is looked for in
# 100 ms windows: a second of them on each channel, at the right level and pitch.
data = open(sys.argv[2], "rb").read()
frames = len(data) // 8
samples = struct.unpack(f"<{2 * frames}f", data[: 8 * frames])
window = 4800
for channel, want_hz in ((0, 1000), (1, 1500)):
    x = samples[channel::2]
    toned = 0
    for start in range(0, len(x) - window + 1, window):
        w = x[start : start + window]
        rms = math.sqrt(sum(v * v for v in w) / window)
        hz = sum(1 for a, b in zip(w, w[1:]) if a < 0 <= b) * 48000 / window
        toned += 0.15 <= rms <= 0.21 and abs(hz - want_hz) <= 0.03 * want_hz
    if toned < 10:
        sys.exit(f"channel {channel}: {toned} windows of 100 ms with the {want_hz} Hz tone in {frames} frames")
    print(f"install test: audio channel {channel}: {toned} windows of 100 ms with the {want_hz} Hz tone")
print(f"install test: pictures: {len(shown)} seconds with frames, grain {idx[0]} to {idx[-1]}")
PY
say "lumetta $version installed and played in a fresh Debian 12"
