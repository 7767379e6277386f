#!/usr/bin/env bash
# The motion scan against the common method, on the same labelled scenes in
# the same run:
#   bash bench/scan_bench.sh [BUILD_DIR] [SEEDS...]
# For each seed: a 30-minute scene at 2 frames/s on a photograph from
# mate-backgrounds (tools/scenes), `tavro events` (both cores, page-cached)
# and bench/common_method.py (MOG2, one thread) on it; then the medians over
# the seeds of: people and cars found, small animals found, false events an
# hour, events from light alone, frames per second. Needs python3-opencv.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
shift || true
seeds=("${@:-901 902 903 904 905}")
read -r -a seeds <<<"${seeds[*]}"
here="$(cd "$(dirname "$0")" && pwd)"
photo=/usr/share/backgrounds/mate/nature/GreenMeadow.jpg
[[ -r $photo ]] || { echo "install mate-backgrounds first (apt-get install mate-backgrounds)" >&2; exit 2; }
work="$(mktemp -d -t tavro-scan-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache"
minutes="${SCAN_BENCH_MINUTES:-30}"

for seed in "${seeds[@]}"; do
  "$build/tools/scenes/tavro-make-scene" "$work/s$seed.rec" --seed "$seed" --minutes "$minutes" --fps 2 --photo "$photo" >/dev/null
  cat "$work/s$seed.rec" >/dev/null  # page-cached
  s=$(date +%s%N)
  "$build/tavro" events "$work/s$seed.rec" --json --rescan --quiet >"$work/s$seed.ours.json" || true
  e=$(date +%s%N)
  echo "$(( (e - s) / 1000 ))" >"$work/s$seed.ours.us"
  /usr/bin/python3 "$here/common_method.py" "$work/s$seed.rec" 2 >"$work/s$seed.common.json"
done

/usr/bin/python3 - "$work" "${seeds[@]}" <<'PY'
import json, statistics, sys
work, seeds = sys.argv[1], sys.argv[2:]
rows = {"scan": [], "common": []}
for seed in seeds:
    labels = json.load(open(f"{work}/s{seed}.json"))
    fps, frames = labels["frames_per_second"], labels["frames"]
    widen = 2 * fps
    motion = [(m["kind"], m["first_slot"] - widen, m["last_slot"] + widen) for m in labels["motion"]]
    light = [(l["first_slot"] - widen, l["last_slot"] + widen) for l in labels["light"]]
    ours = json.load(open(f"{work}/s{seed}.ours.json"))
    ours_events = [(e["first_slot"], e["last_slot"]) for e in ours["events"]]
    ours_seconds = int(open(f"{work}/s{seed}.ours.us").read()) / 1e6
    common = json.load(open(f"{work}/s{seed}.common.json"))
    for name, events, seconds in (("scan", ours_events, ours_seconds), ("common", common["events"], common["seconds"])):
        overlaps = lambda e, a, b: e[0] <= b and e[1] >= a
        def found(kinds):
            spans = [m for m in motion if m[0] in kinds]
            return 100.0 * sum(any(overlaps(e, a, b) for e in events) for _, a, b in spans) / max(1, len(spans))
        false = [e for e in events if not any(overlaps(e, a, b) for _, a, b in motion)]
        lit = [e for e in false if any(overlaps(e, a, b) for a, b in light)]
        rows[name].append((found({"person", "car"}), found({"animal"}), len(false) / labels["hours"], len(lit), frames / seconds))
for name, r in rows.items():
    med = [statistics.median(c) for c in zip(*r)]
    print(f"{name:7s} people and cars found {med[0]:5.1f} %, small animals {med[1]:5.1f} %, "
          f"false events {med[2]:4.1f} an hour, from light alone {med[3]:.0f}, {med[4]:7.0f} frames/s")
print(f"ratio of frames/s: {statistics.median(a[4] for a in rows['scan']) / statistics.median(a[4] for a in rows['common']):.1f}")
PY
