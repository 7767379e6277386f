#!/usr/bin/env bash
# Fails on any formatting difference (clang-format 14) or clang-tidy 14
# finding in the program's layers. Needs a configured build folder for the
# compile commands (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
bash scripts/format.sh
git ls-files ':!*_test.cpp' 'app/*.cpp' 'cli/*.cpp' 'core/*.cpp' 'platform/*.cpp' 'recording/*.cpp' 'player/*.cpp' 'label/*.cpp' 'timesync/*.cpp' |
  xargs -P"$(nproc)" -n4 clang-tidy-14 -p "$build" --quiet
echo "lint: clean"
