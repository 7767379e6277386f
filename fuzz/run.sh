#!/usr/bin/env bash
# Builds the slot fuzzer with clang and runs it time-boxed on fresh seeds.
#   bash fuzz/run.sh BUILD_DIR SECONDS [libFuzzer options...]
# Seeds, corpus and any crash input live in a temporary folder; it is kept
# (and named) only when the fuzzer finds something. Exits non-zero then.
set -euo pipefail
src="$(cd "$(dirname "$0")" && pwd)"
build="$1"
seconds="$2"
shift 2

CXX=clang++-14 cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

work="$(mktemp -d -t tavro-fuzz-XXXXXX)"
mkdir "$work/seeds" "$work/corpus"
"$build/seed_writer" "$work/seeds"

# A small quarantine keeps big freed pictures from counting against the RSS limit.
export ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=32}"
export QT_QPA_PLATFORM=offscreen
status=0
"$build/slot_fuzzer" -max_total_time="$seconds" -rss_limit_mb=512 -timeout=2 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$work/" "$@" "$work/corpus" "$work/seeds" >"$work/fuzz.log" 2>&1 ||
  status=$?

# A timeout can come from a starved core rather than the input: it counts
# only if replaying the input alone times out again.
if ((status != 0)) && ! compgen -G "$work/crash-*" >/dev/null && ! compgen -G "$work/oom-*" >/dev/null &&
  ! compgen -G "$work/leak-*" >/dev/null && compgen -G "$work/timeout-*" >/dev/null; then
  replay=0
  for input in "$work"/timeout-*; do
    "$build/slot_fuzzer" -timeout=2 -rss_limit_mb=512 -runs=3 "$input" >>"$work/replay.log" 2>&1 || replay=1
  done
  if ((replay == 0)); then
    echo "slot fuzzer: a timeout that did not repeat on replay; not counted" >&2
    status=0
    rm -f "$work"/timeout-*
  fi
fi

if ((status != 0)) || compgen -G "$work/crash-*" >/dev/null || compgen -G "$work/timeout-*" >/dev/null ||
  compgen -G "$work/oom-*" >/dev/null || compgen -G "$work/leak-*" >/dev/null; then
  tail -n 60 "$work/fuzz.log" >&2
  echo "slot fuzzer: finding kept in $work" >&2
  exit 1
fi
grep '^stat::' "$work/fuzz.log"
rm -rf "$work"
echo "slot fuzzer: no finding in ${seconds}s"
