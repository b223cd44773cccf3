#!/usr/bin/env bash
# The main job: installs what is missing, builds, starts the simulated notification server
# on loopback and runs a 20-second headless load test of 1000 clients against it, printing
# the status as it goes; then stops the server and prints its summary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build ""

sim_out=$(mktemp)
trap 'kill "${SIM_PID:-}" 2>/dev/null || true; rm -f "$sim_out"' EXIT
. scripts/sim-lib.sh
# The server stops by itself after two minutes even if this script is killed.
start_sim build/bin/vanehub-sim "$sim_out" --info-every 2 --report-every 0 --duration 120
port=$SIM_PORT
sim_pid=$SIM_PID
echo "Simulated server listening on 127.0.0.1:$port"

status=0
build/bin/loadwright --headless --server 127.0.0.1 --port "$port" -c 1000 -d 20s --interval 2s --answer || status=$?

kill -INT "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
echo "Simulated server summary:"
tail -n1 "$sim_out"
exit "$status"
