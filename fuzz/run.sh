#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each time-boxed on fresh seeds.
#   bash fuzz/run.sh BUILD_DIR SECONDS [libFuzzer options...]
# SECONDS is each target's share. Seeds, corpus and any crash input live in a
# temporary folder per target; it is kept (and named) only when the fuzzer
# finds something. Exits non-zero then. First, every input kept in
# regressions/ (each one that ever failed a target) is run once.
set -euo pipefail
src="$(cd "$(dirname "$0")" && pwd)"
build="$1"
seconds="$2"
shift 2

CXX=clang++-14 cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

# A small quarantine keeps big freed pictures from counting against the RSS limit.
export ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=32}"
export QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$src/lsan.supp}"

# replay TARGET: every input in regressions/ that ever failed TARGET, once
# each, before any fuzzing; a finding there fails the run as a new one does.
replay() {
  local target=$1 inputs=("$src/regressions/${1%_fuzzer}"/*)
  [[ -e ${inputs[0]} ]] || return 0
  local work
  work="$(mktemp -d -t "tavro-$target-replay-XXXXXX")"
  if ! "$build/$target" -rss_limit_mb=1024 -timeout=5 -artifact_prefix="$work/" "${inputs[@]}" >"$work/replay.log" 2>&1; then
    tail -n 60 "$work/replay.log" >&2
    echo "$target: a kept regression fails again; log in $work" >&2
    return 1
  fi
  rm -rf "$work"
  echo "$target: ${#inputs[@]} kept regressions pass"
}

# fuzz TARGET SEEDS MAX_LEN [options...]
fuzz() {
  local target=$1 seeds=$2 maxlen=$3
  shift 3
  local work
  work="$(mktemp -d -t "tavro-$target-XXXXXX")"
  mkdir "$work/seeds" "$work/corpus"
  "$build/seed_writer" "$seeds" "$work/seeds"
  local status=0
  "$build/$target" -max_total_time="$seconds" -rss_limit_mb=1024 -timeout=5 -max_len="$maxlen" \
    -print_final_stats=1 -artifact_prefix="$work/" "$@" "$work/corpus" "$work/seeds" >"$work/fuzz.log" 2>&1 ||
    status=$?

  # A timeout can come from a starved core rather than the input: it counts
  # only if replaying the input alone times out again.
  if ((status != 0)) && ! compgen -G "$work/crash-*" >/dev/null && ! compgen -G "$work/oom-*" >/dev/null &&
    ! compgen -G "$work/leak-*" >/dev/null && compgen -G "$work/timeout-*" >/dev/null; then
    local replay=0 input
    for input in "$work"/timeout-*; do
      "$build/$target" -timeout=5 -rss_limit_mb=1024 -runs=3 "$input" >>"$work/replay.log" 2>&1 || replay=1
    done
    if ((replay == 0)); then
      echo "$target: a timeout that did not repeat on replay; not counted" >&2
      status=0
      rm -f "$work"/timeout-*
    fi
  fi

  if ((status != 0)) || compgen -G "$work/crash-*" >/dev/null || compgen -G "$work/timeout-*" >/dev/null ||
    compgen -G "$work/oom-*" >/dev/null || compgen -G "$work/leak-*" >/dev/null; then
    tail -n 60 "$work/fuzz.log" >&2
    echo "$target: finding kept in $work" >&2
    return 1
  fi
  grep '^stat::' "$work/fuzz.log"
  rm -rf "$work"
  echo "$target: no finding in ${seconds}s"
}

status=0
replay slot_fuzzer || status=1
replay open_fuzzer || status=1
fuzz slot_fuzzer slot 65536 "$@" || status=1
# Two or three slots: enough for a recording, an index and a cut last slot.
fuzz open_fuzzer open 200000 "$@" || status=1
exit "$status"
