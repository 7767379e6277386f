#!/usr/bin/env bash
# The labels' figures (what moved: person, vehicle, animal, other):
#   bash bench/label_bench.sh [BUILD_DIR]
# Needs the targets tavro, tavro-make-scene and label-bench, the detector's
# model (scripts/setup-deps.sh, then the build), Debian's opencv-doc,
# python3-opencv, mate-backgrounds and darknet, and about 2 GiB free in the
# temporary folder. LABEL_BENCH_MINUTES (220) sets the street card's length
# at 1 frame/s, about 200 events; LABEL_BENCH_FULL=1 also labels a full
# 65,535-slot card (that street repeated) for its peak memory.
#
#   1. On crops (build/bench/label-bench): bench/label_boxes.json's people
#      and vehicles hand-boxed in vtest's frames, animals and vehicles in
#      darknet's photographs, object-free crops of mate-backgrounds and of a
#      street scene's leaves: the confusion matrix and processor time a crop.
#   2. On events: vtest at 1, 2 and 4 frames/s (tools/scenes/footage.py),
#      `tavro events --json`: each event overlapping a hand-labelled person
#      (tools/scenes/vtest.json) should be labelled person.
#   3. Cost: the street card's events labelled by `tavro events` from its
#      scan's cache, at normal priority on both cores and at the idle
#      priority (nice 19, SCHED_IDLE), wall and processor time and peak
#      resident memory, with the load average before and after.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
for t in tavro tools/scenes/tavro-make-scene bench/label-bench; do
  [[ -x $build/$t ]] || { echo "build $t first (cmake --build $build --target $(basename "$t"))" >&2; exit 2; }
done
[[ -r $build/nanodet.onnx ]] || { echo "no $build/nanodet.onnx: run scripts/setup-deps.sh and build again" >&2; exit 2; }
[[ -d /usr/share/darknet/data ]] || { echo "install darknet first (apt-get install darknet)" >&2; exit 2; }
work="$(mktemp -d -t tavro-label-bench-XXXXXX)"
[[ ${LABEL_BENCH_KEEP:-0} == 1 ]] || trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache"
load() { cut -d' ' -f1 /proc/loadavg; }
settle() { for ((i = 0; i < 24; i++)); do awk '{exit !($1 < 0.5)}' /proc/loadavg && return; sleep 5; done; }

/usr/bin/python3 "$here/../tools/scenes/footage.py" "$build/tools/scenes/tavro-make-scene" "$work" --rates 1,2,4 >/dev/null

echo "== crops (load $(load))"
"$build/bench/label-bench" "$here/label_boxes.json" "$work/vtest-4fps.rec" /usr/share/backgrounds/mate/nature
echo "== load after: $(load)"

echo "== vtest events"
for fps in 1 2 4; do
  "$build/tavro" events "$work/vtest-${fps}fps.rec" --json --quiet >"$work/events-$fps.json" || true
  /usr/bin/python3 - "$work/events-$fps.json" "$work/vtest-${fps}fps.json" "$fps" <<'PY'
import json, sys
events = json.load(open(sys.argv[1]))["events"]
people = [m for m in json.load(open(sys.argv[2]))["motion"] if m["kind"] == "person"]
over = [e for e in events if any(e["first_slot"] <= m["last_slot"] and m["first_slot"] <= e["last_slot"] for m in people)]
right = [e for e in over if e["label"] == "person"]
print(f"{sys.argv[3]} frame/s: {len(events)} events, {len(over)} overlapping a person, {len(right)} labelled person:",
      ", ".join(f'{e["first_slot"]}-{e["last_slot"]} {e["label"]} {e["label_score"]}' for e in events))
PY
done

minutes="${LABEL_BENCH_MINUTES:-220}"
"$build/tools/scenes/tavro-make-scene" "$work/street.rec" --kind street --minutes "$minutes" --fps 1 --seed 901 >/dev/null
"$build/tavro" events "$work/street.rec" --quiet --no-labels >/dev/null || true
count=$("$build/tavro" events "$work/street.rec" --quiet --no-labels | wc -l)
echo "== street card: $minutes min at 1 frame/s, $count events"
run() {
  local name=$1 rec=$2
  shift 2
  rm -f "$XDG_CACHE_HOME"/tavro/*.labels
  settle
  local before
  before=$(load)
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" "$build/tavro" events "$rec" --quiet >"$work/out" || true
  read -r wall user sys rss <"$work/time"
  local labels
  labels=$(grep -c -E ', (person|vehicle|animal|other)( |$)' "$work/out" || true)
  printf '%s: %s events labelled in %s s (processor %s s), peak resident %d MiB; load %s before, %s after\n' \
    "$name" "$labels" "$wall" "$(echo "$user + $sys" | bc)" $((rss / 1024)) "$before" "$(load)"
}
run "normal priority" "$work/street.rec"
run "idle priority" "$work/street.rec" nice -n 19 chrt --idle 0
if [[ ${LABEL_BENCH_FULL:-0} == 1 ]]; then
  : >"$work/card.rec"
  slots=0
  while ((slots < 65535)); do cat "$work/street.rec" >>"$work/card.rec"; slots=$((slots + minutes * 60)); done
  truncate -s $((65535 * 65536)) "$work/card.rec"
  "$build/tavro" events "$work/card.rec" --quiet --no-labels >/dev/null || true
  run "full card (65,535 slots), normal priority" "$work/card.rec"
fi
