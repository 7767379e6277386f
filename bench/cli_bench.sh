#!/usr/bin/env bash
# Figures for the command-line tool, on a page-cached full card:
#   bash bench/cli_bench.sh [BUILD_DIR]
# lossless export against cp + sync of the same file, verify (both cores)
# against one core's bare decode of all its pictures, and H.264 frames per
# second at 640 x 480. Needs about 9 GiB free in the temporary folder.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
work="$(mktemp -d -t tavro-cli-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT

"$build/tools/recmaker/tavro-make-sample" "$work/sample" 240 >/dev/null
# A full card: the 240 frames repeated up to 65,535 slots.
slots=65535
: >"$work/card.rec"
while (($(stat -c %s "$work/card.rec") < slots * 65536)); do
  cat "$work/sample/sample.rec" >>"$work/card.rec"
done
truncate -s $((slots * 65536)) "$work/card.rec"
cat "$work/card.rec" >/dev/null  # page-cached, as the figures say

seconds() { local s e; s=$(date +%s%N); "$@" >/dev/null; e=$(date +%s%N); awk -v n=$((e - s)) 'BEGIN { printf "%.3f", n / 1e9 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

copy=$(seconds sh -c "cp '$work/card.rec' '$work/copy.rec' && sync")
rm -f "$work/copy.rec"
lossless=$(seconds "$build/tavro" export --quiet "$work/card.rec" "$work/card.mkv")
rm -f "$work/card.mkv"
echo "lossless export of $slots slots: ${lossless} s; cp + sync: ${copy} s; ratio $(ratio "$lossless" "$copy") (goal <= 1.5)"

verify=$(seconds "$build/tavro" verify "$work/card.rec")
bare=$("$build/bench/bare-decode" "$work/card.rec" | cut -d' ' -f1)
echo "verify (both cores): ${verify} s; one core's bare decode: ${bare} s; ratio $(ratio "$verify" "$bare") (goal <= 0.6)"

h264=$(seconds "$build/tavro" export --quiet "$work/sample/sample.rec" "$work/sample.mp4")
echo "H.264 export at 640 x 480: 240 frames in ${h264} s, $(ratio 240 "$h264") frames/s"
