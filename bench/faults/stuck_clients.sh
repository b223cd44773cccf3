#!/usr/bin/env bash
# The three ways a client used to get stuck, each run through loadwright --headless on
# loopback, with the figures that show it no longer does:
#   1. a dead server that comes back: 200 clients against a port nobody listens on; the
#      simulated server starts there after 11 s. Prints the driver's open descriptors and
#      connected clients every second: flat while the server is away, all connected after.
#   2. a bad head after the first login-link reply: 5 clients, a 6 s run; prints how long
#      the whole run took (Stop included) and the bad-header count.
#   3. a server that ignores the FIN and keeps sending an endless head: 200 clients, 20 s;
#      prints the bad-header count and the connects made (each lost client is replaced).
#
#   LW_BUILD_DIR=build LW_SKIP_BUILD=1 bench/faults/stuck_clients.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${LW_BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
[ "${LW_SKIP_BUILD:-0}" = 1 ] || "$root/scripts/build.sh" "$build" >/dev/null
# shellcheck source=../../scripts/sim-lib.sh
source "$root/scripts/sim-lib.sh"
lw=$build/bin/loadwright
sim=$build/bin/vanehub-sim
work=$(mktemp -d "${TMPDIR:-/tmp}/lw-stuck.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
  sleep 0.5
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
json_field() { python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(eval(sys.argv[2], {}, {"d": d}))' "$@"; }

echo "== 1. dead server that comes back at 11 s (200 clients)"
port=$(free_port)
"$lw" --headless --server 127.0.0.1 --port "$port" -c 200 -d 25s --interval 1s >"$work/dead.out" 2>&1 &
lw_pid=$!
pids+=("$lw_pid")
printf '%4s %12s %10s\n' s descriptors connected
for t in $(seq 1 24); do
  sleep 1
  if [ "$t" = 11 ]; then
    "$sim" --port "$port" --delivery ok-then-push --duration 20 >"$work/sim1.out" 2>&1 &
    pids+=("$!")
  fi
  fds=$(ls "/proc/$lw_pid/fd" 2>/dev/null | wc -l)
  connected=$(grep -o 'Connected: [0-9]*' "$work/dead.out" | tail -n1 | awk '{print $2}' || true)
  printf '%4s %12s %10s\n' "$t" "$fds" "${connected:-?}"
done
wait "$lw_pid" || true
grep '^Errors:' "$work/dead.out" || true

echo "== 2. bad head after the first login-link reply (5 clients, 6 s run)"
start_sim "$sim" "$work/sim2.out" --fault endless-header --fault-after 1 --drip-ms 1 --duration 60
pids+=("$SIM_PID")
start=$(date +%s.%N)
timeout 60 "$lw" --headless --server 127.0.0.1 --port "$SIM_PORT" -c 5 -d 6s \
  --login-link "/LoginLink?CID=1&POWLANG=7" --json "$work/login.json" >"$work/login.out" 2>&1 || true
end=$(date +%s.%N)
echo "run took $(python3 -c "print(round($end-$start,2))") s (6 s of load, then Stop)"
echo "bad header: $(json_field "$work/login.json" 'd["errors"]["bad_header"]')"

echo "== 3. endless head from a server that ignores the FIN (200 clients, 20 s)"
python3 "$root/bench/faults/fin_ignoring_server.py" --seconds 40 --drip-ms 1 >"$work/deaf.out" 2>&1 &
pids+=("$!")
for _ in $(seq 50); do deaf_port=$(head -n1 "$work/deaf.out" 2>/dev/null || true); [[ "$deaf_port" =~ ^[0-9]+$ ]] && break; sleep 0.1; done
start=$(date +%s.%N)
timeout 90 "$lw" --headless --server 127.0.0.1 --port "$deaf_port" -c 200 -d 20s --json "$work/deaf.json" \
  >"$work/deaf-lw.out" 2>&1 || true
end=$(date +%s.%N)
echo "run took $(python3 -c "print(round($end-$start,2))") s"
echo "bad header: $(json_field "$work/deaf.json" 'd["errors"]["bad_header"]'), connects made: $(json_field "$work/deaf.json" 'd["counters"]["connects_made"]')"
