#!/usr/bin/env python3
"""CPU and memory of lumetta-probe watching a full host: N test sources (default 16), each
publishing a 1920x1080 50/1 v210 flow and a stereo 48 kHz float32 flow into one domain on /dev/shm,
pinned to the writers' cores; the probe pinned to one core of its own. After a warm-up it measures,
over a window, the probe's CPU time (from /proc) as a share of its core, per flow, and its resident
memory, and checks from its own metrics that it read every flow in real time.

Usage: bench/probe/probe_cpu.py [--build build/default] [--sources 16] [--seconds 30]
                                [--warmup 5] [--writer-cpus 4-11] [--probe-cpu 3]
Run the measured part alone: flock /work/bench.lock bench/probe/probe_cpu.py ..."""
import argparse, os, re, shutil, signal, subprocess, sys, tempfile, time, urllib.request

def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime + stime

def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0

def scrape(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=5) as r:
        return r.read().decode()

def total(text, name):
    return sum(float(m.group(1)) for m in re.finditer(rf"^{name}{{[^}}]*}} (\S+)$", text, re.M))

def main():
    a = argparse.ArgumentParser()
    a.add_argument("--build", default="build/default")
    a.add_argument("--sources", type=int, default=16)
    a.add_argument("--seconds", type=float, default=30)
    a.add_argument("--warmup", type=float, default=5)
    a.add_argument("--writer-cpus", default="4-11")
    a.add_argument("--probe-cpu", default="3")
    o = a.parse_args()
    testsrc = os.path.join(o.build, "tools/testsrc/lumetta-testsrc")
    probe = os.path.join(o.build, "src/probe/lumetta-probe")
    domain = tempfile.mkdtemp(prefix="lumetta-probe-bench-", dir="/dev/shm")
    writers, p, err = [], None, None
    try:
        for i in range(o.sources):
            v = f"00000000-0000-4000-8000-{2 * i:012x}"
            au = f"00000000-0000-4000-8000-{2 * i + 1:012x}"
            writers.append(subprocess.Popen(
                ["taskset", "-c", o.writer_cpus, testsrc, "--domain", domain, "--video-uuid", v,
                 "--audio-uuid", au, "--size", "1920x1080", "--rate", "50/1", "--channels", "2"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        flows = 2 * o.sources
        deadline = time.monotonic() + 60
        while len([d for d in os.listdir(domain) if d.endswith(".mxl-flow")]) < flows:
            if time.monotonic() > deadline:
                sys.exit("probe_cpu: the writers did not publish every flow")
            time.sleep(0.1)
        err = tempfile.NamedTemporaryFile(prefix="lumetta-probe-bench-", suffix=".log", delete=False)
        p = subprocess.Popen(["taskset", "-c", o.probe_cpu, probe, "-d", domain, "--listen", "127.0.0.1:0"],
                             stdout=subprocess.DEVNULL, stderr=err)
        port = None
        deadline = time.monotonic() + 30
        while port is None and time.monotonic() < deadline:
            m = re.search(r"serving metrics at http://127\.0\.0\.1:(\d+)/metrics", open(err.name).read())
            port = int(m.group(1)) if m else None
            time.sleep(0.1)
        if port is None:
            sys.exit("probe_cpu: the probe did not start")
        time.sleep(o.warmup)
        before = scrape(port)
        c0, t0 = cpu_seconds(p.pid), time.monotonic()
        time.sleep(o.seconds)
        c1, t1 = cpu_seconds(p.pid), time.monotonic()
        after = scrape(port)
        wall, cpu = t1 - t0, c1 - c0
        grains = total(after, "lumetta_flow_grains_read_total") - total(before, "lumetta_flow_grains_read_total")
        lost = total(after, "lumetta_flow_grains_lost_total") - total(before, "lumetta_flow_grains_lost_total")
        samples = total(after, "lumetta_flow_samples_read_total") - total(before, "lumetta_flow_samples_read_total")
        followed = total(after, "lumetta_probe_flows")
        up = total(after, "lumetta_flow_reader_up")
        print(f"flows followed {followed:.0f} of {flows}, readers up {up:.0f}")
        print(f"window {wall:.1f} s: probe CPU {cpu:.2f} s = {100 * cpu / wall:.2f} % of core {o.probe_cpu}, "
              f"{100 * cpu / wall / flows:.3f} % per flow")
        # Pages of the flows' shared files that the sparse reads touched count in RSS as shared
        # memory; the probe's own memory is the anonymous part.
        print(f"RSS {status_kib(p.pid, 'VmRSS') / 1024:.1f} MiB (peak {status_kib(p.pid, 'VmHWM') / 1024:.1f} MiB): "
              f"own {status_kib(p.pid, 'RssAnon') / 1024:.1f} MiB, flows' shared memory "
              f"{status_kib(p.pid, 'RssShmem') / 1024:.1f} MiB, program files {status_kib(p.pid, 'RssFile') / 1024:.1f} MiB; "
              f"threads {len(os.listdir(f'/proc/{p.pid}/task'))}")
        print(f"video grains read {grains / wall:.1f}/s (expected {50 * o.sources}/s), lost {lost:.0f}; "
              f"audio samples read {samples / wall:.0f}/s (expected {48000 * o.sources}/s)")
        stop = time.monotonic()
        p.send_signal(signal.SIGTERM)
        status = p.wait(timeout=10)
        print(f"stopped {1000 * (time.monotonic() - stop):.0f} ms after SIGTERM, exit status {status}")
        return 0 if followed == flows and status == 0 else 1
    finally:
        if p and p.poll() is None:
            p.send_signal(signal.SIGTERM)
            p.wait(timeout=10)
        for w in writers:
            w.send_signal(signal.SIGTERM)
        for w in writers:
            try:
                w.wait(timeout=10)
            except subprocess.TimeoutExpired:
                w.kill()
                w.wait()
        shutil.rmtree(domain, ignore_errors=True)
        if err:
            os.unlink(err.name)

if __name__ == "__main__":
    sys.exit(main())
