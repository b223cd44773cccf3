#!/usr/bin/env bash
# build.sh [DIR] [SANITIZER] - configures and builds into DIR (default build);
# SANITIZER is empty, "address" (ASan+UBSan) or "thread" (TSan). The plain build is optimised
# without debug info; the sanitizer builds are at -O1 with line tables and assertions on.
# LW_WERROR=ON makes warnings fail the build (scripts/test.sh sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
san=${2:-}
bench=ON
type=Release
if [ -n "$san" ]; then
  bench=OFF
  type=Check
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DLW_SANITIZE="$san" -DLW_BUILD_BENCH="$bench" \
  ${LW_WERROR:+-DLW_WERROR="$LW_WERROR"} >/dev/null
cmake --build "$dir" -j "$(nproc)"
