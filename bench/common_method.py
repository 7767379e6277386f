#!/usr/bin/python3
"""The common method, for bench/scan_bench.sh: a MOG2 background subtractor on
every fully decoded frame (OpenCV, one thread), then the same scoring as the
scan's events. Prints one JSON object: events (padded slot spans) and seconds.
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
    hot = []
    start = time.perf_counter()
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
                continue
            mask = cv2.morphologyEx(mog.apply(picture), cv2.MORPH_OPEN, kernel)
            hot.append(mask.mean() >= 0.15)
    seconds = time.perf_counter() - start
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
    print(json.dumps({"events": padded, "seconds": seconds, "frames": len(hot)}))


if __name__ == "__main__":
    main()
