#!/usr/bin/python3
"""Real footage as recordings for the motion scan's benchmark: opencv-doc's
vtest.avi (768 x 576, 10 frames/s) at 640 x 480 and 1, 2 and 4 frames/s,
each slot made by tavro-make-scene --raw-rgb (recmaker's slots, one recorded
second every RATE frames), with its hand-made labels (vtest.json, in source
frames) mapped to the frames each rate keeps.
  footage.py MAKE_SCENE OUT_DIR [--video FILE] [--rates 1,2,4]
writes OUT_DIR/vtest-RATEfps.rec and .json for each rate."""
import argparse
import gzip
import json
import os
import shutil
import subprocess
import sys

import cv2

HERE = os.path.dirname(os.path.abspath(__file__))
VIDEO = "/usr/share/doc/opencv-doc/examples/data/vtest.avi"


def find_video(out_dir):
    if os.path.exists(VIDEO):
        return VIDEO
    if os.path.exists(VIDEO + ".gz"):
        plain = os.path.join(out_dir, "vtest.avi")
        with gzip.open(VIDEO + ".gz", "rb") as src, open(plain, "wb") as dst:
            shutil.copyfileobj(src, dst)
        return plain
    sys.exit("footage.py: no vtest.avi; apt-get install opencv-doc")


def source_frame(slot, rate, source_rate):
    """The source frame a slot at `rate` shows: the last one at or before its time."""
    return slot * source_rate // rate


def mapped(labels, rate, slots):
    """The labels in slots of `rate`: from the first slot showing a frame of the span to the last."""
    source_rate = labels["frames_per_second"]
    out = dict(labels, frames=slots, frames_per_second=rate, hours=slots / rate / 3600, motion=[], light=[])
    out.pop("labelled", None)
    for key in ("motion", "light"):
        for l in labels[key]:
            inside = [k for k in range(slots) if l["first_slot"] <= source_frame(k, rate, source_rate) <= l["last_slot"]]
            if inside:  # a span between two kept frames is not seen at this rate
                out[key].append(dict(l, first_slot=inside[0], last_slot=inside[-1],
                                     source_first=l["first_slot"], source_last=l["last_slot"]))
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("make_scene")
    p.add_argument("out_dir")
    p.add_argument("--video")
    p.add_argument("--rates", default="1,2,4")
    a = p.parse_args()
    os.makedirs(a.out_dir, exist_ok=True)
    labels = json.load(open(os.path.join(HERE, "vtest.json")))
    capture = cv2.VideoCapture(a.video or find_video(a.out_dir))
    frames = []
    while True:
        ok, frame = capture.read()
        if not ok:
            break
        small = cv2.resize(frame, (640, 480), interpolation=cv2.INTER_AREA)
        frames.append(cv2.cvtColor(small, cv2.COLOR_BGR2RGB).tobytes())
    if len(frames) != labels["frames"]:
        sys.exit(f"footage.py: {len(frames)} frames, the labels are for {labels['frames']}")
    source_rate = labels["frames_per_second"]
    for rate in (int(r) for r in a.rates.split(",")):
        slots = (len(frames) * rate + source_rate - 1) // source_rate
        rec = os.path.join(a.out_dir, f"vtest-{rate}fps.rec")
        maker = subprocess.Popen([a.make_scene, rec, "--raw-rgb", "640x480", "--fps", str(rate)],
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
        for k in range(slots):
            maker.stdin.write(frames[source_frame(k, rate, source_rate)])
        maker.stdin.close()
        if maker.wait() != 0:
            sys.exit(f"footage.py: {a.make_scene} failed on {rec}")
        with open(rec[:-4] + ".json", "w") as out:
            json.dump(mapped(labels, rate, slots), out)
        print(rec)


if __name__ == "__main__":
    main()
