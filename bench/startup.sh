#!/bin/sh
# Times the player from its start to its main window mapped, on an Xvfb of
# its own with openbox managing the windows, as on a desktop.
#   bench/startup.sh [path/to/tavro-player] [RUNS]
set -eu
build=$(dirname "$(realpath "$0")")/../build
player=$(realpath "${1:-$build/tavro-player}")
runs=${2:-5}
displayfile=$(mktemp)
# -displayfd picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$displayfile" 2>/dev/null &
xvfb=$!
trap 'kill "$wm" "$xvfb" 2>/dev/null; rm -f "$displayfile"' EXIT
wm=$xvfb
for _ in $(seq 100); do
    [ -s "$displayfile" ] && break
    sleep 0.1
done
[ -s "$displayfile" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(cat "$displayfile") QT_QPA_PLATFORM=xcb
openbox >/dev/null 2>&1 &
wm=$!
sleep 1
"$build/bench/startup-time" "$player" "$runs"
