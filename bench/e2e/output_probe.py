#!/usr/bin/env python3
"""Watches both outputs of a running lumetta while the e2e bench measures it.

Every `--interval` it reads one line of the test pattern's index-code band straight from the X
server (XGetImage of a single row of the window, cheap next to a full screenshot) and the size of
SDL's disk-driver file. It records when each grain index first appeared on screen and when the file
grew, each as the middle of the time since the previous look, with that half interval as the error.
The bench turns these into per-frame video latency, per-click audio latency and per-click A/V
offset (click at the device minus its flash frame on screen).

Runs as its own process so that its polling never waits behind the bench's other work; it stops on
SIGTERM or after `--seconds` and writes JSON:
  {"frames": [[index, tai_ns, half_ns], ...], "growth": [[bytes, tai_ns, half_ns], ...],
   "looks": n, "interval_ns": {"median": ..., "max": ...}}
"""
import argparse
import ctypes
import json
import os
import signal
import statistics
import time

ZPIXMAP = 2
ALL_PLANES = ctypes.c_ulong(~0 & 0xFFFFFFFFFFFFFFFF)


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


class RowReader:
    """One row of a window through Xlib, or None while the window cannot be read."""

    def __init__(self, display, window):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XGetImage.restype = ctypes.POINTER(XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        # A window resized or gone answers BadMatch; Xlib's default handler would end the process.
        self._handler = ERROR_HANDLER(lambda d, e: 0)
        self.x11.XSetErrorHandler(self._handler)
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display}")
        self.window = window

    def row(self, y, width):
        img = self.x11.XGetImage(self.dpy, self.window, 0, y, width, 1, ALL_PLANES, ZPIXMAP)
        if not img:
            return None
        im = img.contents
        data = ctypes.string_at(im.data, im.bytes_per_line) if im.bits_per_pixel == 32 else None
        self.x11.XFree(im.data)
        self.x11.XFree(img)
        return data


def decode_row(row, xs):
    """The 64-bit index from the red bytes (BGRX pixels) at the cell centres, or None."""
    if row is None or len(row) < 4 * (max(xs) + 1):
        return None
    value = 0
    for x in xs:
        value = (value << 1) | (1 if row[4 * x + 2] > 128 else 0)
    return value


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--display", required=True)
    p.add_argument("--window", type=lambda v: int(v, 0), required=True)
    p.add_argument("--row", type=int, required=True, help="window row inside the code band")
    p.add_argument("--width", type=int, required=True)
    p.add_argument("--cells", required=True, help="comma-separated x of the 64 cell centres")
    p.add_argument("--audio-file", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--seconds", type=float, default=3600)
    p.add_argument("--interval", type=float, default=0.002)
    a = p.parse_args()
    xs = [int(v) for v in a.cells.split(",")]
    reader = RowReader(a.display, a.window)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    frames, growth, gaps = [], [], []
    last_index, last_size = None, -1
    previous = time.clock_gettime_ns(time.CLOCK_TAI)
    end = time.monotonic() + a.seconds
    looks = 0
    while not stop and time.monotonic() < end:
        index = decode_row(reader.row(a.row, a.width), xs)
        try:
            size = os.stat(a.audio_file).st_size
        except OSError:
            size = -1
        now = time.clock_gettime_ns(time.CLOCK_TAI)
        half = (now - previous) // 2
        if index is not None and index != last_index:
            frames.append([index, now - half, half])
            last_index = index
        if size != last_size and size >= 0:
            growth.append([size, now - half, half])
            last_size = size
        gaps.append(now - previous)
        previous = now
        looks += 1
        time.sleep(a.interval)
    with open(a.out, "w") as f:
        json.dump({"frames": frames, "growth": growth, "looks": looks,
                   "interval_ns": {"median": statistics.median(gaps) if gaps else None,
                                   "max": max(gaps) if gaps else None}}, f)


if __name__ == "__main__":
    main()
