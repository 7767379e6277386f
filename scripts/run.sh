#!/usr/bin/env bash
# Builds the English player and starts it in run/ (ignored by git) with a
# sample recording made there open. Pass zh to start the Chinese build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target tavro-player tavro-player-zh tavro tavro-make-sample
mkdir -p run
[ -f run/sample/sample.rec ] || build/tools/recmaker/tavro-make-sample run/sample
cd run
if [ "${1:-}" = zh ]; then exec ../build/tavro-player-zh sample/sample.rec; else exec ../build/tavro-player sample/sample.rec; fi
