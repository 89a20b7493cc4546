#!/usr/bin/env python3
"""End-to-end benchmark: lumetta playing lumetta-testsrc on a private Xvfb with Mesa's lavapipe.

For each case (picture size and rate, with stereo 48 kHz audio) it runs the writer and the monitor
for the given time after a warm-up, then takes screenshots for the frame age, and reports:
  - displayed frame rate (the statistics lines' fps), mean and lowest;
  - dropped frames (gaps in the grain index counted by the monitor);
  - lumetta's CPU time per displayed frame, and the writer's CPU share for reference;
  - lumetta's resident memory (current and peak);
  - both outputs watched during the run by output_probe.py (one row of the window's index-code band
    and the size of SDL's disk-driver file, every 2 ms): each frame's latency on screen (first seen
    minus its timestamp), each test-tone click's latency when heard (its device buffer's write time
    plus its place in the buffer, minus its timestamp; and when it reached the device, its buffer's
    write time), and the A/V offset per click: the click heard
    minus its own flash frame on screen, paired by the media second each belongs to, so a missed
    click or flash leaves a second unpaired instead of shifting the later pairs; with the pairs
    outside ±40 ms, the latency's growth (first against last ten clicks) and the gaps in the tone;
  - the age of frames when presented: after the measured run, screenshots of the window are taken
    every half second, the grain index is read from the test pattern's index code in each, and the
    age is the screenshot time (TAI, the middle of the capture) minus the grain's timestamp. The
    statistics lines of the run give a second view: their time of arrival minus the timestamp of
    the grain they name, taken right after that frame was staged, before it was drawn. The test
    source publishes each grain at its timestamp, so an age below zero means a clock is off.

With --gstreamer each case also runs the GStreamer pipeline a user would reach for
(videotestsrc v210 -> videoconvert -> videoscale -> ximagesink) on its own Xvfb at the same output
size and pinning: buffers rendered are counted from GST_DEBUG=basesink:5 "rendering object" lines,
and the cost of its source alone (the same source into fakesink sync=true) is subtracted, so both
programs are charged for decoding, scaling and presenting only. Lumetta's idle CPU (the writer
stopped, no input) and its draws per displayed frame (a perf uprobe on Renderer::DrawFrame) are
measured after the run.

With --floor each case also runs bench/renderer's present_floor at the case's output size, rate and
pinning on its own Xvfb: our renderer presenting without MXL, overlay or frame loop, drawing only
the clear, a constant-colour fragment shader over the window, or the v210 decode of the case's picture.
It shows what presenting costs on the driver before any work of ours.

Not run by scripts/test. Usage:
  bench/e2e/e2e_bench.py [--seconds 60] [--build build/default] [--sync] [--gstreamer] [--floor]
                         [--probe-cpus 6-14]
                         [--case 1920x1080@50/1 --case 1920x1080@25/1 --case 1280x720@50/1]
A case may name the window size and the CPUs everything of the case is pinned to:
  --case 1920x1080@50/1,window=1920x1080,cpus=0-3
"""
import argparse
import array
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

VIDEO_UUID = "d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d01"
AUDIO_UUID = "d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d02"
TITLE = "Lumetta 0.1.0"
WIN_W, WIN_H = 1280, 720
STATS = re.compile(r"^fps=([0-9.]+) dropped=([0-9]+) idx=([0-9]+) frameTime=([0-9.]+)ms$")
CLK_TCK = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")


def tai_ns():
    return time.clock_gettime_ns(time.CLOCK_TAI)


def grain_timestamp_ns(index, num, den):
    # MXL: index 0 is timestamp 0; index -> round(index * den * 1e9 / num), ties up.
    n = index * den * 1_000_000_000
    return (2 * n + num) // (2 * num)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK  # utime, stime


def memory_kib(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(("VmRSS:", "VmHWM:")):
                key, value = line.split(":", 1)
                out[key] = int(value.split()[0])
    return out


class Xvfb:
    def __init__(self, pin=()):
        self.runtime = tempfile.mkdtemp(prefix="lumetta-bench-xdg.")
        os.chmod(self.runtime, 0o700)
        r, w = os.pipe()
        # -noreset: the server must not start over each time its last client (a lumetta run, an
        # xwd capture) leaves; a client connecting meanwhile can be cut off.
        self.proc = subprocess.Popen(
            [*pin, "Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip():
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        for _ in range(100):
            if subprocess.run(["xdpyinfo", "-display", self.display], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                break
            time.sleep(0.1)

    def env(self):
        e = dict(os.environ)
        e.update(DISPLAY=self.display, XDG_RUNTIME_DIR=self.runtime,
                 VK_ICD_FILENAMES="/usr/share/vulkan/icd.d/lvp_icd.x86_64.json")
        return e

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env(), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)

    def capture(self):
        """The window as (width, height, rgb bytes) and the TAI times around the capture."""
        t0 = tai_ns()
        xwd = subprocess.run(["xwd", "-display", self.display, "-name", TITLE, "-silent"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        t1 = tai_ns()
        if xwd.returncode != 0:
            return None
        ppm = subprocess.run(["/usr/bin/convert", "xwd:-", "ppm:-"], input=xwd.stdout,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        return parse_ppm(ppm), t0, t1

    def stop(self):
        stop_process(self.proc)
        shutil.rmtree(self.runtime, ignore_errors=True)


def parse_ppm(data):
    pos = 0
    fields = []
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[pos:pos + w * h * 3]


def fitted(pic_w, pic_h):
    scale = min(WIN_W / pic_w, WIN_H / pic_h)
    disp_w, disp_h = pic_w * scale, pic_h * scale
    return scale, (WIN_W - disp_w) / 2, (WIN_H - disp_h) / 2


def decode_index(image, pic_w, pic_h):
    """The grain index from the test pattern's code band: 64 cells, most significant bit first."""
    w, h, rgb = image
    if (w, h) != (WIN_W, WIN_H):
        return None
    scale, off_x, off_y = fitted(pic_w, pic_h)
    cell = pic_w // 64
    band = max(1, pic_h // 27)
    y = int(off_y + (band / 2) * scale)
    value = 0
    for k in range(64):
        x = int(off_x + (k * cell + cell / 2) * scale)
        r = rgb[(y * w + x) * 3]
        value = (value << 1) | (1 if r > 128 else 0)
    return value


def run_case(args, size, rate, lumetta, testsrc, window=None, cpus=None):
    global WIN_W, WIN_H
    WIN_W, WIN_H = window or (1280, 720)
    pin = pinned(cpus)
    pic_w, pic_h = (int(v) for v in size.split("x"))
    num, den = (int(v) for v in rate.split("/"))
    xvfb = Xvfb(pin)
    work = tempfile.mkdtemp(prefix="lumetta-bench.")
    domain = tempfile.mkdtemp(prefix="lumetta-bench-domain.", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    env = xvfb.env()
    env.update(SDL_AUDIO_DRIVER="disk", SDL_AUDIO_DISK_OUTPUT_FILE=os.path.join(work, "audio.raw"))
    procs = []
    try:
        src = subprocess.Popen([*pin, testsrc, "--domain", domain, "--size", size, "--rate", rate],
                               stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "testsrc.err"), "w"))
        procs.append(src)
        while not (os.path.isdir(os.path.join(domain, VIDEO_UUID + ".mxl-flow")) and
                   os.path.isdir(os.path.join(domain, AUDIO_UUID + ".mxl-flow"))):
            if src.poll() is not None:
                raise RuntimeError("lumetta-testsrc ended")
            time.sleep(0.05)
        cmd = [lumetta, "-d", domain, "-v", VIDEO_UUID, "-a", AUDIO_UUID] + (["--sync"] if args.sync else [])
        lum = subprocess.Popen([*pin, *cmd], env=env, cwd=work, stdout=subprocess.PIPE,
                               stderr=open(os.path.join(work, "lumetta.err"), "w"), text=True, bufsize=1)
        procs.append(lum)

        lines = []  # (arrival TAI, fps, dropped, idx, frameTime ms)

        def reader():
            for line in lum.stdout:
                m = STATS.match(line.strip())
                if m:
                    lines.append((tai_ns(), float(m[1]), int(m[2]), int(m[3]), float(m[4])))

        threading.Thread(target=reader, daemon=True).start()
        deadline = time.monotonic() + 60
        while len(lines) < 3:
            if lum.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("lumetta did not start playing: " + open(os.path.join(work, "lumetta.err")).read())
            time.sleep(0.1)
        # Feeds given at start leave the settings panel closed; the pointer on the window gives it the keys.
        win = xvfb.xdotool("search", "--name", "^" + TITLE + "$").stdout.split()
        if win:
            if (WIN_W, WIN_H) != (1280, 720):
                xvfb.xdotool("windowsize", win[0], str(WIN_W), str(WIN_H))
                xvfb.xdotool("windowmove", win[0], "0", "0")
                time.sleep(0.5)
            xvfb.xdotool("mousemove", "--window", win[0], str(WIN_W - 280), str(WIN_H - 70))
        time.sleep(1)
        probe, probe_out = None, os.path.join(work, "probe.json")
        audio_file = os.path.join(work, "audio.raw")
        if win:
            probe = start_probe(args, xvfb, int(win[0]), pic_w, pic_h, audio_file, probe_out)
            procs.append(probe)

        # Phase 1: the measured run, undisturbed (a screenshot stalls the X server for tens of
        # milliseconds, which would show up as late presents and drops).
        first_line = len(lines)
        cpu0, wall0 = cpu_seconds(lum.pid), time.monotonic()
        src_cpu0 = cpu_seconds(src.pid)
        x_cpu0 = cpu_seconds(xvfb.proc.pid)
        rss_samples = []
        while time.monotonic() - wall0 < args.seconds:
            rss_samples.append(memory_kib(lum.pid)["VmRSS"])
            time.sleep(0.25)
        cpu1, wall1 = cpu_seconds(lum.pid), time.monotonic()
        src_cpu1 = cpu_seconds(src.pid)
        x_cpu1 = cpu_seconds(xvfb.proc.pid)
        mem = memory_kib(lum.pid)
        states = status_counts(os.path.join(work, "lumetta.err"))  # of the measured run only
        run_lines = lines[first_line:]  # the statistics lines of the measured run
        probed = stop_probe(probe, probe_out)
        growth = probed["growth"] if probed else []

        # Phase 2: frame age at presentation, from screenshots of the window.
        ages, capture_spans = [], []
        shots_line = len(lines)
        for _ in range(args.age_samples):
            shot = xvfb.capture()
            if shot and shot[0]:
                index = decode_index(shot[0], pic_w, pic_h)
                if index is not None and index > 0:
                    mid = (shot[1] + shot[2]) // 2
                    ages.append((mid - grain_timestamp_ns(index, num, den)) / 1e6)
                    capture_spans.append((shot[2] - shot[1]) / 1e6)
            time.sleep(0.5)
        dropped_during_shots = sum(l[2] for l in lines[shots_line + 1:])
        draws = draws_per_second(lumetta, lum.pid, 10)
        idle = idle_cpu_percent(src, lum.pid, 10)
        if win:
            xvfb.xdotool("key", "q")
        try:
            status = lum.wait(20)
        except subprocess.TimeoutExpired:
            status = None

        # Frames taken between the first and the last statistics line of the run, and the time
        # between those lines: the displayed rate, against which the CPU rate is set.
        frames = (run_lines[-1][3] - run_lines[0][3]) - sum(l[2] for l in run_lines[1:]) if len(run_lines) > 1 else 0
        span = (run_lines[-1][0] - run_lines[0][0]) / 1e9 if len(run_lines) > 1 else 0
        cpu_rate = (cpu1 - cpu0) / (wall1 - wall0)  # CPU seconds per second
        line_ages = [(t - grain_timestamp_ns(idx, num, den)) / 1e6 for t, _, _, idx, _ in run_lines]
        frame_rate = frames / span if frames and span else 0
        result = {
            "case": f"{size}@{rate}",
            "window": f"{WIN_W}x{WIN_H}",
            "cpus": cpus or "all",
            "mode": "sync" if args.sync else "independent",
            "seconds": round(wall1 - wall0, 1),
            "fps_mean": round(statistics.mean(l[1] for l in run_lines), 2) if run_lines else 0,
            "fps_min": min(l[1] for l in run_lines) if run_lines else 0,
            "dropped": sum(l[2] for l in run_lines),
            "frames_displayed": frames,
            "cpu_ms_per_frame": round(cpu_rate * 1000 / (frames / span), 2) if frames and span else None,
            "cpu_percent": round((cpu1 - cpu0) * 100 / (wall1 - wall0), 1),
            "xvfb_cpu_percent": round((x_cpu1 - x_cpu0) * 100 / (wall1 - wall0), 1),
            "cpu_ms_per_frame_with_xvfb": round((cpu1 - cpu0 + x_cpu1 - x_cpu0) * 1000 / (wall1 - wall0) / frame_rate, 2)
            if frame_rate else None,
            "draws_per_second": draws,
            "draws_per_displayed_frame": round(draws / frame_rate, 2) if draws is not None and frame_rate else None,
            "idle_cpu_percent": idle,
            "testsrc_cpu_percent": round((src_cpu1 - src_cpu0) * 100 / (wall1 - wall0), 1),
            "rss_mib": round(mem["VmRSS"] / 1024, 1),
            "rss_peak_mib": round(mem["VmHWM"] / 1024, 1),
            "rss_max_sampled_mib": round(max(rss_samples) / 1024, 1),
            "age_at_present_ms": summary(ages),
            "screenshot_capture_ms": summary(capture_spans),
            "dropped_while_taking_screenshots": dropped_during_shots,
            "age_at_stats_line_ms": summary(line_ages),
            "frame_time_ms": summary([l[4] for l in run_lines]),
            "exit_status": status,
            "per_second": [[round((t - run_lines[0][0]) / 1e9, 1), fps, dropped] for t, fps, dropped, _, _ in run_lines],
        }
        result.update(sync_figures(audio_file, growth, states))
        result.update(av_figures(probed, audio_file, num, den) if probed else {})
        write_result(args, case_file_name(size, rate, WIN_W, WIN_H), result)
        return result
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                stop_process(p)
        xvfb.stop()
        shutil.rmtree(domain, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)


def start_probe(args, xvfb, window, pic_w, pic_h, audio_file, out):
    """output_probe.py on the window's index-code band and the disk driver's file (see there)."""
    scale, off_x, off_y = fitted(pic_w, pic_h)
    cell = pic_w // 64
    row = int(off_y + (max(1, pic_h // 27) / 2) * scale)
    cells = ",".join(str(int(off_x + (k * cell + cell / 2) * scale)) for k in range(64))
    probe = os.path.join(os.path.dirname(os.path.abspath(__file__)), "output_probe.py")
    return subprocess.Popen([*pinned(args.probe_cpus), sys.executable, probe, "--display", xvfb.display,
                             "--window", str(window), "--row", str(row), "--width", str(WIN_W),
                             "--cells", cells, "--audio-file", audio_file, "--out", out,
                             "--interval", str(args.probe_interval)], env=xvfb.env())


def stop_probe(probe, out):
    if probe is None:
        return None
    stop_process(probe)
    if not os.path.exists(out):
        return None
    with open(out) as f:
        return json.load(f)


def stop_process(proc, sig=signal.SIGTERM, within=10):
    """Sends sig and waits; kills the process when it has not ended within the time."""
    proc.send_signal(sig)
    try:
        proc.wait(within)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def pinned(cpus):
    """The command prefix that pins a process (and its threads) to the case's CPUs."""
    return ["taskset", "-c", cpus] if cpus else []


def draws_per_second(lumetta, pid, seconds):
    """Calls of Renderer::DrawFrame per second, counted by a perf uprobe on the running process;
    None when perf or the probe is not available (perf needs root for uprobes)."""
    if not shutil.which("perf"):
        return None
    nm = subprocess.run(["nm", lumetta], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    symbols = [l.split()[-1] for l in nm.splitlines() if l.endswith("Renderer9DrawFrameEjjjb")]
    if not symbols:
        return None
    subprocess.run(["perf", "probe", "-q", "-x", lumetta, "--add", f"lumetta_draw={symbols[0]}"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    stat = subprocess.run(["perf", "stat", "-x", ",", "-e", "probe_lumetta:lumetta_draw", "-p", str(pid),
                           "--", "sleep", str(seconds)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          text=True)
    subprocess.run(["perf", "probe", "-q", "--del", "probe_lumetta:lumetta_draw"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for line in stat.stderr.splitlines():
        fields = line.split(",")
        if len(fields) > 2 and "lumetta_draw" in fields[2] and fields[0].strip().isdigit():
            return round(int(fields[0]) / seconds, 2)
    return None


def idle_cpu_percent(src, pid, seconds):
    """Lumetta's CPU share with nothing to show: the writer stopped, no input. Settles for 2 s first
    (the last frames and the feed's first retry)."""
    stop_process(src)
    time.sleep(2)
    c0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return round((cpu_seconds(pid) - c0) * 100 / (time.monotonic() - t0), 1)


GST_RENDERED = b"rendering object"


def gst_pipeline(pic_w, pic_h, rate, out_w, out_h, sink):
    pipeline = ["videotestsrc", "is-live=true", "pattern=black", "!",
                f"video/x-raw,format=v210,width={pic_w},height={pic_h},framerate={rate}", "!"]
    if sink == "fakesink":
        return pipeline + ["fakesink", "sync=true"]
    scaled = [] if (out_w, out_h) == (pic_w, pic_h) else [f"video/x-raw,width={out_w},height={out_h}", "!"]
    return pipeline + ["videoconvert", "!", "videoscale", "!", *scaled, "ximagesink"]


def run_gst(args, pin, xvfb, pipeline, log_path):
    """Runs gst-launch-1.0 with the pipeline on the display for the measured time after a warm-up;
    returns the CPU seconds per second of gst-launch and of the X server, and the buffers its sink
    rendered per second (basesink's "rendering object" lines of the measured span)."""
    log = open(log_path, "wb")
    genv = dict(xvfb.env(), GST_DEBUG="basesink:5", GST_DEBUG_NO_COLOR="1")
    proc = subprocess.Popen([*pin, "gst-launch-1.0", "-q", *pipeline], env=genv, stdout=subprocess.DEVNULL,
                            stderr=log)
    try:
        time.sleep(3)
        if proc.poll() is not None:
            raise RuntimeError(f"gst-launch-1.0 ended: {' '.join(pipeline)}")
        n0, c0, t0 = count_in(log_path, GST_RENDERED), cpu_seconds(proc.pid), time.monotonic()
        x0 = cpu_seconds(xvfb.proc.pid)
        time.sleep(args.gst_seconds)
        n1, c1, t1 = count_in(log_path, GST_RENDERED), cpu_seconds(proc.pid), time.monotonic()
        x1 = cpu_seconds(xvfb.proc.pid)
    finally:
        stop_process(proc, signal.SIGINT)
        log.close()
    span = t1 - t0
    return (c1 - c0) / span, (x1 - x0) / span, (n1 - n0) / span


def count_in(path, needle):
    with open(path, "rb") as f:
        return f.read().count(needle)


def run_gstreamer_case(args, size, rate, window=None, cpus=None):
    """The GStreamer comparison of one case: the pipeline into ximagesink at the window's output size,
    less its source's own cost (the same source into fakesink sync=true)."""
    pin = pinned(cpus)
    pic_w, pic_h = (int(v) for v in size.split("x"))
    out_w, out_h = window or (1280, 720)
    work = tempfile.mkdtemp(prefix="lumetta-bench-gst.")
    xvfb = Xvfb(pin)
    try:
        shown = run_gst(args, pin, xvfb, gst_pipeline(pic_w, pic_h, rate, out_w, out_h, "ximagesink"),
                        os.path.join(work, "shown.log"))
        source = run_gst(args, pin, xvfb, gst_pipeline(pic_w, pic_h, rate, out_w, out_h, "fakesink"),
                         os.path.join(work, "source.log"))
    finally:
        xvfb.stop()
        shutil.rmtree(work, ignore_errors=True)
    cpu, x_cpu, fps = shown
    src_cpu = source[0]
    result = {
        "case": f"{size}@{rate}",
        "window": f"{out_w}x{out_h}",
        "cpus": cpus or "all",
        "fps_rendered": round(fps, 2),
        "cpu_percent": round(cpu * 100, 1),
        "source_cpu_percent": round(src_cpu * 100, 1),
        "xvfb_cpu_percent": round(x_cpu * 100, 1),
        "cpu_ms_per_frame": round((cpu - src_cpu) * 1000 / fps, 2) if fps else None,
        "cpu_ms_per_frame_with_xvfb": round((cpu - src_cpu + x_cpu) * 1000 / fps, 2) if fps else None,
    }
    write_result(args, "gst_" + case_file_name(size, rate, out_w, out_h), result)
    return result


FLOOR_MODES = ("clear", "flat", "decode")


def run_floor_case(args, size, rate, window=None, cpus=None):
    """The driver's floor at the case's output size, rate and pinning: bench/renderer's present_floor
    draws through our renderer without MXL, overlay or frame loop, on its own Xvfb, in each mode
    (clear only, a constant-colour fragment shader over the window, the v210 decode of the case's picture).
    Its CPU per presented frame, and with the X server's share, set against the GStreamer pipeline's."""
    pin = pinned(cpus)
    out_w, out_h = window or (1280, 720)
    program = os.path.join(args.build, "bench", "renderer", "present_floor")
    result = {"case": f"{size}@{rate}", "window": f"{out_w}x{out_h}", "cpus": cpus or "all"}
    for mode in FLOOR_MODES:
        xvfb = Xvfb(pin)
        try:
            x0, t0 = cpu_seconds(xvfb.proc.pid), time.monotonic()
            run = subprocess.run([*pin, program, "--mode", mode, "--window", f"{out_w}x{out_h}", "--picture", size,
                                  "--rate", rate, "--seconds", f"{args.gst_seconds:g}"], env=xvfb.env(), stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
            x1, t1 = cpu_seconds(xvfb.proc.pid), time.monotonic()
        finally:
            xvfb.stop()
        if run.returncode != 0:
            raise RuntimeError(f"present_floor --mode {mode}: {run.stderr.strip()}")
        line = json.loads(run.stdout.strip().splitlines()[-1])
        # The X server's share over the program's whole life (start-up included) is an upper bound.
        x_ms = (x1 - x0) * 1000 / (t1 - t0) / line["fps"] if line["fps"] else None
        result[mode] = dict(line, xvfb_ms_per_frame_upper=round(x_ms, 2) if x_ms is not None else None)
    write_result(args, "floor_" + case_file_name(size, rate, out_w, out_h), result)
    return result


def print_floor(floors, pairs):
    gst = {(g["case"], g["window"], g["cpus"]): g for _, g in pairs}
    print(f"\n{'case':<16} {'window':>10} {'cpus':>5} " +
          " ".join(f"{m + ' ms/frame (+Xvfb)':>25}" for m in FLOOR_MODES) +
          f" {'GStreamer (+Xvfb)':>18} {'flat / GStreamer (+Xvfb)':>25}")
    for f in floors:
        g = gst.get((f["case"], f["window"], f["cpus"]))
        cells = [f"{f[m]['cpu_ms_per_frame']:>12.2f} ({f[m]['cpu_ms_per_frame'] + (f[m]['xvfb_ms_per_frame_upper'] or 0):.2f})"
                 for m in FLOOR_MODES]
        line = f"{f['case']:<16} {f['window']:>10} {f['cpus']:>5} " + " ".join(f"{c:>25}" for c in cells)
        if g and g.get("cpu_ms_per_frame"):
            flat = f["flat"]["cpu_ms_per_frame"]
            flat_x = flat + (f["flat"]["xvfb_ms_per_frame_upper"] or 0)
            line += (f" {g['cpu_ms_per_frame']:>9.2f} ({g['cpu_ms_per_frame_with_xvfb']:.2f})"
                     f" {flat / g['cpu_ms_per_frame']:>16.2f} ({flat_x / g['cpu_ms_per_frame_with_xvfb']:.2f})")
        print(line)


def parse_case(text):
    """'WxH@N/D[,window=WxH][,cpus=LIST]' -> (size, rate, window or None, cpus or None)."""
    head, *parts = text.split(",")
    size, rate = head.split("@")
    window, cpus = None, None
    options = []
    for part in parts:  # a CPU list has commas of its own: "cpus=0,1"
        if "=" in part or not options:
            options.append(part)
        else:
            options[-1] += "," + part
    for o in options:
        key, _, value = o.partition("=")
        if key == "window":
            window = tuple(int(v) for v in value.split("x"))
        elif key == "cpus":
            cpus = value
        else:
            sys.exit(f"e2e_bench: unknown case option {o!r}")
    return size, rate, window, cpus


def print_av(results):
    def trio(d):
        return f"{d['min']:.1f}/{d['median']:.1f}/{d['max']:.1f}" if d else "-"
    print(f"\n{'case':<16} {'mode':<11} {'audio heard ms':>20} {'at device ms':>20} {'growth':>7} {'gaps':>5} "
          f"{'video on screen ms':>20} {'A/V offset ms':>20} {'pairs':>5} {'>40ms':>5} {'states'}")
    for r in results:
        states = ", ".join(f"{k} {v}" for k, v in sorted((r.get("states") or {}).items()))
        growth = r.get("audio_latency_growth_ms")
        print(f"{r['case']:<16} {r['mode']:<11} {trio(r.get('audio_latency_ms')):>20} "
              f"{trio(r.get('audio_latency_at_device_ms')):>20} "
              f"{(f'{growth:+.1f}' if growth is not None else '-'):>7} {str(r.get('audio_gaps')):>5} "
              f"{trio(r.get('video_latency_on_screen_ms')):>20} {trio(r.get('av_offset_ms')):>20} "
              f"{r.get('av_pairs', 0):>5} {r.get('av_pairs_outside_40ms', 0):>5} {states}")


def print_comparison(pairs):
    print(f"\n{'case':<16} {'window':>10} {'cpus':>5} {'Lumetta ms/frame (+Xvfb)':>25} "
          f"{'GStreamer ms/frame (+Xvfb)':>27} {'ratio (+Xvfb)':>14} {'gst fps':>8}")
    for lum, gst in pairs:
        def ratio(key):
            return lum[key] / gst[key] if lum.get(key) and gst.get(key) else float("nan")
        print(f"{lum['case']:<16} {lum['window']:>10} {lum['cpus']:>5} "
              f"{(lum['cpu_ms_per_frame'] or 0):>12.2f} ({(lum['cpu_ms_per_frame_with_xvfb'] or 0):.2f}) "
              f"{(gst['cpu_ms_per_frame'] or 0):>14.2f} ({(gst['cpu_ms_per_frame_with_xvfb'] or 0):.2f}) "
              f"{ratio('cpu_ms_per_frame'):>7.2f} ({ratio('cpu_ms_per_frame_with_xvfb'):.2f}) {gst['fps_rendered']:>8.2f}")


def click_frames(path, length):
    """The first frame of every test-tone click in the disk driver's file (left channel rising
    through 0.8; the tone itself stays within ±0.25)."""
    if not os.path.exists(path):
        return []
    samples = array.array("f")
    with open(path, "rb") as f:
        data = f.read(length)
    samples.frombytes(data[:len(data) // 8 * 8])
    out, previous = [], 0.0
    for frame in range(len(samples) // 2):
        v = samples[2 * frame]
        if v > 0.8 and previous <= 0.8:
            out.append(frame)
        previous = v
    return out


def device_chunk_frames(growth, frame_bytes=8):
    """The frames SDL's disk driver writes at once (its device buffer): the most common growth."""
    steps = [b[0] - a[0] for a, b in zip(growth, growth[1:]) if b[0] > a[0]]
    if not steps:
        return None
    common = max(set(steps), key=steps.count)
    return common // frame_bytes


def heard_times(frames, growth, rate=48000, frame_bytes=8, reached=False):
    """When each frame of the file was heard: [(frame, TAI ns, error ns)]; with `reached`, when it
    reached the device instead (its buffer's write time, before the buffer plays). The disk driver
    writes one device buffer, then waits its play time, like a device that plays the buffer it was
    handed; a frame at offset o of a buffer written at W is heard at W + o / rate. `growth` is the probe's
    [(bytes, TAI ns, half ns)] of each size change. A look that saw several buffers at once (the
    probe was late) dates the earlier ones back by their play time; frames before the first size
    change or after the last are not dated."""
    chunk = device_chunk_frames(growth, frame_bytes)
    if not chunk:
        return []
    out, k = [], 1
    for frame in frames:
        while k < len(growth) and growth[k][0] // frame_bytes <= frame:
            k += 1
        if k >= len(growth):
            break
        start, end = growth[k - 1][0] // frame_bytes, growth[k][0] // frame_bytes
        if frame < start:
            continue
        behind = (end - 1 - frame) // chunk  # buffers written after this frame's, in the same look
        buffer_start = end - (behind + 1) * chunk
        written = growth[k][1] - behind * chunk * 1_000_000_000 // rate
        place = 0 if reached else (frame - max(buffer_start, start)) * 1_000_000_000 // rate
        out.append((frame, written + place, growth[k][2]))
    return out


def second_of(tai_ns, expected_latency_ns=100_000_000):
    """The media second an output event belongs to: its time less a typical latency, rounded. Any
    latency from 0.4 s early to 0.6 s late keys right, so a missed event never shifts the others."""
    return round((tai_ns - expected_latency_ns) / 1e9)


def flash_grain(second, num, den):
    return (second * num * 2 + den) // (2 * den)  # TimestampToIndex(video, s × 10⁹)


def first_on_screen(frames, num, den, plausible_ns=5_000_000_000):
    """{grain index: TAI ns it first showed} from the probe's frames; a decoded index whose time
    stamp is seconds away from when it was seen is a misread (the overlay over the band) and left out."""
    out = {}
    for index, t, _ in frames:
        if abs(t - grain_timestamp_ns(index, num, den)) < plausible_ns and index not in out:
            out[index] = t
    return out


def pair_clicks_with_flashes(heard, shown, num, den):
    """Each click heard paired with its own flash frame on screen, keyed by the media second each
    belongs to: [(second, audio latency ms, video latency ms, offset ms)], and the seconds that had
    only a click or only a flash. A click with no flash (the frame dropped) or a flash with no click
    is counted, not matched to a neighbour."""
    clicks = {}
    for _, t, _ in heard:
        clicks.setdefault(second_of(t), t)
    flashes = {}
    for index, t in shown.items():
        s = second_of(t)
        if flash_grain(s, num, den) == index:
            flashes[s] = t
    pairs = []
    for s in sorted(clicks.keys() & flashes.keys()):
        ts = grain_timestamp_ns(flash_grain(s, num, den), num, den)
        pairs.append((s, (clicks[s] - ts) / 1e6, (flashes[s] - ts) / 1e6, (clicks[s] - flashes[s]) / 1e6))
    return pairs, sorted(clicks.keys() - flashes.keys()), sorted(flashes.keys() - clicks.keys())


def av_figures(probe, audio_file, num, den, within_ms=40.0):
    """Both outputs' latencies and the per-click A/V offset from the probe's record of the run."""
    length = probe["growth"][-1][0] if probe and probe["growth"] else 0
    clicks = click_frames(audio_file, length) if length else []
    # Heard and reached-the-device times of the same clicks, in the same order.
    both = list(zip(heard_times(clicks, probe["growth"]), heard_times(clicks, probe["growth"], reached=True))) \
        if length else []
    shown = first_on_screen(probe["frames"], num, den) if probe else {}
    # Clicks heard before the first frame was seen belong to the start-up, not to the measured run.
    if shown:
        first, last = min(shown.values()), max(shown.values())
        both = [(h, r) for h, r in both if first - 1_000_000_000 <= h[1] <= last + 1_000_000_000]
    heard = [h for h, _ in both]
    audio = [(t - grain_timestamp_ns(flash_grain(second_of(t), num, den), num, den)) / 1e6 for _, t, _ in heard]
    # Keyed by the heard time's second, so a click near a second's edge stays with its flash grain.
    at_device = [(r[1] - grain_timestamp_ns(flash_grain(second_of(h[1]), num, den), num, den)) / 1e6
                 for h, r in both]
    video = [(t - grain_timestamp_ns(i, num, den)) / 1e6 for i, t in sorted(shown.items())]
    pairs, click_only, flash_only = pair_clicks_with_flashes(heard, shown, num, den)
    offsets = [p[3] for p in pairs]
    chunk = device_chunk_frames(probe["growth"]) if probe else None
    interval = probe.get("interval_ns", {}) if probe else {}
    return {
        "audio_latency_ms": summary(audio),
        "audio_latency_at_device_ms": summary(at_device),
        "audio_latency_first_10s_ms": summary(audio[:10]),
        "audio_latency_last_10s_ms": summary(audio[-10:]),
        "audio_latency_growth_ms": round(statistics.median(audio[-10:]) - statistics.median(audio[:10]), 1)
        if len(audio) >= 20 else None,
        "device_buffer_ms": round(chunk * 1000 / 48000, 1) if chunk else None,
        "video_latency_on_screen_ms": summary(video),
        "av_offset_ms": summary(offsets),
        "av_pairs": len(pairs),
        "av_pairs_outside_40ms": sum(1 for o in offsets if abs(o) > within_ms),
        "av_clicks_without_flash": len(click_only),
        "av_flashes_without_click": len(flash_only),
        "av_per_click": [[s, round(a, 1), round(v, 1), round(o, 1)] for s, a, v, o in pairs],
        "probe_interval_ms": {k: round(v / 1e6, 2) for k, v in interval.items() if v is not None},
    }


def audio_gaps(path, length, skip_s=1.0):
    """Underruns in the disk driver's file up to `length` bytes: runs of at least half a millisecond
    of exact zeros in the first channel, after the first second of sound (the tone never holds 0.0
    for two samples)."""
    if not os.path.exists(path):
        return None
    samples = array.array("f")
    with open(path, "rb") as f:
        data = f.read(length)
    samples.frombytes(data[:len(data) // 8 * 8])
    left = samples[0::2]
    first = next((i for i, v in enumerate(left) if v != 0.0), None)
    if first is None:
        return None
    gaps, run = 0, 0
    for v in left[first + int(48000 * skip_s):]:
        if v == 0.0:
            run += 1
        else:
            if run >= 24:
                gaps += 1
            run = 0
    return gaps


def status_counts(err_path):
    """How often each worker state was logged so far: the lock check (one connecting, one playing,
    no reconnecting for a run that kept its lock)."""
    counts = {}
    if os.path.exists(err_path):
        form = re.compile(r"^\S+ \S+ (video|audio|sync): state=([a-z]+) attempt=[0-9]+ failed=[0-9]+(: .+)?$")
        with open(err_path) as f:
            for line in f:
                m = form.match(line.rstrip("\n"))
                if m:
                    key = f"{m[1]} {m[2]}"
                    counts[key] = counts.get(key, 0) + 1
    return counts


def sync_figures(audio_file, growth, states):
    """The gaps in the tone played during the measured run and the worker states logged until its end."""
    return {
        "audio_gaps": audio_gaps(audio_file, growth[-1][0]) if growth else None,
        "states": states,
    }


def case_file_name(size, rate, out_w, out_h):
    return f"{size}_{rate.replace('/', '-')}_{out_w}x{out_h}"


def write_result(args, name, result):
    with open(os.path.join(args.out, name + ".json"), "w") as f:
        json.dump(result, f, indent=2)


def summary(values):
    if not values:
        return None
    values = sorted(values)
    return {"n": len(values), "min": round(values[0], 1), "median": round(statistics.median(values), 1),
            "max": round(values[-1], 1)}


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--build", default=os.path.join(root, "build", "default"))
    p.add_argument("--case", action="append", help="WxH@N/D (repeatable)")
    p.add_argument("--sync", action="store_true", help="play the two flows as a synchronized group")
    p.add_argument("--gstreamer", action="store_true",
                   help="also run the GStreamer pipeline of each case and compare the CPU per frame")
    p.add_argument("--gst-seconds", type=float, default=20, help="measured time of each GStreamer pipeline")
    p.add_argument("--floor", action="store_true",
                   help="also measure the driver's floor (bench/renderer/present_floor) of each case for --gst-seconds")
    p.add_argument("--age-samples", type=int, default=20, help="screenshots taken after the run for the frame age")
    p.add_argument("--probe-cpus", default=None,
                   help="CPUs for the output probe (keep it off the case's own CPUs)")
    p.add_argument("--probe-interval", type=float, default=0.002,
                   help="seconds between the probe's looks at the screen and the audio file")
    p.add_argument("--out", default=None, help="where the JSON results go (default: a new temporary directory)")
    args = p.parse_args()
    args.out = args.out or tempfile.mkdtemp(prefix="lumetta-bench-results.")
    os.makedirs(args.out, exist_ok=True)
    cases = args.case or ["1920x1080@50/1", "1920x1080@25/1", "1280x720@50/1"]
    args.build = os.path.abspath(args.build)
    lumetta = os.path.join(args.build, "src", "app", "lumetta")
    testsrc = os.path.join(args.build, "tools", "testsrc", "lumetta-testsrc")
    for b in (lumetta, testsrc):
        if not os.access(b, os.X_OK):
            sys.exit(f"e2e_bench: {b} is missing; build it first (cmake --build --preset default)")
    results = []
    pairs = []
    floors = []
    for c in cases:
        size, rate, window, cpus = parse_case(c)
        print(f"e2e_bench: {c} for {args.seconds:g} s ...", flush=True)
        r = run_case(args, size, rate, lumetta, testsrc, window, cpus)
        results.append(r)
        print(json.dumps(r), flush=True)
        if args.gstreamer:
            g = run_gstreamer_case(args, size, rate, window, cpus)
            print(json.dumps(g), flush=True)
            pairs.append((r, g))
        if args.floor:
            f = run_floor_case(args, size, rate, window, cpus)
            print(json.dumps(f), flush=True)
            floors.append(f)
    print()
    print(f"{'case':<16} {'fps mean/min':>13} {'dropped':>8} {'CPU/frame':>10} {'CPU':>6} {'RSS/peak MiB':>13} "
          f"{'age@present ms (min/med/max)':>29}")
    for r in results:
        age = r["age_at_present_ms"] or {"min": 0, "median": 0, "max": 0}
        print(f"{r['case']:<16} {r['fps_mean']:>7.2f}/{r['fps_min']:<5.1f} {r['dropped']:>8} "
              f"{(r['cpu_ms_per_frame'] or 0):>8.2f}ms {r['cpu_percent']:>5.1f}% "
              f"{r['rss_mib']:>6.1f}/{r['rss_peak_mib']:<6.1f} "
              f"{age['min']:>9.1f}/{age['median']:.1f}/{age['max']:.1f}")
    print_av(results)
    if pairs:
        print_comparison(pairs)
    if floors:
        print_floor(floors, pairs)
    print(f"\nresults: {args.out}")


if __name__ == "__main__":
    main()
