#!/usr/bin/env bash
# The main job: installs what is missing, builds, starts the simulated notification server
# on loopback and runs a 20-second headless load test of 1000 clients against it, printing
# the status as it goes; then stops the server and prints its summary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build ""

LW_BUILD_DIR=build source scripts/lib.sh
sim_out=$(mktemp)
trap 'lw_stop_tracked; rm -f "$sim_out" "$sim_out.err"' EXIT
# The server stops by itself after two minutes even if this script is killed.
lw_start_sim "$sim_out" --info-every 2 --report-every 0 --duration 120
echo "Simulated server listening on 127.0.0.1:$SIM_PORT"

status=0
"$LW_BIN/loadwright" --headless --server 127.0.0.1 --port "$SIM_PORT" -c 1000 -d 20s --interval 2s --answer || status=$?

lw_stop_sim "$sim_out"
echo "Simulated server summary:"
echo "$SIM_SUMMARY"
exit "$status"
