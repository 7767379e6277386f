#!/bin/sh
# Runs player-bench on an X server of its own (Xvfb, no window manager), so
# each frame's paint goes through the xcb platform to a real X server, as on
# a desktop. Arguments after the first go to the benchmark.
#   [SCREEN=WxHxD] bench/run_xvfb.sh [path/to/player-bench] [--long]
set -eu
bench=${1:-build-bench/bench/player-bench}
[ $# -gt 0 ] && shift
displayfile=$(mktemp)
# -displayfd picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 "${SCREEN:-1280x1024x24}" -nolisten tcp 3>"$displayfile" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -f "$displayfile"' EXIT
for _ in $(seq 100); do
    [ -s "$displayfile" ] && break
    sleep 0.1
done
[ -s "$displayfile" ] || { echo "Xvfb did not start" >&2; exit 1; }
DISPLAY=:$(cat "$displayfile") QT_QPA_PLATFORM=xcb "$bench" "$@"
