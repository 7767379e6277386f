#!/usr/bin/python3
"""Scores the motion scan and the common method for bench/scan_bench.sh from
the files it left in WORK: for each recording NAME, NAME.json (labels, in the
scenes' form), NAME.ours.json (tavro events --json) and NAME.common.json
(common_method.py); rates-*.txt for speed. Prints figures; judges nothing.
  scan_score.py WORK SEED...

A labelled person or vehicle is found when an event overlaps its span (with
no widening, and widened by 2 s each side as the first figures were). An
event is explained when, at its peak frame (or the one beside it), its box
meets the box of something labelled moving (recordings without boxes: when
it overlaps a labelled span). An event explained by nothing is false and is:
  left-over   its box meets where something labelled was at a relearn (a
              lighting change the scan reported, a pause, or the start)
              within the minute before its peak;
  light       else, when a labelled light change lies within 2 s of it;
  other       else.
Of the time things move (people walking and vehicles; people at desks
apart), the share inside events, and the share of the whole recording
inside events (an event always on would cover all). People labelled far, and a parked car's
boot, count as found or not apart, as small animals do."""
import glob
import json
import os
import statistics
import sys

MOVING = {"person", "car", "van"}
APART = {"far", "boot"}


def load(path):
    with open(path) as f:
        return json.load(f)


def meets(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def box_at(label, slot):
    boxes = label.get("boxes")
    if not boxes or not label["first_slot"] <= slot <= label["last_slot"]:
        return None
    b = boxes[slot - label["first_slot"]]
    return b if b[2] > 0 and b[3] > 0 else None


class Recording:
    def __init__(self, work, name):
        self.name = name
        self.labels = load(f"{work}/{name}.json")
        self.fps = self.labels["frames_per_second"]
        self.hours = self.labels["hours"]
        ours = load(f"{work}/{name}.ours.json")
        self.ours = [(e["first_slot"], e["last_slot"], e["peak_slot"], e["box"]) for e in ours["events"]]
        self.relearns = sorted(set([0] + ours["lighting_changes"] + ours["pauses"]))
        self.lighting = len(ours["lighting_changes"])
        common = load(f"{work}/{name}.common.json")
        self.common = [(a, b, p[0], p[1:]) for (a, b), p in zip(common["events"], common["peaks"])]
        self.common_relearns = sorted(set([0] + [p["slot"] for p in self.labels.get("pauses", [])]))
        self.motion = self.labels["motion"]
        self.light = [l["first_slot"] for l in self.labels["light"]]
        self.boxed = any("boxes" in m for m in self.motion)

    def targets(self):
        return [m for m in self.motion if m["kind"] in MOVING and m.get("what") not in APART]

    def found(self, events, widen, labels):
        w = round(widen * self.fps)
        return sum(any(e[0] <= m["last_slot"] + w and e[1] >= m["first_slot"] - w for e in events) for m in labels)

    def explained(self, e):
        first, last, peak, box = e
        if not self.boxed:
            return any(first <= m["last_slot"] and last >= m["first_slot"] for m in self.motion)
        for m in self.motion:
            for slot in (peak - 1, peak, peak + 1):
                b = box_at(m, slot)
                if b and meets(box, b):
                    return True
        return False

    def classify(self, events, relearns):
        counts = {"left-over": 0, "light": 0, "other": 0}
        minute, near = 60 * self.fps, 2 * self.fps
        for e in events:
            if self.explained(e):
                continue
            first, last, peak, box = e
            leftover = False
            for r in relearns:
                if not peak - minute <= r <= peak:
                    continue
                for m in self.motion:
                    if self.boxed:
                        b = box_at(m, r)
                        leftover = leftover or bool(b and meets(box, b))
                    else:
                        leftover = leftover or m["first_slot"] <= r <= m["last_slot"]
            if leftover:
                counts["left-over"] += 1
            elif any(first - near <= l <= last + near for l in self.light):
                counts["light"] += 1
            else:
                counts["other"] += 1
        return counts

    def covered(self, events, kinds):
        slots = set()
        for m in self.motion:
            if m["kind"] in kinds and m.get("what") not in APART:
                slots.update(range(m["first_slot"], m["last_slot"] + 1))
        if not slots:
            return None
        inside = set()
        for e in events:
            inside.update(range(e[0], e[1] + 1))
        return len(slots & inside), len(slots)

    def score(self, which):
        events = self.ours if which == "scan" else self.common
        targets = self.targets()
        return {
            "n": len(targets),
            "found0": self.found(events, 0, targets),
            "found2": self.found(events, 2, targets),
            "missed": [m.get("what", m["kind"]) for m in targets if not self.found(events, 0, [m])],
            "false": self.classify(events, self.relearns if which == "scan" else self.common_relearns),
            "moving": self.covered(events, MOVING),
            "desks": self.covered(events, {"desk"}),
            "all": (len(set().union(*[range(e[0], e[1] + 1) for e in events])), self.labels["frames"]),
            "apart": (self.found(events, 0, [m for m in self.motion if m.get("what") in APART or m["kind"] == "animal"]),
                      sum(m.get("what") in APART or m["kind"] == "animal" for m in self.motion)),
        }


def share(pair):
    return "   -  " if not pair else f"{100.0 * pair[0] / pair[1]:5.1f}%"


def add(total, s):
    for k in ("n", "found0", "found2"):
        total[k] = total.get(k, 0) + s[k]
    for k in ("moving", "desks", "apart", "all"):
        if s[k]:
            a, b = total.get(k) or (0, 0)
            total[k] = (a + s[k][0], b + s[k][1])
        else:
            total.setdefault(k, None)
    total.setdefault("false", {"left-over": 0, "light": 0, "other": 0})
    for k, v in s["false"].items():
        total["false"][k] += v
    total.setdefault("missed", []).extend(s["missed"])
    return total


HEADER = ("{:20s} {:>15s} {:>15s} {:>9s} {:>9s} {:>9s} {:>15s} {:>15s} {:>15s} {:>9s}".format(
    "recording", "found", "found, 2 s", "left-over", "light", "other", "moving inside", "desks inside",
    "all in events", "lighting"))


def row(name, scan, common, lighting=""):
    pair = lambda k: f"{scan[k]}/{scan['n']} ({common[k]})"
    false = lambda k: f"{scan['false'][k]} ({common['false'][k]})"
    cover = lambda k: f"{share(scan[k])} ({share(common[k]).strip()})" if scan[k] else "-"
    return "{:20s} {:>15s} {:>15s} {:>9s} {:>9s} {:>9s} {:>15s} {:>15s} {:>15s} {:>9s}".format(
        name, pair("found0"), pair("found2"), false("left-over"), false("light"), false("other"),
        cover("moving"), cover("desks"), cover("all"), lighting)


def detection(work, seeds):
    print("\nFound, false events and time covered, default settings: the scan's figure, the common method's in ()")
    print("(found: labelled people and vehicles an event overlaps, with no widening and widened 2 s; false events by")
    print("cause; of the time people walk and vehicles move, and of the time people at desks move, the share inside")
    print("events; the share of all the recording inside events; lighting: changes the scan reported / labelled")
    print("light changes)")
    pooled = {}
    hours = {"scan": 0.0, "common": 0.0}
    other = {"scan": 0, "common": 0}
    for kind in ("street", "office"):
        for fps in (1, 2, 4):
            names = [f"{kind}-{s}-{fps}fps" for s in seeds if os.path.exists(f"{work}/{kind}-{s}-{fps}fps.ours.json")]
            if not names:
                continue
            print(f"\n{kind} at {fps} frame{'s' if fps > 1 else ''}/s")
            print(HEADER)
            total = ({}, {})
            lit = [0, 0]
            for name in names:
                r = Recording(work, name)
                scan, common = r.score("scan"), r.score("common")
                print(row(name.split("-")[1], scan, common, f"{r.lighting}/{len(r.light)}"))
                add(total[0], scan)
                add(total[1], common)
                lit[0] += r.lighting
                lit[1] += len(r.light)
                for which, s in (("scan", scan), ("common", common)):
                    hours[which] += r.hours
                    other[which] += s["false"]["other"]
            print(row("all seeds", total[0], total[1], f"{lit[0]}/{lit[1]}"))
            if total[0]["missed"]:
                missed = {w: total[0]["missed"].count(w) for w in sorted(set(total[0]["missed"]))}
                print("  the scan missed: " + ", ".join(f"{w} {n}" for w, n in missed.items()))
            pooled[(kind, fps)] = total
    names = sorted(os.path.basename(p)[:-10] for p in glob.glob(f"{work}/vtest-*fps.ours.json"))
    if names:
        print("\nvtest.avi (opencv-doc), real footage labelled by hand; far people and the car's boot apart")
        print(HEADER)
        for name in names:
            r = Recording(work, name)
            scan, common = r.score("scan"), r.score("common")
            print(row(name, scan, common, f"{r.lighting}/{len(r.light)}") +
                  f"  far and boot found {scan['apart'][0]}/{scan['apart'][1]} ({common['apart'][0]})")
    names = sorted(os.path.basename(p)[:-10] for p in glob.glob(f"{work}/tree-*fps.ours.json"))
    if names:
        print("\ntree.avi (opencv-doc), real leaves filling the view and nothing else: every event is false")
        for name in names:
            r = Recording(work, name)
            figures = []
            for events in (r.ours, r.common):
                inside = sum(e[1] - e[0] + 1 for e in events) / r.labels["frames"]
                figures.append(f"{len(events)} events, {len(events) / r.hours:.1f} an hour, {100 * inside:.1f} % of the time")
            print(f"{name:<14} {figures[0]} (common method {figures[1]})")
    if hours["scan"]:
        print(f"\nother false events an hour, pooled over the generated seeds ({hours['scan']:.2f} h): scan "
              f"{other['scan'] / hours['scan']:.2f} ({other['scan']}), common method "
              f"{other['common'] / hours['common']:.2f} ({other['common']}) (goal <= 1)")


def speed(work):
    med = statistics.median
    for what in ("yard", "street"):
        path = f"{work}/rates-{what}.txt"
        if not os.path.exists(path):
            continue
        rows = [[float(x) for x in line.split()] for line in open(path)]
        if not rows:
            continue
        # load before, load after, scan s, frames, rss, scan cpu, bare s, pictures, bare cpu, common s, common cpu
        us = lambda i: med(1e6 * r[i] / r[3] for r in rows)
        loads = [max(r[0], r[1]) for r in rows]
        print(f"\nthe {what} at 2 frames/s: processor time a frame over {len(rows)} runs (load average {min(loads):.2f} to {max(loads):.2f}):"
              f" the scan {us(5):.0f} us (decoding and model, all its threads), one core's bare decode {us(8):.0f} us,"
              f" the common method {us(10):.0f} us")
        print(f"  processor time, bare decode / scan {med(r[8] / r[5] for r in rows):.2f},"
              f" common method / scan {med(r[10] / r[5] for r in rows):.1f}")
        print("  runs (load before-after: scan frames/s, bare decode frames/s, common method frames/s): " + "; ".join(
            f"{r[0]:.2f}-{r[1]:.2f}: {r[3] / r[2]:.0f}, {r[7] / r[6]:.0f}, {r[3] / r[9]:.0f}" for r in rows))
        free = [r for r, l in zip(rows, loads) if l < 0.5]
        if free:
            print(f"  rates from the {len(free)} runs whose load stayed below 0.5: scan / one core's bare decode "
                  f"{med(r[6] / r[2] for r in free):.2f} (goal >= 3), scan / common method "
                  f"{med(r[9] / r[2] for r in free):.1f} (goal >= 10)")
        else:
            print(f"  no run's load stayed below 0.5: no rate ratio counted (all runs: scan / bare decode "
                  f"{med(r[6] / r[2] for r in rows):.2f}, scan / common method {med(r[9] / r[2] for r in rows):.1f})")


def main():
    work, seeds = sys.argv[1], sys.argv[2:]
    detection(work, seeds)
    speed(work)


if __name__ == "__main__":
    main()
