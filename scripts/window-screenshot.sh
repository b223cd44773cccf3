#!/usr/bin/env bash
# window-screenshot.sh [BUILD_DIR] [PNG] [CHART_PNG] - takes the pictures in the README:
# starts the simulated server on loopback, runs the window on Qt's offscreen platform
# against it (the screenshot test of tests/gui), grabs the window once replies, infos and
# the chart's first samples are on show, and saves it (default docs/window.png); then runs
# the console against the same server for a few seconds with --chart (default
# docs/chart.png). Needs no display. Builds what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
png=${2:-docs/window.png}
chart=${3:-docs/chart.png}
[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -G Ninja >/dev/null
cmake --build "$dir" -j "$(nproc)" --target vanehub-sim test_gui loadwright

LW_BUILD_DIR=$dir source scripts/lib.sh
sim_out=$(mktemp)
trap 'lw_stop_tracked; rm -f "$sim_out" "$sim_out.err"' EXIT
# An info every second, pushed after an "OK" to each poll; the server ends by itself after
# two minutes.
lw_start_sim "$sim_out" --info-every 1 --delivery ok-then-push --report-every 0 --duration 120
port=$SIM_PORT

mkdir -p "$(dirname "$png")" "$(dirname "$chart")"
LW_SCREENSHOT_SERVER_PORT="$port" LW_SCREENSHOT_FILE="$(realpath -m "$png")" LW_SCREENSHOT_CLIENTS=200 \
  LW_SCREENSHOT_INFOS=4 "$dir/bin/test_gui" --gtest_filter=WindowScreenshot.*
echo "Saved $png"
"$dir/bin/loadwright" --headless --server 127.0.0.1 --port "$port" -c 200 -d 8s --quiet --chart "$chart" >/dev/null
echo "Saved $chart"
