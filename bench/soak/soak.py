#!/usr/bin/env python3
"""Soak: lumetta left running for an hour against a writer that keeps failing.

lumetta plays lumetta-testsrc (independent feeds) on a private Xvfb with Mesa's lavapipe and SDL's
dummy audio driver, while the writer is
  - stopped and started again every --restart seconds (30),
  - killed with SIGKILL at a random moment within a grain every --kill seconds (300),
  - replaced, with the flows and the whole domain directory removed and made again, at another
    picture size every --recreate seconds (600),
and, once each along the way, a truncation (the running writer's grain files cut to their headers
under both processes' mappings) and a FIFO (the video flow's `data` replaced by a FIFO while the
writer publishes audio only) are planted, two hollow writers stand in for the writer for
--hollow-for seconds (20: the writer killed, the audio flow's `channels` or every video grain file
cut to nothing, and the flows' heads still moved to the present and their readers woken every 40 ms
without any media written), and the audio device stalls for --stall-for seconds (10: SDL's disk
driver writes into a FIFO that the soak stops reading).

Every --sample seconds (10) lumetta's resident memory, open descriptors, mappings and threads are
read from /proc. At the end lumetta is quit with q and the time to its exit is measured.

Pass: lumetta never ends on its own; statistics lines keep coming whenever the writer publishes video
(no gap above --max-gap seconds once a writer has been up for --settle seconds); resident memory
grows by at most 5 MiB after the first minute; descriptors, mappings and threads come back to their
level after every restart; quit takes at most 1 s.

Not run by scripts/test. Run it pinned, e.g.
  taskset -c 12-14 bench/soak/soak.py [--minutes 60] [--build build/default] [--out DIR]
A short trial: bench/soak/soak.py --minutes 3 --restart 10 --kill 40 --recreate 70
"""
import argparse
import ctypes
import json
import mmap
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
# The same private display, process stop, flow ids and statistics line as the end-to-end benchmark.
from e2e_bench import AUDIO_UUID, STATS, VIDEO_UUID, Xvfb, stop_process, tai_ns  # noqa: E402
# The largest first: the memory level after the first minute then already includes the largest
# picture buffers, and growth means a leak, not a bigger picture.
SIZES = ["960x540", "640x360", "480x270"]
RATE = "25/1"
MIB = 1024 * 1024


def proc_figures(pid):
    """RSS in bytes, open descriptors, mappings, threads of a live process."""
    rss = threads = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1]) * 1024
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    with open(f"/proc/{pid}/maps") as f:
        maps = sum(1 for _ in f)
    return rss, fds, maps, threads


class Writer:
    """lumetta-testsrc, restarted, killed and resized on demand; video up-times are recorded."""

    def __init__(self, testsrc, domain, log):
        self.testsrc, self.domain, self.log = testsrc, domain, log
        self.proc = None
        self.size = SIZES[0]
        self.video = True
        self.video_since = None  # monotonic time the current writer with video started
        self.video_windows = []  # (start, end) of writers that published video
        self.deaths = 0  # writers that ended without being asked (e.g. SIGBUS on a truncated file)

    def start(self, video=True):
        self.video = video
        cmd = [self.testsrc, "--domain", self.domain, "--size", self.size, "--rate", RATE]
        if not video:
            cmd.append("--no-video")
        self.proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=self.log)
        self.video_since = time.monotonic() if video else None

    def _ended(self):
        if self.video_since is not None:
            self.video_windows.append((self.video_since, time.monotonic()))
        self.video_since = None
        self.proc = None

    def stop(self):
        if self.proc is None:
            return
        stop_process(self.proc)
        self._ended()

    def kill_mid_grain(self):
        if self.proc is None:
            return
        period = 1 / 25
        time.sleep(random.uniform(0, period))  # anywhere within a grain's write
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        self._ended()

    def reap(self):
        """A writer that died by itself is counted and started again."""
        if self.proc is not None and self.proc.poll() is not None:
            self.deaths += 1
            print(f"soak: writer ended by itself with status {self.proc.returncode}; starting it again",
                  flush=True)
            self._ended()
            self.start(self.video)

    def close(self):
        self.stop()


def flow_dir(domain, uuid):
    return os.path.join(domain, uuid + ".mxl-flow")


def plant_truncation(domain):
    """Cuts the video flow's files under the running writer and reader: every grain file to half its
    header region, and the flow record, which the reader reads all the time while it waits, to
    nothing."""
    d = flow_dir(domain, VIDEO_UUID)
    grains = os.path.join(d, "grains")
    cut = 0
    for name in os.listdir(grains):
        os.truncate(os.path.join(grains, name), 4096)
        cut += 1
    os.truncate(os.path.join(d, "data"), 0)
    return cut + 1


def plant_fifo(domain):
    d = flow_dir(domain, VIDEO_UUID)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    os.mkfifo(os.path.join(d, "data"))


HEAD_OFFSET = 200  # runtime.headIndex in a flow's data file
SYNC_WORD_OFFSET = 2056  # the futex word readers wait on
DATA_FILE_SIZE = 2064
SYS_FUTEX, FUTEX_WAKE = 202, 1


class HollowWriter:
    """Moves both flows' heads to the present and wakes their readers every 40 ms, writing no media,
    as a writer with a bug or one that lost its storage does. The files named by `cut` are cut to
    nothing first (the real writer must be gone)."""

    def __init__(self, domain, cut_video):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.maps = []
        for uuid, num, den in ((VIDEO_UUID, 25, 1), (AUDIO_UUID, 48000, 1)):
            fd = os.open(os.path.join(flow_dir(domain, uuid), "data"), os.O_RDWR)
            try:
                self.maps.append((mmap.mmap(fd, DATA_FILE_SIZE), num, den))
            finally:
                os.close(fd)
        d = flow_dir(domain, VIDEO_UUID if cut_video else AUDIO_UUID)
        if cut_video:
            for name in os.listdir(os.path.join(d, "grains")):
                os.truncate(os.path.join(d, "grains", name), 0)
        else:
            os.truncate(os.path.join(d, "channels"), 0)
        self.stop_ = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop_.wait(0.04):
            for mm, num, den in self.maps:
                head = tai_ns() * num // (den * 1_000_000_000)
                mm[HEAD_OFFSET:HEAD_OFFSET + 8] = head.to_bytes(8, "little")
                word = int.from_bytes(mm[SYNC_WORD_OFFSET:SYNC_WORD_OFFSET + 4], "little")
                mm[SYNC_WORD_OFFSET:SYNC_WORD_OFFSET + 4] = ((word + 1) & 0xFFFFFFFF).to_bytes(4, "little")
                addr = ctypes.addressof(ctypes.c_uint32.from_buffer(mm, SYNC_WORD_OFFSET))
                self.libc.syscall(SYS_FUTEX, ctypes.c_void_p(addr), FUTEX_WAKE, 0x7FFFFFFF, None, None, 0)

    def stop(self):
        self.stop_.set()
        self.thread.join()
        for mm, _, _ in self.maps:
            mm.close()


class FifoDevice:
    """Where SDL's disk driver writes the sound: a FIFO read here until paused, when the device's
    writes block as a hung sound server's do."""

    def __init__(self, path):
        self.path = path
        os.mkfifo(path)
        self.paused = threading.Event()
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while True:
            fd = os.open(self.path, os.O_RDONLY)  # waits for the device to open its end
            while True:
                if self.paused.is_set():
                    time.sleep(0.01)
                    continue
                if not os.read(fd, 65536):
                    break  # the device closed; it may open again
            os.close(fd)


def schedule(args):
    """(time, action) for the run, in order."""
    total = args.minutes * 60
    events = []
    t = args.restart
    while t < total:
        if t % args.recreate == 0:
            events.append((t, "recreate"))
        elif t % args.kill == 0:
            events.append((t, "kill"))
        else:
            events.append((t, "restart"))
        t += args.restart
    # The plants sit between the regular events, away from each other.
    events.append((args.truncate_at, "truncate"))
    events.append((args.fifo_at, "fifo"))
    events.append((args.hollow_audio_at, "hollow audio"))
    events.append((args.hollow_video_at, "hollow video"))
    events.append((args.stall_at, "stall"))
    events.sort()
    return [(t, a) for t, a in events if t < total]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--minutes", type=float, default=60)
    ap.add_argument("--restart", type=int, default=30)
    ap.add_argument("--kill", type=int, default=300)
    ap.add_argument("--recreate", type=int, default=600)
    ap.add_argument("--truncate-at", type=int, default=None, help="seconds (default 7m15s or a third in)")
    ap.add_argument("--fifo-at", type=int, default=None, help="seconds (default 13m15s or two thirds in)")
    ap.add_argument("--fifo-for", type=int, default=20)
    ap.add_argument("--hollow-audio-at", type=int, default=None, help="seconds (default 17m15s or 0.45 in)")
    ap.add_argument("--hollow-video-at", type=int, default=None, help="seconds (default 32m15s or 0.55 in)")
    ap.add_argument("--hollow-for", type=int, default=20)
    ap.add_argument("--stall-at", type=int, default=None, help="seconds (default 42m15s or 0.8 in)")
    ap.add_argument("--stall-for", type=int, default=10)
    ap.add_argument("--sample", type=int, default=10)
    ap.add_argument("--settle", type=float, default=8)
    ap.add_argument("--max-gap", type=float, default=3)
    ap.add_argument("--build", default="build/default")
    ap.add_argument("--out", default=None)
    args = ap.parse_args()
    total = args.minutes * 60
    if args.truncate_at is None:
        args.truncate_at = 435 if total > 900 else int(total / 3) + 5
    if args.fifo_at is None:
        args.fifo_at = 795 if total > 900 else int(2 * total / 3) + 5
    if args.hollow_audio_at is None:
        args.hollow_audio_at = 1035 if total > 900 else int(0.45 * total) + 5
    if args.hollow_video_at is None:
        args.hollow_video_at = 1935 if total > 900 else int(0.55 * total) + 5
    if args.stall_at is None:
        args.stall_at = 2535 if total > 900 else int(0.8 * total) + 5

    lumetta = os.path.abspath(os.path.join(args.build, "src", "app", "lumetta"))
    testsrc = os.path.abspath(os.path.join(args.build, "tools", "testsrc", "lumetta-testsrc"))
    out = args.out or tempfile.mkdtemp(prefix="lumetta-soak.")
    os.makedirs(out, exist_ok=True)
    parent = "/dev/shm" if os.path.isdir("/dev/shm") else None
    domain = tempfile.mkdtemp(prefix="lumetta-soak-domain.", dir=parent)
    print(f"soak: {args.minutes} min, output in {out}, domain {domain}", flush=True)

    xvfb = Xvfb()
    env = xvfb.env()
    device = FifoDevice(os.path.join(out, "device.fifo"))
    env.update(SDL_AUDIO_DRIVER="disk", SDL_AUDIO_DISK_OUTPUT_FILE=device.path)
    writer_log = open(os.path.join(out, "testsrc.err"), "w")
    lum_err = open(os.path.join(out, "lumetta.err"), "w")
    writer = Writer(testsrc, domain, writer_log)
    samples = []  # (t, rss, fds, maps, threads)
    stats = []  # (t, idx)
    events_done = []  # (t, action)
    result = {"passed": False}
    lum = None
    t0 = time.monotonic()
    try:
        writer.start()
        lum = subprocess.Popen([lumetta, "-d", domain, "-v", VIDEO_UUID, "-a", AUDIO_UUID], env=env, cwd=out,
                               stdout=subprocess.PIPE, stderr=lum_err, text=True, bufsize=1)

        def read_stats():
            for line in lum.stdout:
                m = STATS.match(line.strip())
                if m:
                    stats.append((time.monotonic() - t0, int(m[3])))

        reader = threading.Thread(target=read_stats, daemon=True)
        reader.start()

        plan = schedule(args)
        next_sample = 0.0
        fifo_until = None
        hollow, hollow_until = None, None
        stall_until = None
        sizes = iter(SIZES[1:] * 1000)
        while True:
            now = time.monotonic() - t0
            if now >= total:
                break
            if lum.poll() is not None:
                raise RuntimeError(f"lumetta ended by itself at {now:.0f}s with status {lum.returncode}")
            if now >= next_sample:
                samples.append((now, *proc_figures(lum.pid)))
                next_sample += args.sample
            if fifo_until is not None and now >= fifo_until:
                writer.stop()
                shutil.rmtree(flow_dir(domain, VIDEO_UUID), ignore_errors=True)
                writer.start()
                events_done.append((now, "fifo removed"))
                fifo_until = None
            if hollow_until is not None and now >= hollow_until:
                hollow.stop()
                writer.start()  # replaces the hollow flows
                events_done.append((now, "hollow removed"))
                hollow, hollow_until = None, None
            if stall_until is not None and now >= stall_until:
                device.paused.clear()
                events_done.append((now, "stall ended"))
                stall_until = None
            if plan and now >= plan[0][0]:
                _, action = plan.pop(0)
                if (fifo_until is not None or hollow_until is not None) and action in ("restart", "kill", "recreate"):
                    pass  # the plant stays for its time; this turn's writer event is skipped
                elif action == "restart":
                    writer.stop()
                    writer.start()
                elif action == "kill":
                    writer.kill_mid_grain()
                    writer.start()
                elif action == "recreate":
                    writer.stop()
                    shutil.rmtree(domain, ignore_errors=True)
                    os.makedirs(domain)
                    writer.size = next(sizes)
                    writer.start()
                elif action == "truncate":
                    action += f" ({plant_truncation(domain)} files)"
                elif action == "fifo":
                    writer.stop()
                    plant_fifo(domain)
                    writer.start(video=False)
                    fifo_until = now + args.fifo_for
                elif action.startswith("hollow") and fifo_until is None and hollow_until is None:
                    writer.kill_mid_grain()
                    hollow = HollowWriter(domain, cut_video=action.endswith("video"))
                    hollow_until = now + args.hollow_for
                elif action == "stall":
                    device.paused.set()
                    stall_until = now + args.stall_for
                events_done.append((time.monotonic() - t0, action))
                print(f"soak: {now:7.1f}s {action} (size {writer.size})", flush=True)
            if hollow is None:
                writer.reap()
            time.sleep(0.2)

        # Quit as a user does, and time it.
        samples.append((time.monotonic() - t0, *proc_figures(lum.pid)))
        win = xvfb.xdotool("search", "--name", "^Lumetta").stdout.split()
        if win:
            xvfb.xdotool("windowactivate", "--sync", win[0])
        q0 = time.monotonic()
        xvfb.xdotool("key", "q")
        status = lum.wait(30)
        quit_s = time.monotonic() - q0
        writer.close()
        reader.join(5)
        result.update(evaluate(args, samples, stats, writer, events_done, quit_s, status, t0))
        lum_err.flush()
        with open(os.path.join(out, "lumetta.err")) as f:
            log = f.read()
        # What lumetta said about the hollow writers and the stalled device.
        result["truncated_lines"] = log.count("flow file truncated")
        result["stalled_lines"] = log.count("audio output stalled")
    except Exception as e:  # noqa: BLE001  (the report says what went wrong)
        result["error"] = str(e)
    finally:
        if lum is not None and lum.poll() is None:
            lum.kill()
            lum.wait()
        if hollow is not None:
            hollow.stop()
        device.paused.clear()
        writer.close()
        xvfb.stop()
        shutil.rmtree(domain, ignore_errors=True)
        with open(os.path.join(out, "samples.csv"), "w") as f:
            f.write("t_s,rss_bytes,fds,mappings,threads\n")
            for s in samples:
                f.write(f"{s[0]:.1f},{s[1]},{s[2]},{s[3]},{s[4]}\n")
        with open(os.path.join(out, "events.txt"), "w") as f:
            for t, a in events_done:
                f.write(f"{t:.1f} {a}\n")
        with open(os.path.join(out, "result.json"), "w") as f:
            json.dump(result, f, indent=2)
    print(json.dumps(result, indent=2))
    return 0 if result.get("passed") else 1


def evaluate(args, samples, stats, writer, events, quit_s, status, t0):
    r = {}
    after_first = [s for s in samples if s[0] >= 60] or samples
    base_rss = after_first[0][1]
    r["rss_mib_at_1min"] = round(base_rss / MIB, 2)
    r["rss_mib_max_after_1min"] = round(max(s[1] for s in after_first) / MIB, 2)
    r["rss_mib_last"] = round(samples[-1][1] / MIB, 2)
    r["rss_growth_mib"] = round((max(s[1] for s in after_first) - base_rss) / MIB, 2)

    # Steady samples: at least `settle` seconds after the last event, while a video writer runs.
    event_times = [t for t, _ in events]
    # While the FIFO or a hollow writer stands a feed is down and holds nothing: not a level to
    # compare.
    downs = []
    for begin, end in (("fifo", "fifo removed"), ("hollow", "hollow removed")):
        starts = [t for t, a in events if a.startswith(begin) and not a.endswith("removed")]
        ends = [t for t, a in events if a == end]
        downs += [(s, next((e for e in ends if e >= s), 1e12)) for s in starts]

    def steady(t):
        last = max([e for e in event_times if e <= t], default=-1e9)
        if any(s <= t <= e for s, e in downs):
            return False
        return t - last >= args.settle

    levels = {}
    for i, name in ((2, "fds"), (3, "mappings"), (4, "threads")):
        vals = [s[i] for s in samples if steady(s[0]) and s[0] >= 60]
        vals = vals or [s[i] for s in samples]
        levels[name] = {"min": min(vals), "median": statistics.median(vals), "max": max(vals),
                        "all_min": min(s[i] for s in samples), "all_max": max(s[i] for s in samples)}
    r["levels"] = levels

    # Statistics lines whenever a writer with video has been up for `settle` seconds.
    times = [t for t, _ in stats]
    worst = 0.0
    for start, end in writer.video_windows:
        s, e = start - t0 + args.settle, end - t0
        if e - s < args.max_gap:
            continue
        inside = [t for t in times if s <= t <= e]
        points = [s] + inside + [e]
        gap = max(b - a for a, b in zip(points, points[1:]))
        worst = max(worst, gap)
    r["stats_lines"] = len(stats)
    r["worst_stats_gap_s"] = round(worst, 2)
    r["writer_windows_with_video"] = len(writer.video_windows)
    r["writer_deaths"] = writer.deaths
    r["events"] = len(events)
    r["quit_s"] = round(quit_s, 3)
    r["exit_status"] = status
    ok = (status == 0 and quit_s <= 1.0 and r["rss_growth_mib"] <= 5.0 and worst <= args.max_gap and
          all(v["max"] - v["min"] <= tol for v, tol in
              ((levels["fds"], 2), (levels["threads"], 2), (levels["mappings"], 20))))
    r["passed"] = ok
    return r


if __name__ == "__main__":
    sys.exit(main())
