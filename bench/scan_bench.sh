#!/usr/bin/env bash
# The motion scan's figures, each beside what it is compared with in the same
# run:
#   bash bench/scan_bench.sh [BUILD_DIR] [SEEDS...]
# Needs the targets tavro, tavro-make-scene, bare-decode and scan-bench,
# Debian's mate-backgrounds and python3-opencv, and about 5 GiB free in the
# temporary folder. SCAN_BENCH_MINUTES (30) sets a scene's length,
# SCAN_BENCH_RUNS (3) how often each rate is measured.
#
# For each seed: a labelled scene at 2 frames/s (tools/scenes) on the road
# photograph of mate-backgrounds, 640 x 480 at quality 75 with sensor noise
# (about 30 KB a picture). On it, page-cached:
#   - the scan's own rate (build/bench/scan-bench: ScanRecording alone, both
#     cores, no process start, no cache), one core's bare libjpeg-turbo decode
#     of the same pictures (build/bench/bare-decode) and the common method
#     (bench/common_method.py: MOG2, one thread), one after the other, each run;
#   - `tavro events --json --rescan` with the default settings, and the common
#     method's events: people and cars found, small animals found, false
#     events an hour, events from light alone.
# Then the same rate ratio on 50 KB photographs (mate-backgrounds' nature
# pictures at the best quality that fits 50,000 bytes), and on a 65,535-slot
# card (the first scene repeated): the peak resident memory of a scan, and
# the time `tavro events` takes to decide again from its cache at another
# sensitivity. Rates and times are medians over the runs (and seeds).
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
shift || true
seeds=("${@:-901 902 903 904 905}")
read -r -a seeds <<<"${seeds[*]}"
here="$(cd "$(dirname "$0")" && pwd)"
photo=/usr/share/backgrounds/mate/nature/Storm.jpg
[[ -r $photo ]] || { echo "install mate-backgrounds first (apt-get install mate-backgrounds)" >&2; exit 2; }
/usr/bin/python3 -c 'import cv2' 2>/dev/null || { echo "install python3-opencv first" >&2; exit 2; }
for t in tavro tools/scenes/tavro-make-scene bench/bare-decode bench/scan-bench; do
  [[ -x $build/$t ]] || { echo "build $t first (cmake --build $build --target $(basename "$t"))" >&2; exit 2; }
done
work="$(mktemp -d -t tavro-scan-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache"
minutes="${SCAN_BENCH_MINUTES:-30}"
runs="${SCAN_BENCH_RUNS:-3}"
load() { cut -d' ' -f1 /proc/loadavg; }
# Seconds of each: the scan's own, one core's bare decode, the common method.
rates() { # REC PREFIX
  local rec=$1 out=$2 r
  for ((r = 1; r <= runs; r++)); do
    echo "$(load) $("$build/bench/scan-bench" scan "$rec") $("$build/bench/bare-decode" "$rec" | cut -d' ' -f1)" >>"$out.rates"
  done
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for seed in "${seeds[@]}"; do
  "$build/tools/scenes/tavro-make-scene" "$work/s$seed.rec" --seed "$seed" --minutes "$minutes" --fps 2 \
    --photo "$photo" >/dev/null
  cat "$work/s$seed.rec" >/dev/null # page-cached
  "$build/tavro" events "$work/s$seed.rec" --json --rescan --quiet >"$work/s$seed.ours.json" || true
  for ((r = 1; r <= runs; r++)); do
    l=$(load)
    scan=$("$build/bench/scan-bench" scan "$work/s$seed.rec")
    bare=$("$build/bench/bare-decode" "$work/s$seed.rec" | cut -d' ' -f1)
    /usr/bin/python3 "$here/common_method.py" "$work/s$seed.rec" 2 >"$work/s$seed.common.json"
    echo "$l $scan $bare $(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["seconds"])' \
      "$work/s$seed.common.json")" >>"$work/s$seed.rates"
  done
done

"$build/bench/scan-bench" photos "$work/photos.rec" 3600 >"$work/photos.txt"
cat "$work/photos.rec" >/dev/null
rates "$work/photos.rec" "$work/photos"

# A full card: the first scene over and over (its time jumps back at each
# repeat: a pause for the scan, as on a card that wrapped).
slots=65535
first="$work/s${seeds[0]}.rec"
: >"$work/card.rec"
while (($(stat -c %s "$work/card.rec") < slots * 65536)); do cat "$first" >>"$work/card.rec"; done
truncate -s $((slots * 65536)) "$work/card.rec"
cat "$work/card.rec" >/dev/null
for ((r = 1; r <= runs; r++)); do
  rm -rf "$XDG_CACHE_HOME"
  l=$(load)
  scan=$(/usr/bin/time -f '%e %M' "$build/tavro" events "$work/card.rec" --rescan --quiet 2>&1 >/dev/null | tail -1)
  decide=$(/usr/bin/time -f '%e %M' "$build/tavro" events "$work/card.rec" --sensitivity high --quiet \
    2>&1 >/dev/null | tail -1)
  alone=$("$build/bench/scan-bench" scan "$work/card.rec")
  echo "$l $scan $decide $alone" >>"$work/card.rates"
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

/usr/bin/python3 - "$work" "$runs" "${seeds[@]}" <<'PY'
import json, statistics, struct, sys
work, runs, seeds = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
med = statistics.median

def sizes(path, limit=400):
    with open(path, "rb") as f:
        out = []
        while len(out) < limit:
            slot = f.read(65536)
            if len(slot) < 65536:
                break
            out.append(struct.unpack_from("<I", slot, 8)[0])
    return med(out)

def rows(path):
    return [[float(x) for x in line.split()] for line in open(path)]

detect = {"scan": [], "common": []}
ratios_bare, ratios_common, fps = [], [], {"scan": [], "bare": [], "common": []}
loads = []
for seed in seeds:
    labels = json.load(open(f"{work}/s{seed}.json"))
    rate, frames = labels["frames_per_second"], labels["frames"]
    widen = 2 * rate
    motion = [(m["kind"], m["first_slot"] - widen, m["last_slot"] + widen) for m in labels["motion"]]
    light = [(l["first_slot"] - widen, l["last_slot"] + widen) for l in labels["light"]]
    ours = [(e["first_slot"], e["last_slot"]) for e in json.load(open(f"{work}/s{seed}.ours.json"))["events"]]
    common = json.load(open(f"{work}/s{seed}.common.json"))["events"]
    overlaps = lambda e, a, b: e[0] <= b and e[1] >= a
    for name, events in (("scan", ours), ("common", common)):
        def found(kinds):
            spans = [m for m in motion if m[0] in kinds]
            return 100.0 * sum(any(overlaps(e, a, b) for e in events) for _, a, b in spans) / max(1, len(spans))
        false = [e for e in events if not any(overlaps(e, a, b) for _, a, b in motion)]
        lit = [e for e in false if any(overlaps(e, a, b) for a, b in light)]
        detect[name].append((found({"person", "car"}), found({"animal"}), len(false) / labels["hours"], len(lit)))
    for l, scan_s, scanned, _rss, bare_s, common_s in rows(f"{work}/s{seed}.rates"):
        loads.append(l)
        fps["scan"].append(scanned / scan_s)
        fps["bare"].append(scanned / bare_s)
        fps["common"].append(scanned / common_s)
        ratios_bare.append(bare_s / scan_s)
        ratios_common.append(common_s / scan_s)

print(f"scenes: {len(seeds)} seeds ({' '.join(seeds)}), {frames} frames each, "
      f"pictures of {med(sizes(f'{work}/s{s}.rec') for s in seeds) / 1000:.1f} KB (median)")
for name in ("scan", "common"):
    m = [med(c) for c in zip(*detect[name])]
    print(f"{name:7s} people and cars found {m[0]:5.1f} %, small animals {m[1]:5.1f} %, "
          f"false events {m[2]:4.1f} an hour, from light alone {m[3]:.0f}")
print(f"rates over {runs} runs a seed (load average {min(loads):.1f} to {max(loads):.1f}): scan "
      f"{med(fps['scan']):.0f} frames/s, bare decode {med(fps['bare']):.0f}, common method {med(fps['common']):.0f}")
print(f"scan / one core's bare decode: {med(ratios_bare):.2f} (goal >= 3)")
print(f"scan / common method:          {med(ratios_common):.1f} (goal >= 10)")

p = rows(f"{work}/photos.rates")
print(f"50 KB photographs ({open(f'{work}/photos.txt').read().strip()}): scan "
      f"{med(r[2] / r[1] for r in p):.0f} frames/s, bare decode {med(r[2] / r[4] for r in p):.0f}, "
      f"ratio {med(r[4] / r[1] for r in p):.2f} (no goal; load average {min(r[0] for r in p):.1f} "
      f"to {max(r[0] for r in p):.1f})")

c = rows(f"{work}/card.rates")
print(f"65,535-slot card (load average {min(r[0] for r in c):.1f} to {max(r[0] for r in c):.1f}):")
print(f"  tavro events, scanning: {med(r[1] for r in c):.1f} s, peak resident memory "
      f"{med(r[2] for r in c) / 1024:.1f} MiB (goal <= 64 MiB); the scan alone (scan-bench): "
      f"{med(r[5] for r in c):.1f} s, {med(r[7] for r in c) / 1024:.1f} MiB")
print(f"  tavro events deciding again from the cache (--sensitivity high): {med(r[3] for r in c):.2f} s "
      f"(goal <= 1 s), {med(r[4] for r in c) / 1024:.1f} MiB")
PY
