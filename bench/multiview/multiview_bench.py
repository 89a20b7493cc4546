#!/usr/bin/env python3
"""Multiviewer benchmark: N live 1080p50 sources in one 1920x1080 window, Lumetta against GStreamer.

For each tile count (--tiles, repeatable; default 4 and 16), on its own Xvfb, with the measured
processes (the monitor or gst-launch-1.0, and the X server) pinned to --cpus and the writers to
--writer-cpus:

  Lumetta   N lumetta-testsrc writers (1920x1080 v210 at 50/1, stereo tone), each in its own group
            (--label camN) so that every tile's meter reads its own audio, in one domain and
            `lumetta -d DOMAIN -v UUID1 ... -v UUIDN` with its window at 1920x1080. Reported over
            --seconds after a warm-up: each tile's fps (mean and lowest of its statistics lines) and
            dropped frames, the draws per second (a perf uprobe on the renderer's draw, when perf
            can place one), the CPU per output frame (lumetta's CPU time over its draws; without the
            uprobe, over the tiles' mean fps), that CPU split by thread kind (lumetta's own threads,
            the Vulkan driver's llvmpipe threads, and each named kind: frame loop, tile video feed,
            tile meter, present, ...) plus the X server's share, and the RSS at the end. With
            --meters off only tile 1's writer publishes audio (the heard sound and its meter), so the
            other tiles' meters idle; --meters both runs each, for the meters' own cost. --decode
            runs each given --tile-decode.
  GStreamer the pipeline of the same shape as MXL's mosaic sink: per source
            videotestsrc is-live=true ! video/x-raw,format=v210,width=1920,height=1080,framerate=50/1
            ! videoconvert ! videoscale ! video/x-raw,width=W,height=H into one compositor with the
            cells placed as Lumetta's grid, ! videoconvert ! ximagesink (pattern=black, as in the
            e2e bench, unless --gst-pattern says otherwise); output frames counted from
            GST_DEBUG=basesink:5 "rendering object" lines; the sources' own cost (the same N sources
            into fakesink sync=true) measured apart and subtracted.
  Renderer  with --floor, bench/renderer's present_floor in tiles mode (the renderer alone: N frames
            staged into their cells and drawn at 50/1, no MXL, overlay or frame loop), for each
            decode given by --floor-decode.

Both sides are measured in one run, one after the other, on the same cores. CPU figures are whole
processes read from /proc (utime + stime); other work on the machine outside --cpus still shares
memory bandwidth and caches, so treat them as upper bounds.

Not run by scripts/test. Usage:
  bench/multiview/multiview_bench.py [--tiles 4 --tiles 16] [--seconds 60] [--gst-seconds 20]
      [--cpus 0-3] [--writer-cpus 4-14] [--build build/default] [--floor] [--no-gstreamer]
      [--no-lumetta] [--decode cpu --decode shader] [--meters on|off|both] [--lock FILE]
      [--lumetta-arg=--listen-channels=1,2]
"""
import argparse
import contextlib
import fcntl
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))
import e2e_bench as e2e  # noqa: E402  (Xvfb, process helpers, the GStreamer runner)

WIN_W, WIN_H = 1920, 1080
TILE_STATS = re.compile(r"^tile=([0-9]+) fps=([0-9.]+) dropped=([0-9]+) idx=([0-9]+) frameTime=([0-9.]+)ms$")
SINGLE_STATS = re.compile(r"^fps=([0-9.]+) dropped=([0-9]+) idx=([0-9]+) frameTime=([0-9.]+)ms$")
TITLE_RE = "^Lumetta"


def grid_for(n):
    """The multiviewer's grid for a tile count (columns, rows)."""
    for limit, grid in ((1, (1, 1)), (2, (2, 1)), (4, (2, 2)), (6, (3, 2)), (9, (3, 3)), (12, (4, 3))):
        if n <= limit:
            return grid
    return (4, 4)


def cells(n, win_w=WIN_W, win_h=WIN_H, pic_w=1920, pic_h=1080):
    """Each tile's picture rectangle (x, y, w, h) as Lumetta places it: the picture fitted into its
    cell with its aspect kept and centred."""
    cols, rows = grid_for(n)
    out = []
    for t in range(n):
        x0, x1 = win_w * (t % cols) // cols, win_w * (t % cols + 1) // cols
        y0, y1 = win_h * (t // cols) // rows, win_h * (t // cols + 1) // rows
        cw, ch = x1 - x0, y1 - y0
        if cw * pic_h <= ch * pic_w:
            w, h = cw, max(1, min(ch, (2 * pic_h * cw + pic_w) // (2 * pic_w)))
        else:
            w, h = max(1, min(cw, (2 * pic_w * ch + pic_h) // (2 * pic_h))), ch
        out.append((x0 + (cw - w) // 2, y0 + (ch - h) // 2, w, h))
    return out


SOURCE_CAPS = "video/x-raw,format=v210,width=1920,height=1080,framerate=50/1"


def gst_mosaic(n, sink, pattern):
    """gst-launch-1.0 arguments: n live v210 sources scaled into one compositor (sink
    'ximagesink'), or the same sources alone into fakesinks (sink 'fakesink')."""
    source = ["videotestsrc", "is-live=true"] + ([f"pattern={pattern}"] if pattern else [])
    if sink == "fakesink":
        args = []
        for _ in range(n):
            args += [*source, "!", SOURCE_CAPS, "!", "fakesink", "sync=true"]
        return args
    comp = ["compositor", "name=comp"]
    for i, (x, y, _, _) in enumerate(cells(n)):
        comp += [f"sink_{i}::xpos={x}", f"sink_{i}::ypos={y}"]
    args = comp + ["!", f"video/x-raw,width={WIN_W},height={WIN_H}", "!", "videoconvert", "!", "ximagesink"]
    for i, (_, _, w, h) in enumerate(cells(n)):
        args += [*source, "!", SOURCE_CAPS, "!", "videoconvert", "!", "videoscale", "!",
                 f"video/x-raw,width={w},height={h}", "!", f"comp.sink_{i}"]
    return args


def run_gstreamer(args, n):
    pin = e2e.pinned(args.cpus)
    work = tempfile.mkdtemp(prefix="lumetta-mv-gst.")
    xvfb = e2e.Xvfb(pin)
    try:
        shown = e2e.run_gst(args, pin, xvfb, gst_mosaic(n, "ximagesink", args.gst_pattern), os.path.join(work, "shown.log"))
        source = e2e.run_gst(args, pin, xvfb, gst_mosaic(n, "fakesink", args.gst_pattern), os.path.join(work, "source.log"))
    finally:
        xvfb.stop()
        shutil.rmtree(work, ignore_errors=True)
    cpu, x_cpu, fps = shown
    src_cpu = source[0]
    return {
        "side": "gstreamer", "tiles": n, "cpus": args.cpus, "seconds": args.gst_seconds,
        "pattern": args.gst_pattern or "smpte",
        "fps_output": round(fps, 2),
        "cpu_percent": round(cpu * 100, 1),
        "source_cpu_percent": round(src_cpu * 100, 1),
        "xvfb_cpu_percent": round(x_cpu * 100, 1),
        "cpu_ms_per_frame_with_sources": round(cpu * 1000 / fps, 2) if fps else None,
        "cpu_ms_per_frame": round((cpu - src_cpu) * 1000 / fps, 2) if fps else None,
        "cpu_ms_per_frame_with_xvfb": round((cpu - src_cpu + x_cpu) * 1000 / fps, 2) if fps else None,
    }


def thread_kind(comm, main):
    """A thread's kind from its name: the monitor names its threads after their job ("tile meter",
    "tile video feed", "present", ...); numbered names (llvmpipe-3) count as one kind. The main
    thread runs the frame loop; the threads no one names keep the process's name (on lavapipe the
    busiest of them is the driver's queue thread, which copies each drawn frame into the swapchain
    image)."""
    if main:
        return "main (frame loop)"
    if comm == "lumetta":
        return "unnamed"
    return re.sub(r"[-_ ]?[0-9]+$", "", comm) or comm


def thread_cpu(pid):
    """CPU seconds per thread of a process ("tid:name") and per kind: 'llvmpipe' (the Vulkan
    driver's threads), 'own' (every other thread) and each thread_kind."""
    kinds = {"llvmpipe": 0.0, "own": 0.0}
    names = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                data = f.read()
        except OSError:
            continue
        comm = data[data.index("(") + 1:data.rindex(")")]
        fields = data[data.rindex(")") + 2:].split()
        secs = (int(fields[11]) + int(fields[12])) / e2e.CLK_TCK
        kinds["llvmpipe" if comm.startswith("llvmpipe") else "own"] += secs
        kind = "kind:" + thread_kind(comm, tid == str(pid))
        kinds[kind] = kinds.get(kind, 0.0) + secs
        names[f"{tid}:{comm}"] = secs
    return kinds, names


def memory_kib(pid):
    """The resident set of a process and its parts (anonymous, shared memory such as the flows'
    mappings, files), in KiB."""
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM", "RssAnon", "RssFile", "RssShmem"):
                out[key] = int(value.split()[0])
    return out


def draw_probe_symbol(lumetta):
    nm = subprocess.run(["nm", lumetta], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    for line in nm.splitlines():
        if "Renderer9drawViews" in line:
            return line.split()[-1]
    return None


class DrawCounter:
    """Counts the renderer's draws in a running process with a perf uprobe (root only)."""

    def __init__(self, lumetta, pid, seconds):
        self.proc = None
        sym = draw_probe_symbol(lumetta) if shutil.which("perf") else None
        if not sym:
            return
        subprocess.run(["perf", "probe", "-q", "--del", "probe_lumetta:mv_draw"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        if subprocess.run(["perf", "probe", "-q", "-x", lumetta, "--add", f"mv_draw={sym}"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            return
        self.seconds = seconds
        self.proc = subprocess.Popen(["taskset", "-c", "14", "perf", "stat", "-x", ",", "-e",
                                      "probe_lumetta:mv_draw", "-p", str(pid), "--", "sleep", str(seconds)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

    def per_second(self):
        if not self.proc:
            return None
        _, err = self.proc.communicate()
        subprocess.run(["perf", "probe", "-q", "--del", "probe_lumetta:mv_draw"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        for line in err.splitlines():
            fields = line.split(",")
            if len(fields) > 2 and "mv_draw" in fields[2] and fields[0].strip().isdigit():
                return round(int(fields[0]) / self.seconds, 2)
        return None


def restart_first_writer(procs, lines, start_again, n, err_path=None):
    """Kills tile 1's writer (SIGKILL), starts it again half a second later, and reports how long
    after the new start tile 1's video feed said "playing" again (its log line, watched as it is
    written; restart_bench.py breaks that time down), how long until the statistics named a grain of
    the new writer (an upper bound, as those lines come once a second), and what the other tiles
    dropped meanwhile (until 3 s after tile 1 is back)."""
    before = [idx for _, t, _, _, idx in list(lines) if t == 1]
    last_idx = before[-1] if before else 0
    err_from = os.path.getsize(err_path) if err_path else 0
    killed_at = time.monotonic()
    procs[0].kill()
    procs[0].wait()
    time.sleep(0.5)
    started_at = time.monotonic()
    procs[0] = start_again()
    back_at = playing_at = None
    deadline = started_at + 15
    while time.monotonic() < deadline and (back_at is None or (err_path and playing_at is None)):
        if err_path and playing_at is None:
            with open(err_path) as f:
                f.seek(err_from)
                if re.search(r"^\S+ \S+ video: state=playing ", f.read(), re.M):
                    playing_at = time.monotonic()
        back = [at for at, t, fps, _, idx in list(lines) if t == 1 and fps > 0 and at > started_at and
                idx > last_idx + 25]
        if back and back_at is None:
            back_at = back[0]
        time.sleep(0.005)
    time.sleep(3)
    others = [(t, d) for at, t, _, d, _ in list(lines) if t != 1 and at > killed_at]
    return {
        "tile1_playing_after_restart_s": round(playing_at - started_at, 3) if playing_at else None,
        "tile1_lines_with_frames_after_restart_s": round(back_at - started_at, 2) if back_at else None,
        "others_dropped": sum(d for _, d in others),
        "others_lines": len(others),
    }


def writer_cmd(args, testsrc, domain, t, video, audio):
    """Tile t's writer (from 0): its own group (--label), so that tile's meter reads its own audio.
    With the meters off only tile 1's writer publishes audio: the heard sound and its meter stay,
    the other tiles' meters have nothing to follow."""
    cmd = [*e2e.pinned(args.writer_cpus), testsrc, "--domain", domain, "--size", "1920x1080", "--rate", "50/1",
           "--label", f"cam{t + 1}", "--video-uuid", video, "--audio-uuid", audio]
    if args.meters == "off" and t > 0:
        cmd.append("--no-audio")
    return cmd


def flow_ids(n):
    """The n tiles' video and audio flow ids."""
    return ([f"5a1e0000-0000-4000-8000-{t:012x}" for t in range(n)],
            [f"5a1e0000-0000-4000-9000-{t:012x}" for t in range(n)])


def wait_published(domain, videos, procs, within=30):
    """Until every video flow is in the domain; fails when a writer ends first or it takes too long."""
    deadline = time.monotonic() + within
    while not all(os.path.isdir(os.path.join(domain, v + ".mxl-flow")) for v in videos):
        if time.monotonic() > deadline or any(p.poll() is not None for p in procs):
            raise RuntimeError("lumetta-testsrc did not publish its flows")
        time.sleep(0.05)


def run_lumetta(args, n, lumetta, testsrc):
    pin = e2e.pinned(args.cpus)
    xvfb = e2e.Xvfb(pin)
    work = tempfile.mkdtemp(prefix="lumetta-mv.")
    domain = tempfile.mkdtemp(prefix="lumetta-mv-domain.", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    env = xvfb.env()
    env.update(SDL_AUDIO_DRIVER="disk", SDL_AUDIO_DISK_OUTPUT_FILE=os.path.join(work, "audio.raw"))
    procs = []
    videos, audios = flow_ids(n)
    try:
        for t in range(n):
            procs.append(subprocess.Popen(
                writer_cmd(args, testsrc, domain, t, videos[t], audios[t]),
                stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, f"testsrc{t}.err"), "w")))
        wait_published(domain, videos, procs)
        cmd = [lumetta, "-d", domain]
        for v in videos:
            cmd += ["-v", v]
        cmd += args.lumetta_arg or []
        lum = subprocess.Popen([*pin, *cmd], env=env, cwd=work, stdout=subprocess.PIPE,
                               stderr=open(os.path.join(work, "lumetta.err"), "w"), text=True, bufsize=1)
        procs.append(lum)
        lines = []  # (monotonic arrival, tile, fps, dropped, idx)

        def reader():
            for line in lum.stdout:
                line = line.strip()
                m = TILE_STATS.match(line)
                if m:
                    lines.append((time.monotonic(), int(m[1]), float(m[2]), int(m[3]), int(m[4])))
                    continue
                m = SINGLE_STATS.match(line)
                if m and n == 1:
                    lines.append((time.monotonic(), 1, float(m[1]), int(m[2]), int(m[3])))

        threading.Thread(target=reader, daemon=True).start()
        deadline = time.monotonic() + 60
        while len({l[1] for l in lines}) < n:
            if lum.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("lumetta did not start showing every tile: " +
                                   open(os.path.join(work, "lumetta.err")).read()[-2000:])
            time.sleep(0.1)
        win = xvfb.xdotool("search", "--name", TITLE_RE).stdout.split()
        if win:
            xvfb.xdotool("windowsize", win[0], str(WIN_W), str(WIN_H))
            xvfb.xdotool("windowmove", win[0], "0", "0")
        time.sleep(3)  # the resize settles, every tile at its new size
        t0 = time.monotonic()
        k0, n0 = thread_cpu(lum.pid)
        x0 = e2e.cpu_seconds(xvfb.proc.pid)
        draws = DrawCounter(lumetta, lum.pid, args.seconds)
        time.sleep(args.seconds)
        k1, names = thread_cpu(lum.pid)
        x1 = e2e.cpu_seconds(xvfb.proc.pid)
        t1 = time.monotonic()
        mem = memory_kib(lum.pid)
        dps = draws.per_second()
        if lum.poll() is not None:
            raise RuntimeError("lumetta ended during the run")
        restart = restart_first_writer(procs, lines, lambda: subprocess.Popen(
            writer_cmd(args, testsrc, domain, 0, videos[0], audios[0]),
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "testsrc0-again.err"), "w")), n,
            os.path.join(work, "lumetta.err"))
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                e2e.stop_process(p)
        xvfb.stop()
        shutil.rmtree(domain, ignore_errors=True)
    span = t1 - t0
    measured = [(t, fps, dropped) for at, t, fps, dropped, _ in lines if t0 + 1 <= at <= t1]
    tiles = {}
    for t in range(1, n + 1):
        fpses = [fps for tt, fps, _ in measured if tt == t]
        tiles[t] = {"fps_mean": round(statistics.mean(fpses), 2) if fpses else 0.0,
                    "fps_min": min(fpses) if fpses else 0.0,
                    "dropped": sum(d for tt, _, d in measured if tt == t)}
    own = (k1["own"] - k0["own"]) / span
    driver = (k1["llvmpipe"] - k0["llvmpipe"]) / span
    x_cpu = (x1 - x0) / span
    mean_fps = statistics.mean(v["fps_mean"] for v in tiles.values()) if tiles else 0
    out_fps = dps if dps else mean_fps
    frames = sum(fps for _, fps, _ in measured) if measured else 0  # tile frames shown in the span
    result = {
        "side": "lumetta", "tiles": n, "cpus": args.cpus, "seconds": round(span, 1),
        "args": args.lumetta_arg or [],
        "tile_fps_mean_lowest": min(v["fps_mean"] for v in tiles.values()),
        "tile_fps_min": min(v["fps_min"] for v in tiles.values()),
        "dropped_total": sum(v["dropped"] for v in tiles.values()),
        "dropped_percent": round(100 * sum(v["dropped"] for v in tiles.values()) / frames, 3) if frames else None,
        "draws_per_second": dps,
        "cpu_percent": round((own + driver) * 100, 1),
        "cpu_percent_own_threads": round(own * 100, 1),
        "cpu_percent_llvmpipe_threads": round(driver * 100, 1),
        "xvfb_cpu_percent": round(x_cpu * 100, 1),
        "cpu_ms_per_frame": round((own + driver) * 1000 / out_fps, 2) if out_fps else None,
        # Per 20 ms of 50 fps output, whatever the number of draws: the figure compared with GStreamer.
        "cpu_ms_per_50fps_frame": round((own + driver) * 1000 / 50, 2),
        "cpu_ms_per_50fps_frame_with_xvfb": round((own + driver + x_cpu) * 1000 / 50, 2),
        "cpu_ms_per_frame_with_xvfb": round((own + driver + x_cpu) * 1000 / out_fps, 2) if out_fps else None,
        "own_threads_ms_per_frame": round(own * 1000 / out_fps, 2) if out_fps else None,
        "rss_mib": round(mem.get("VmRSS", 0) / 1024, 1),
        "rss_peak_mib": round(mem.get("VmHWM", 0) / 1024, 1),
        "rss_anon_mib": round(mem.get("RssAnon", 0) / 1024, 1),
        "rss_shmem_mib": round(mem.get("RssShmem", 0) / 1024, 1),
        "rss_file_mib": round(mem.get("RssFile", 0) / 1024, 1),
        "restart": restart,
        "tiles_detail": tiles,
        # Threads that ended during the span (a restarted feed) count from 0, their CPU lost.
        "cpu_percent_by_thread_kind": {k[5:]: round((v - k0.get(k, 0)) * 100 / span, 1)
                                       for k, v in sorted(k1.items(), key=lambda kv: k0.get(kv[0], 0) - kv[1])
                                       if k.startswith("kind:")},
        "threads_cpu_percent": {k: round((v - n0.get(k, 0)) * 100 / span, 1)
                                for k, v in sorted(names.items(), key=lambda kv: -(kv[1] - n0.get(kv[0], 0)))[:8]},
    }
    return result


def run_floor(args, n, build, decode):
    pin = e2e.pinned(args.cpus)
    xvfb = e2e.Xvfb(pin)
    try:
        x0 = e2e.cpu_seconds(xvfb.proc.pid)
        t0 = time.monotonic()
        out = subprocess.run([*pin, os.path.join(build, "bench", "renderer", "present_floor"), "--mode", "tiles",
                              "--tiles", str(n), "--decode", decode, "--window", f"{WIN_W}x{WIN_H}",
                              "--picture", "1920x1080", "--rate", "50/1", "--seconds", f"{args.gst_seconds:g}"],
                             env=xvfb.env(), stdout=subprocess.PIPE, text=True, check=True).stdout
        x_cpu = (e2e.cpu_seconds(xvfb.proc.pid) - x0) / (time.monotonic() - t0)
    finally:
        xvfb.stop()
    r = json.loads(out.strip().splitlines()[-1])
    r.update(side="renderer", xvfb_cpu_percent=round(x_cpu * 100, 1),
             cpu_ms_per_frame_with_xvfb=round(r["cpu_ms_per_frame"] + x_cpu * 1000 / r["fps"], 2) if r["fps"] else None)
    return r


@contextlib.contextmanager
def held(lock_path):
    """The measurement lock (flock) for one case, so other measurements on the same cores wait
    between cases rather than for the whole run."""
    if not lock_path:
        yield
        return
    with open(lock_path, "a") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(f, fcntl.LOCK_UN)


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--tiles", type=int, action="append")
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--gst-seconds", type=float, default=20)
    p.add_argument("--cpus", default="0-3")
    p.add_argument("--writer-cpus", default="4-14")
    p.add_argument("--build", default=os.path.join(root, "build", "default"))
    p.add_argument("--floor", action="store_true")
    p.add_argument("--floor-decode", action="append", help="auto, shader or cpu (repeatable; default cpu and shader)")
    p.add_argument("--no-gstreamer", action="store_true")
    # Black as in the e2e bench: with its own SMPTE bars, 16 live 1080p50 sources alone need more than
    # the four measured cores (1.1 fps), so nothing would be left to compare.
    p.add_argument("--gst-pattern", default="black",
                   help="videotestsrc's pattern (default black; '' for its own SMPTE bars)")
    p.add_argument("--no-lumetta", action="store_true")
    p.add_argument("--lumetta-arg", action="append", help="an extra argument for lumetta (repeatable)")
    p.add_argument("--decode", action="append", choices=["auto", "cpu", "shader"],
                   help="a --tile-decode to run lumetta with (repeatable; default: lumetta's own choice)")
    p.add_argument("--meters", choices=["on", "off", "both"], default="on",
                   help="each tile's audio in its group (on), only tile 1's (off), or a run of each")
    p.add_argument("--lock", default=None, help="a file flock()ed around each measured case")
    p.add_argument("--out", default=None, help="a file the JSON results are written to")
    args = p.parse_args()
    build = os.path.abspath(args.build)
    lumetta = os.path.join(build, "src", "app", "lumetta")
    testsrc = os.path.join(build, "tools", "testsrc", "lumetta-testsrc")
    results = []
    for n in args.tiles or [4, 16]:
        if not args.no_lumetta:
            for decode in args.decode or [None]:
                for meters in (["on", "off"] if args.meters == "both" else [args.meters]):
                    case = argparse.Namespace(**vars(args))
                    case.meters = meters
                    case.lumetta_arg = (args.lumetta_arg or []) + ([f"--tile-decode={decode}"] if decode else [])
                    print(f"multiview_bench: lumetta, {n} tiles, {args.seconds:g} s, decode {decode or 'default'}, "
                          f"meters {meters} ...", flush=True)
                    with held(args.lock):
                        r = run_lumetta(case, n, lumetta, testsrc)
                    r.update(decode=decode or "default", meters=meters)
                    results.append(r)
                    print(json.dumps(results[-1]), flush=True)
        if not args.no_gstreamer:
            print(f"multiview_bench: GStreamer compositor, {n} sources, {args.gst_seconds:g} s ...", flush=True)
            with held(args.lock):
                results.append(run_gstreamer(args, n))
            print(json.dumps(results[-1]), flush=True)
        if args.floor:
            for d in args.floor_decode or ["cpu", "shader"]:
                print(f"multiview_bench: renderer alone, {n} tiles, {d} decode ...", flush=True)
                with held(args.lock):
                    results.append(run_floor(args, n, build, d))
                print(json.dumps(results[-1]), flush=True)
    if args.out:
        with open(args.out, "w") as f:
            json.dump(results, f, indent=1)
    print()
    print(f"{'side':<10} {'tiles':>5} {'fps':>12} {'dropped':>8} {'draws/s':>8} {'ms/frame':>9} {'(+Xvfb)':>8} "
          f"{'own thr':>8} {'llvmpipe':>9} {'RSS MiB':>8}")
    for r in results:
        if r["side"] == "lumetta":
            # ms per 20 ms of 50 fps output (see cpu_ms_per_50fps_frame); per draw in the JSON.
            fps = f"{r['tile_fps_mean_lowest']:.2f}/{r['tile_fps_min']:.1f}"
            print(f"{'lumetta':<10} {r['tiles']:>5} {fps:>12} {r['dropped_total']:>8} {r['draws_per_second'] or 0:>8.1f} "
                  f"{r['cpu_ms_per_50fps_frame']:>9.2f} {r['cpu_ms_per_50fps_frame_with_xvfb']:>8.2f} "
                  f"{r['cpu_percent_own_threads']:>7.1f}% {r['cpu_percent_llvmpipe_threads']:>8.1f}% {r['rss_mib']:>8.1f}"
                  f"   (decode {r['decode']}, meters {r['meters']})")
        elif r["side"] == "gstreamer":
            print(f"{'gstreamer':<10} {r['tiles']:>5} {r['fps_output']:>12.2f} {'':>8} {'':>8} {r['cpu_ms_per_frame'] or 0:>9.2f} "
                  f"{r['cpu_ms_per_frame_with_xvfb'] or 0:>8.2f}   (pattern {r['pattern']}; with sources "
                  f"{r['cpu_ms_per_frame_with_sources']} ms)")
        else:
            print(f"{'renderer':<10} {r['tiles']:>5} {r['fps']:>12.2f} {'':>8} {'':>8} {r['cpu_ms_per_frame']:>9.2f} "
                  f"{r['cpu_ms_per_frame_with_xvfb'] or 0:>8.2f}   ({r['decode']} decode)")

    for r in results:
        if r["side"] == "lumetta":
            kinds = ", ".join(f"{k} {v:.1f}%" for k, v in r["cpu_percent_by_thread_kind"].items() if v >= 0.1)
            print(f"lumetta {r['tiles']} tiles, decode {r['decode']}, meters {r['meters']}: {kinds}; Xvfb "
                  f"{r['xvfb_cpu_percent']:.1f}%")
    for n in sorted({r["tiles"] for r in results}):
        gst = [r for r in results if r["side"] == "gstreamer" and r["tiles"] == n and r["cpu_ms_per_frame"]]
        for r in (r for r in results if r["side"] == "lumetta" and r["tiles"] == n and gst):
            g = gst[0]
            print(f"ratio {n} tiles, decode {r['decode']}, meters {r['meters']}: "
                  f"{r['cpu_ms_per_50fps_frame'] / g['cpu_ms_per_frame']:.3f} "
                  f"(with both X servers {r['cpu_ms_per_50fps_frame_with_xvfb'] / g['cpu_ms_per_frame_with_xvfb']:.3f})")


if __name__ == "__main__":
    main()
