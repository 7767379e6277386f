#!/usr/bin/env bash
# The quick loop while developing: builds what changed, runs the suite and
# checks the formatting. Installs nothing and runs no fuzzer or clang-tidy
# (scripts/test.sh does all of that).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j"$(nproc)"
bash scripts/format.sh
