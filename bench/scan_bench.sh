#!/usr/bin/env bash
# The motion scan's figures, each beside what it is compared with in the same
# run:
#   bash bench/scan_bench.sh [BUILD_DIR] [SEEDS...]
# Needs the targets tavro, tavro-make-scene, bare-decode and scan-bench,
# Debian's mate-backgrounds, python3-opencv and opencv-doc, and about 6 GiB
# free in the temporary folder. SCAN_BENCH_MINUTES (30) sets a yard scene's
# length, SCAN_BENCH_SCENE_MINUTES (15) a street's and an office's,
# SCAN_BENCH_RUNS (3) how often each rate is measured, SCAN_BENCH_CARD_SLOTS
# (65535) the card's size (0: no card); SCAN_BENCH_KEEP=1 keeps the
# recordings and what was found in them (the folder is named at the end).
# Seeds 901-905 unless given.
#
# Made first (two at a time), all 640 x 480 at quality 75 with sensor noise:
#   - for each seed, the yard at 2 frames/s (tools/scenes, flat movers, as the
#     first figures were made) on the road photograph of mate-backgrounds;
#   - for each seed and 1, 2 and 4 frames/s, the street (on the same
#     photograph) and the office, their movers cut from mate-backgrounds'
#     photographs (tavro-make-scene --kind street|office);
#   - opencv-doc's vtest.avi at 1, 2 and 4 frames/s with its hand-made labels,
#     and its tree.avi (a tree that fills the view swaying, nothing else
#     moving: every event is false) for 10 minutes at each rate
#     (tools/scenes/footage.py).
# On each: `tavro events --json --rescan` with the default settings and the
# common method (bench/common_method.py: MOG2, one thread), scored by
# bench/scan_score.py. Then, page-cached and one after the other, each run:
# the scan's own rate and processor time (build/bench/scan-bench: ScanRecording
# alone, both cores, no process start, no cache) and one core's bare
# libjpeg-turbo decode of the same pictures (build/bench/bare-decode), started
# once the load average is below 0.4 and with the load average before and
# after, then the common method, on each seed's yard and street at 2
# frames/s. Then the same rate ratio on 50 KB photographs
# (mate-backgrounds' nature pictures at the best quality that fits 50,000
# bytes), and on a 65,535-slot card (the first yard repeated): the peak
# resident memory of a scan, and the time `tavro events` takes to decide
# again from its cache at another sensitivity.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
shift || true
seeds=("${@:-901 902 903 904 905}")
read -r -a seeds <<<"${seeds[*]}"
here="$(cd "$(dirname "$0")" && pwd)"
photo=/usr/share/backgrounds/mate/nature/Storm.jpg
[[ -r $photo ]] || { echo "install mate-backgrounds first (apt-get install mate-backgrounds)" >&2; exit 2; }
/usr/bin/python3 -c 'import cv2' 2>/dev/null || { echo "install python3-opencv first" >&2; exit 2; }
ls /usr/share/doc/opencv-doc/examples/data/vtest.avi* >/dev/null 2>&1 ||
  { echo "install opencv-doc first (apt-get install opencv-doc)" >&2; exit 2; }
for t in tavro tools/scenes/tavro-make-scene bench/bare-decode bench/scan-bench; do
  [[ -x $build/$t ]] || { echo "build $t first (cmake --build $build --target $(basename "$t"))" >&2; exit 2; }
done
work="$(mktemp -d -t tavro-scan-bench-XXXXXX)"
[[ ${SCAN_BENCH_KEEP:-0} == 1 ]] || trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache"
minutes="${SCAN_BENCH_MINUTES:-30}"
scene_minutes="${SCAN_BENCH_SCENE_MINUTES:-15}"
runs="${SCAN_BENCH_RUNS:-3}"
slots="${SCAN_BENCH_CARD_SLOTS:-65535}"
make_scene="$build/tools/scenes/tavro-make-scene"
load() { cut -d' ' -f1 /proc/loadavg; }
# Up to 2 minutes for the load average to fall below $1 (0.5).
settle() { for ((i = 0; i < 24; i++)); do awk -v l="${1:-0.5}" '{exit !($1 < l)}' /proc/loadavg && return; sleep 5; done; }
fps_of() { [[ $1 =~ -([0-9]+)fps$ ]] && echo "${BASH_REMATCH[1]}" || echo 2; }

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
start=$(date +%s)
{
  for seed in "${seeds[@]}"; do
    echo "$work/yard-$seed-2fps.rec --seed $seed --minutes $minutes --fps 2 --photo $photo"
    for fps in 1 2 4; do
      echo "$work/street-$seed-${fps}fps.rec --kind street --seed $seed --minutes $scene_minutes --fps $fps --photo $photo"
      echo "$work/office-$seed-${fps}fps.rec --kind office --seed $seed --minutes $scene_minutes --fps $fps"
    done
  done
} | xargs -P 2 -L 1 "$make_scene" >/dev/null
/usr/bin/python3 "$here/../tools/scenes/footage.py" "$make_scene" "$work" --tree >/dev/null
echo "recordings made in $(($(date +%s) - start)) s"

# Detection: the scan's events (all cores), then the common method's at each recording's rate, two at a time.
for rec in "$work"/*.rec; do
  "$build/tavro" events "$rec" --json --rescan --quiet --no-labels >"${rec%.rec}.ours.json" || true
done
for rec in "$work"/*.rec; do
  /usr/bin/python3 "$here/common_method.py" "$rec" "$(fps_of "$(basename "$rec" .rec)")" >"${rec%.rec}.common.json" &
  if (($(jobs -r | wc -l) >= 2)); then wait -n; fi
done
wait
echo "detection done in $(($(date +%s) - start)) s"

# Rates, one after the other: load before, load after, scan-bench's "seconds frames rss processor",
# bare-decode's seconds, pictures and processor seconds, the common method's seconds and processor seconds.
# The scan and the bare decode go first, each pair on quiet cores; the common
# method's runs (seconds of one busy core each, which would hold the load
# above 0.5 for the next pair) after them all.
for seed in "${seeds[@]}"; do
  for scene in yard street; do
    rec="$work/$scene-$seed-2fps.rec"
    cat "$rec" >/dev/null # page-cached
    for ((r = 1; r <= runs; r++)); do
      settle 0.4
      l=$(load)
      scan=$("$build/bench/scan-bench" scan "$rec")
      bare=$("$build/bench/bare-decode" "$rec" | awk '{print $1, $4, $6}')
      echo "$l $(load) $scan $bare" >>"$work/decode-$scene.txt"
    done
  done
done
for seed in "${seeds[@]}"; do
  for scene in yard street; do
    for ((r = 1; r <= runs; r++)); do
      /usr/bin/python3 "$here/common_method.py" "$work/$scene-$seed-2fps.rec" 2 |
        /usr/bin/python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["seconds"], d["cpu_seconds"])' \
          >>"$work/common-$scene.txt"
    done
  done
done
for scene in yard street; do paste -d' ' "$work/decode-$scene.txt" "$work/common-$scene.txt" >"$work/rates-$scene.txt"; done

"$build/bench/scan-bench" photos "$work/photos.bin" 3600 >"$work/photos.txt"
cat "$work/photos.bin" >/dev/null
for ((r = 1; r <= runs; r++)); do
  echo "$(load) $("$build/bench/scan-bench" scan "$work/photos.bin") $("$build/bench/bare-decode" "$work/photos.bin" |
    cut -d' ' -f1)" >>"$work/photos.rates"
done

# A full card: the first yard over and over (its time jumps back at each
# repeat: a pause for the scan, as on a card that wrapped).
if ((slots > 0)); then
  first="$work/yard-${seeds[0]}-2fps.rec"
  : >"$work/card.bin"
  while (($(stat -c %s "$work/card.bin") < slots * 65536)); do cat "$first" >>"$work/card.bin"; done
  truncate -s $((slots * 65536)) "$work/card.bin"
  cat "$work/card.bin" >/dev/null
  for ((r = 1; r <= runs; r++)); do
    rm -rf "$XDG_CACHE_HOME"
    l=$(load)
    scan=$(/usr/bin/time -f '%e %M' "$build/tavro" events "$work/card.bin" --rescan --quiet --no-labels 2>&1 >/dev/null | tail -1)
    decide=$(/usr/bin/time -f '%e %M' "$build/tavro" events "$work/card.bin" --sensitivity high --quiet --no-labels \
      2>&1 >/dev/null | tail -1)
    alone=$("$build/bench/scan-bench" scan "$work/card.bin")
    echo "$l $scan $decide $alone" >>"$work/card.rates"
  done
fi
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg); $(($(date +%s) - start)) s in all"

# The first figures: the yard, widened 2 s, as before.
/usr/bin/python3 - "$work" "$runs" "${seeds[@]}" <<'PY'
import json, os, statistics, struct, sys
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
for seed in seeds:
    labels = json.load(open(f"{work}/yard-{seed}-2fps.json"))
    rate, frames = labels["frames_per_second"], labels["frames"]
    widen = 2 * rate
    motion = [(m["kind"], m["first_slot"] - widen, m["last_slot"] + widen) for m in labels["motion"]]
    light = [(l["first_slot"] - widen, l["last_slot"] + widen) for l in labels["light"]]
    ours = [(e["first_slot"], e["last_slot"]) for e in json.load(open(f"{work}/yard-{seed}-2fps.ours.json"))["events"]]
    common = json.load(open(f"{work}/yard-{seed}-2fps.common.json"))["events"]
    overlaps = lambda e, a, b: e[0] <= b and e[1] >= a
    for name, events in (("scan", ours), ("common", common)):
        def found(kinds):
            spans = [m for m in motion if m[0] in kinds]
            return 100.0 * sum(any(overlaps(e, a, b) for e in events) for _, a, b in spans) / max(1, len(spans))
        false = [e for e in events if not any(overlaps(e, a, b) for _, a, b in motion)]
        lit = [e for e in false if any(overlaps(e, a, b) for a, b in light)]
        detect[name].append((found({"person", "car"}), found({"animal"}), len(false) / labels["hours"], len(lit)))

print(f"\nThe yard (flat movers, as the first figures): {len(seeds)} seeds ({' '.join(seeds)}), {frames} frames each at "
      f"2 frames/s, pictures of {med(sizes(f'{work}/yard-{s}-2fps.rec') for s in seeds) / 1000:.1f} KB (median); "
      f"widened 2 s")
for name in ("scan", "common"):
    m = [med(c) for c in zip(*detect[name])]
    print(f"{name:7s} people and cars found {m[0]:5.1f} %, small animals {m[1]:5.1f} %, "
          f"false events {m[2]:4.1f} an hour, from light alone {m[3]:.0f}")
print(f"street pictures: {med(sizes(f'{work}/street-{s}-2fps.rec') for s in seeds) / 1000:.1f} KB (median)")

p = rows(f"{work}/photos.rates")
print(f"50 KB photographs ({open(f'{work}/photos.txt').read().strip()}): scan "
      f"{med(r[2] / r[1] for r in p):.0f} frames/s, bare decode {med(r[2] / r[5] for r in p):.0f}, "
      f"ratio {med(r[5] / r[1] for r in p):.2f} (no goal; load average {min(r[0] for r in p):.1f} "
      f"to {max(r[0] for r in p):.1f})")

if os.path.exists(f"{work}/card.rates"):
    c = rows(f"{work}/card.rates")
    print(f"65,535-slot card (load average {min(r[0] for r in c):.1f} to {max(r[0] for r in c):.1f}):")
    print(f"  tavro events, scanning: {med(r[1] for r in c):.1f} s, peak resident memory "
          f"{med(r[2] for r in c) / 1024:.1f} MiB (goal <= 64 MiB); the scan alone (scan-bench): "
          f"{med(r[5] for r in c):.1f} s, {med(r[7] for r in c) / 1024:.1f} MiB")
    print(f"  tavro events deciding again from the cache (--sensitivity high): {med(r[3] for r in c):.2f} s "
          f"(goal <= 1 s), {med(r[4] for r in c) / 1024:.1f} MiB")
PY
/usr/bin/python3 "$here/scan_score.py" "$work" "${seeds[@]}"
[[ ${SCAN_BENCH_KEEP:-0} != 1 ]] || echo "kept in $work"
