#!/usr/bin/env python3
"""How soon a grid tile plays again after its writer was killed and started again.

For each tile count (--tiles, repeatable; default 4 and 16) and each restart delay (--delay,
repeatable; default 0 and 3 s), on its own Xvfb: N lumetta-testsrc writers (1920x1080 v210 at 50/1
with a stereo tone, each in its own group, started as the multiview bench starts them, pinned to
--writer-cpus) and `lumetta -d DOMAIN -v UUID1 ... -v UUIDN` pinned to --cpus. Once every tile plays,
each chosen tile's writer (--tile, repeatable; default the first and the last) is killed with
SIGKILL, started again after the delay, and the monitor's own log lines (read as they come, each
stamped with this script's monotonic clock) say when:

  failed   the tile's video worker reported the attempt that failed (the dead writer detected),
           with the error it gave; one entry per failed attempt
  attempt  the attempt that played again started (the back-off wait ended)
  playing  that attempt delivered its first frame (the frame loop took it)

measured against the kill, the writer's start and the moment the new writer's flow appeared in the
domain (its data file's inode changed). Each repetition (--repeat) waits until all tiles played on
for 3 s. Also reported: what the other tiles dropped from their statistics lines over the whole
case, and whether any of their feeds had to reconnect.

Figures are whole-process wall-clock times on a shared machine: upper bounds. Not run by
scripts/test. Usage:
  bench/multiview/restart_bench.py [--tiles 4 --tiles 16] [--delay 0 --delay 3] [--tile 1 --tile 4]
      [--repeat 5] [--cpus 0-3] [--writer-cpus 4-14] [--build build/default] [--lock FILE] [--out FILE]
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import tempfile
import threading
import time

import multiview_bench as mv

e2e = mv.e2e

STATUS = re.compile(r"^\S+ \S+ (?:tile ([0-9]+) )?video: state=([a-z]+) attempt=([0-9]+) failed=([0-9]+)(?:: (.*))?$")


class Monitor:
    """One lumetta run: its statistics lines and its video workers' status lines, stamped."""

    def __init__(self, cmd, env, cwd):
        self.proc = subprocess.Popen(cmd, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, bufsize=1)
        self.stats = []     # (monotonic, tile, fps, dropped, idx)
        self.statuses = []  # (monotonic, tile, state, attempt, failed, error)
        self.err_tail = []
        threading.Thread(target=self._stdout, daemon=True).start()
        threading.Thread(target=self._stderr, daemon=True).start()

    def _stdout(self):
        for line in self.proc.stdout:
            m = mv.TILE_STATS.match(line.strip())
            if m:
                self.stats.append((time.monotonic(), int(m[1]), float(m[2]), int(m[3]), int(m[4])))

    def _stderr(self):
        for line in self.proc.stderr:
            at = time.monotonic()
            line = line.rstrip("\n")
            self.err_tail = (self.err_tail + [line])[-50:]
            m = STATUS.match(line)
            if m:
                self.statuses.append((at, int(m[1] or 1), m[2], int(m[3]), int(m[4]), m[5] or ""))

    def wait_for(self, predicate, within):
        deadline = time.monotonic() + within
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("lumetta ended: " + "\n".join(self.err_tail[-20:]))
            got = predicate()
            if got:
                return got
            time.sleep(0.005)
        return None

    def playing_tiles(self, since):
        return {t for at, t, fps, _, _ in list(self.stats) if at > since and fps > 0}


def data_inode(domain, uuid):
    try:
        return os.stat(os.path.join(domain, uuid + ".mxl-flow", "data")).st_ino
    except OSError:
        return None


def restart_once(mon, procs, start_writer, domain, uuid, tile, delay):
    old_inode = data_inode(domain, uuid)
    killed_at = time.monotonic()
    procs[tile - 1].kill()
    procs[tile - 1].wait()
    time.sleep(delay)
    started_at = time.monotonic()
    procs[tile - 1] = start_writer(tile - 1)
    flow_at = None
    while time.monotonic() < started_at + 20 and flow_at is None:
        inode = data_inode(domain, uuid)
        if inode is not None and inode != old_inode:
            flow_at = time.monotonic()
        time.sleep(0.001)
    playing = mon.wait_for(lambda: [s for s in list(mon.statuses) if s[0] > started_at and s[1] == tile and
                                    s[2] == "playing"], 30)
    if not playing:
        raise RuntimeError(f"tile {tile} did not play again")
    played_at, _, _, attempt_no, _, _ = playing[0]
    mine = [s for s in list(mon.statuses) if killed_at < s[0] <= played_at and s[1] == tile]
    failures = [{"after_kill_s": round(at - killed_at, 3), "failed": failed, "error": err[:160]}
                for at, _, state, _, failed, err in mine if state == "reconnecting" and err]
    attempt_at = next((at for at, _, state, n, _, err in mine if state == "reconnecting" and n == attempt_no and
                       not err), None)

    def since(t0, t1):
        return round(t1 - t0, 3) if t0 is not None and t1 is not None else None

    return {
        "tile": tile, "delay_s": delay, "failures": failures,
        "playing_after_start_s": since(started_at, played_at),
        "playing_after_flow_s": since(flow_at, played_at),
        "flow_after_start_s": since(started_at, flow_at),
        "attempt_after_flow_s": since(flow_at, attempt_at),
        "first_frame_after_attempt_s": since(attempt_at, played_at),
        "playing_after_kill_s": since(killed_at, played_at),
    }


def run_case(args, n, delay, lumetta, testsrc):
    pin = e2e.pinned(args.cpus)
    xvfb = e2e.Xvfb(pin)
    work = tempfile.mkdtemp(prefix="lumetta-restart.")
    domain = tempfile.mkdtemp(prefix="lumetta-restart-domain.", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    env = xvfb.env()
    env.update(SDL_AUDIO_DRIVER="disk", SDL_AUDIO_DISK_OUTPUT_FILE=os.path.join(work, "audio.raw"))
    videos, audios = mv.flow_ids(n)
    writer_args = argparse.Namespace(writer_cpus=args.writer_cpus, meters="on")
    procs = []
    mon = None

    def start_writer(t):
        return subprocess.Popen(mv.writer_cmd(writer_args, testsrc, domain, t, videos[t], audios[t]),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    try:
        procs = [start_writer(t) for t in range(n)]
        mv.wait_published(domain, videos, procs)
        cmd = [*pin, lumetta, "-d", domain]
        for v in videos:
            cmd += ["-v", v]
        mon = Monitor(cmd, env, work)
        begun = time.monotonic()
        if not mon.wait_for(lambda: len(mon.playing_tiles(begun)) == n, 60):
            raise RuntimeError("not every tile played")
        time.sleep(3)
        watched_from = time.monotonic()
        runs = []
        for _ in range(args.repeat):
            for tile in [t if t > 0 else n + 1 + t for t in (args.tile or [1, -1])]:
                runs.append(restart_once(mon, procs, start_writer, domain, videos[tile - 1], tile, delay))
                mark = time.monotonic()
                mon.wait_for(lambda: len(mon.playing_tiles(mark + 3)) == n, 30)
        restarted = {r["tile"] for r in runs}
        others = [(t, d) for at, t, _, d, _ in list(mon.stats) if at > watched_from and t not in restarted]
        reconnects = [s for s in list(mon.statuses) if s[0] > watched_from and s[1] not in restarted and
                      s[2] == "reconnecting"]
    finally:
        for p in procs:
            if p.poll() is None:
                e2e.stop_process(p)
        if mon and mon.proc.poll() is None:
            e2e.stop_process(mon.proc)
        xvfb.stop()
        shutil.rmtree(domain, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)
    values = [r["playing_after_start_s"] for r in runs]
    return {
        "tiles": n, "delay_s": delay, "cpus": args.cpus, "runs": runs,
        "playing_after_start_s": {"median": statistics.median(values), "max": max(values), "min": min(values)},
        "others_dropped": sum(d for _, d in others), "others_lines": len(others),
        "others_reconnects": len(reconnects),
    }


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--tiles", type=int, action="append")
    p.add_argument("--delay", type=float, action="append", help="seconds between the kill and the new start")
    p.add_argument("--tile", type=int, action="append", help="the tile restarted, from 1; -1 the last")
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--cpus", default="0-3")
    p.add_argument("--writer-cpus", default="4-14")
    p.add_argument("--build", default=os.path.join(root, "build", "default"))
    p.add_argument("--lock", default=None, help="a file flock()ed around each case")
    p.add_argument("--out", default=None)
    args = p.parse_args()
    build = os.path.abspath(args.build)
    lumetta = os.path.join(build, "src", "app", "lumetta")
    testsrc = os.path.join(build, "tools", "testsrc", "lumetta-testsrc")
    results = []
    for n in args.tiles or [4, 16]:
        for delay in args.delay or [0.0, 3.0]:
            print(f"restart_bench: {n} tiles, writer started again after {delay:g} s ...", flush=True)
            with mv.held(args.lock):
                results.append(run_case(args, n, delay, lumetta, testsrc))
            print(json.dumps(results[-1]), flush=True)
    if args.out:
        with open(args.out, "w") as f:
            json.dump(results, f, indent=1)
    print()
    print(f"{'tiles':>5} {'delay':>6} {'tile':>4} {'start->play':>12} {'flow->play':>11} {'start->flow':>12} "
          f"{'flow->attempt':>14} {'attempt->frame':>15}  failures (s after kill: failed count)")
    for r in results:
        for run in r["runs"]:
            fails = ", ".join(f"{f['after_kill_s']:.2f}:{f['failed']}" for f in run["failures"])
            print(f"{r['tiles']:>5} {r['delay_s']:>6g} {run['tile']:>4} {run['playing_after_start_s']:>12} "
                  f"{run['playing_after_flow_s']!s:>11} {run['flow_after_start_s']!s:>12} "
                  f"{run['attempt_after_flow_s']!s:>14} {run['first_frame_after_attempt_s']!s:>15}  {fails}")
        print(f"{r['tiles']:>5} {r['delay_s']:>6g}  all: start->play median {r['playing_after_start_s']['median']} s, "
              f"max {r['playing_after_start_s']['max']} s; others dropped {r['others_dropped']} over "
              f"{r['others_lines']} lines, reconnects {r['others_reconnects']}")


if __name__ == "__main__":
    main()
