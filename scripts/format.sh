#!/usr/bin/env bash
# Checks the formatting with clang-format 14; --fix rewrites the files.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(--dry-run --Werror)
[ "${1:-}" = --fix ] && mode=(-i)
git ls-files '*.cpp' '*.h' | xargs clang-format-14 "${mode[@]}"
