#!/usr/bin/python3
"""The common method, for bench/scan_bench.sh: a MOG2 background subtractor on
every fully decoded frame (OpenCV, one thread), then the same scoring as the
scan's events. Prints one JSON object: events (padded slot spans), peaks (for
each event its frame of the largest moving region and that region's box,
[slot, x, y, w, h]), seconds and cpu_seconds (processor time) of the work.
  common_method.py REC FRAMES_PER_SECOND"""
import json
import struct
import sys
import time

import cv2
import numpy as np

SLOT, HEADER = 65536, 512


def main():
    rec, fps = sys.argv[1], int(sys.argv[2])
    cv2.setNumThreads(1)
    mog = cv2.createBackgroundSubtractorMOG2(history=500, varThreshold=16, detectShadows=False)
    kernel = np.ones((3, 3), np.uint8)
    hot, regions = [], []
    start, cpu = time.perf_counter(), time.process_time()
    with open(rec, "rb") as f:
        while True:
            slot = f.read(SLOT)
            if len(slot) < SLOT:
                break
            magic, length = struct.unpack_from("<H", slot, 0)[0], struct.unpack_from("<I", slot, 8)[0]
            picture = None
            if magic == 0xFBFF and 4096 < length < 65536:
                picture = cv2.imdecode(np.frombuffer(slot[HEADER:HEADER + length], np.uint8), cv2.IMREAD_GRAYSCALE)
            if picture is None:
                hot.append(False)
                regions.append(None)
                continue
            mask = cv2.morphologyEx(mog.apply(picture), cv2.MORPH_OPEN, kernel)
            hot.append(mask.mean() >= 0.15)
            region = None
            if hot[-1]:  # where it moved: the largest connected region
                count, _, stats, _ = cv2.connectedComponentsWithStats(mask)
                if count > 1:
                    k = 1 + int(np.argmax(stats[1:, cv2.CC_STAT_AREA]))
                    region = (int(stats[k, cv2.CC_STAT_AREA]), [int(v) for v in stats[k, :4]])
            regions.append(region)
    seconds, cpu = time.perf_counter() - start, time.process_time() - cpu
    # An event starts at a hot frame and ends after 2 s without one; padded 1.5 s before, 2 s after.
    events, current, last_hot = [], None, None
    quiet, before, after = 2 * fps, round(1.5 * fps), 2 * fps
    for i, h in enumerate(hot):
        if h:
            if current is None:
                current = i
            last_hot = i
        elif current is not None and i - last_hot >= quiet:
            events.append((current, last_hot))
            current = None
    if current is not None:
        events.append((current, last_hot))
    padded = [[max(0, a - before), min(len(hot) - 1, b + after)] for a, b in events]
    peaks = []
    for a, b in events:
        best = max(range(a, b + 1), key=lambda i: regions[i][0] if regions[i] else -1)
        peaks.append([best] + (regions[best][1] if regions[best] else [0, 0, 0, 0]))
    print(json.dumps({"events": padded, "peaks": peaks, "seconds": seconds, "cpu_seconds": cpu, "frames": len(hot)}))


if __name__ == "__main__":
    main()
