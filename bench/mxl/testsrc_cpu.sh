#!/usr/bin/env bash
# CPU cost of lumetta-testsrc in real time: runs it for N seconds (default 60) at 1920x1080 50/1 with
# stereo 48 kHz audio into a fresh domain on /dev/shm, then prints its CPU time as a share of one
# core and the late grains it reported. Usage: bench/mxl/testsrc_cpu.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
build=${1:-build/default}
seconds=${2:-60}
bin="$build/tools/testsrc/lumetta-testsrc"
[ -x "$bin" ] || { echo "testsrc_cpu: $bin not built" >&2; exit 1; }
domain=$(mktemp -d /dev/shm/lumetta-testsrc-bench-XXXXXX)
trap 'rm -rf "$domain"' EXIT
python3 - "$bin" "$domain" "$seconds" <<'PY'
import os, re, subprocess, sys, time
bin, domain, seconds = sys.argv[1], sys.argv[2], sys.argv[3]
start = time.monotonic()
p = subprocess.Popen([bin, "--domain", domain, "--size", "1920x1080", "--rate", "50/1",
                      "--channels", "2", "--sample-rate", "48000", "--seconds", seconds],
                     stdout=subprocess.PIPE, text=True)
out = p.stdout.read()
_, status, ru = os.wait4(p.pid, 0)
wall = time.monotonic() - start
cpu = ru.ru_utime + ru.ru_stime
m = re.search(r"wrote (\d+) grains \((\d+) late\) and (\d+) samples per channel \((\d+) late batches\)", out)
print(out.strip())
print(f"wall {wall:.1f} s, user {ru.ru_utime:.2f} s, system {ru.ru_stime:.2f} s, "
      f"CPU {100 * cpu / wall:.2f} % of one core")
if m:
    print(f"grains {m.group(1)}, late grains {m.group(2)}, late audio batches {m.group(4)}")
sys.exit(0 if os.waitstatus_to_exitcode(status) == 0 and m else 1)
PY
