#!/usr/bin/env bash
# The main job: installs what is missing, builds, starts the simulated notification server
# on loopback and runs a 20-second headless load test of 1000 clients against it, printing
# the status as it goes; then stops the server and prints its summary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build ""

sim_out=$(mktemp)
# The server stops by itself after two minutes even if this script is killed.
build/bin/vanehub-sim --port 0 --info-every 2 --report-every 0 --duration 120 >"$sim_out" 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; rm -f "$sim_out"' EXIT

port=""
for _ in $(seq 100); do
  port=$(head -n1 "$sim_out" 2>/dev/null || true)
  [[ "$port" =~ ^[0-9]+$ ]] && break
  port=""
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "The simulated server did not start:" >&2
  cat "$sim_out" >&2
  exit 1
fi
echo "Simulated server listening on 127.0.0.1:$port"

status=0
build/bin/loadwright --headless --server 127.0.0.1 --port "$port" -c 1000 -d 20s --interval 2s --answer || status=$?

kill -INT "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
echo "Simulated server summary:"
tail -n1 "$sim_out"
exit "$status"
