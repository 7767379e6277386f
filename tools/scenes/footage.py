#!/usr/bin/python3
"""Real footage as recordings for the motion scan's benchmark: opencv-doc's
vtest.avi (768 x 576, 10 frames/s) at 640 x 480 and 1, 2 and 4 frames/s,
each slot made by tavro-make-scene --raw-rgb (recmaker's slots, one recorded
second every RATE frames), with its hand-made labels (vtest.json, in source
frames) mapped to the frames each rate keeps. And real leaves: opencv-doc's
tree.avi (320 x 240, 15 frames/s), a tree that fills the view swaying, its
first 3 s (before a hand comes in) played to and fro for 10 minutes at
320 x 240, where nothing else moves.
  footage.py MAKE_SCENE OUT_DIR [--video FILE] [--rates 1,2,4] [--tree]
writes OUT_DIR/vtest-RATEfps.rec and .json for each rate, and with --tree
tree-RATEfps.rec and .json too."""
import argparse
import gzip
import json
import os
import shutil
import subprocess
import sys

import cv2

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = "/usr/share/doc/opencv-doc/examples/data"
VIDEO = f"{DATA}/vtest.avi"
TREE_FRAMES = 45  # the hand comes in after these
TREE_RATE = 15  # tree.avi's frames a second
TREE_MINUTES = 10


def find_video(out_dir, path=VIDEO):
    if os.path.exists(path):
        return path
    if os.path.exists(path + ".gz"):
        plain = os.path.join(out_dir, os.path.basename(path))
        with gzip.open(path + ".gz", "rb") as src, open(plain, "wb") as dst:
            shutil.copyfileobj(src, dst)
        return plain
    sys.exit(f"footage.py: no {os.path.basename(path)}; apt-get install opencv-doc")


def write(make_scene, rec, size, rate, pictures):
    maker = subprocess.Popen([make_scene, rec, "--raw-rgb", size, "--fps", str(rate)],
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
    for picture in pictures:
        maker.stdin.write(picture)
    maker.stdin.close()
    if maker.wait() != 0:
        sys.exit(f"footage.py: {make_scene} failed on {rec}")


def tree(make_scene, out_dir, rates):
    """tree.avi's leaves, to and fro, with labels that hold nothing."""
    capture = cv2.VideoCapture(find_video(out_dir, f"{DATA}/tree.avi"))
    frames = []
    while len(frames) < TREE_FRAMES:
        ok, frame = capture.read()
        if not ok:
            sys.exit(f"footage.py: tree.avi has {len(frames)} frames, not {TREE_FRAMES}")
        frames.append(cv2.cvtColor(frame, cv2.COLOR_BGR2RGB).tobytes())
    cycle = frames + frames[-2:0:-1]
    for rate in rates:
        slots = TREE_MINUTES * 60 * rate
        rec = os.path.join(out_dir, f"tree-{rate}fps.rec")
        write(make_scene, rec, "320x240", rate, (cycle[(k * TREE_RATE // rate) % len(cycle)] for k in range(slots)))
        with open(rec[:-4] + ".json", "w") as out:
            json.dump({"frames": slots, "frames_per_second": rate, "hours": slots / rate / 3600, "scene": "tree",
                       "motion": [], "light": []}, out)
        print(rec)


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
    p.add_argument("--tree", action="store_true")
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
    rates = [int(r) for r in a.rates.split(",")]
    for rate in rates:
        slots = (len(frames) * rate + source_rate - 1) // source_rate
        rec = os.path.join(a.out_dir, f"vtest-{rate}fps.rec")
        write(a.make_scene, rec, "640x480", rate, (frames[source_frame(k, rate, source_rate)] for k in range(slots)))
        with open(rec[:-4] + ".json", "w") as out:
            json.dump(mapped(labels, rate, slots), out)
        print(rec)
    if a.tree:
        tree(a.make_scene, a.out_dir, rates)


if __name__ == "__main__":
    main()
