#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
bash scripts/lint.sh build
# The fuzz targets for about a minute each; anything they find fails the command,
# once the suite has run too.
fuzz=0
bash fuzz/run.sh build/fuzz 60 || fuzz=$?
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j"$(nproc)"
exit "$fuzz"
