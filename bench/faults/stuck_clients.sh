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
# shellcheck source=../../scripts/lib.sh
source "$(dirname "$0")/../../scripts/lib.sh"
lw_build loadwright vanehub-sim >/dev/null
lw=$LW_BIN/loadwright
work=$(mktemp -d "${TMPDIR:-/tmp}/lw-stuck.XXXXXX")
cleanup() {
  lw_stop_tracked
  rm -rf "$work"
}
trap cleanup EXIT

json_field() { python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(eval(sys.argv[2], {}, {"d": d}))' "$@"; }

echo "== 1. dead server that comes back at 11 s (200 clients)"
port=$(lw_free_ports)
"$lw" --headless --server 127.0.0.1 --port "$port" -c 200 -d 25s --interval 1s >"$work/dead.out" 2>&1 &
lw_pid=$!
lw_track "$lw_pid"
printf '%4s %12s %10s\n' s descriptors connected
for t in $(seq 1 24); do
  sleep 1
  if [ "$t" = 11 ]; then
    "$LW_BIN/vanehub-sim" --port "$port" --delivery ok-then-push --duration 20 >"$work/sim1.out" 2>&1 &
    lw_track "$!"
  fi
  fds=$(ls "/proc/$lw_pid/fd" 2>/dev/null | wc -l)
  connected=$(grep -o 'Connected: [0-9]*' "$work/dead.out" | tail -n1 | awk '{print $2}' || true)
  printf '%4s %12s %10s\n' "$t" "$fds" "${connected:-?}"
done
wait "$lw_pid" || true
grep '^Errors:' "$work/dead.out" || true

echo "== 2. bad head after the first login-link reply (5 clients, 6 s run)"
lw_start_sim "$work/sim2.out" --fault endless-header --fault-after 1 --drip-ms 1 --duration 60
start=$(date +%s.%N)
timeout 60 "$lw" --headless --server 127.0.0.1 --port "$SIM_PORT" -c 5 -d 6s \
  --login-link "/LoginLink?CID=1&POWLANG=7" --json "$work/login.json" >"$work/login.out" 2>&1 || true
end=$(date +%s.%N)
echo "run took $(python3 -c "print(round($end-$start,2))") s (6 s of load, then Stop)"
echo "bad header: $(json_field "$work/login.json" 'd["errors"]["bad_header"]')"

echo "== 3. endless head from a server that ignores the FIN (200 clients, 20 s)"
python3 "$LW_ROOT/bench/faults/fin_ignoring_server.py" --seconds 40 --drip-ms 1 >"$work/deaf.out" 2>&1 &
lw_track "$!"
deaf_port=$(lw_first_line_number "$work/deaf.out")
start=$(date +%s.%N)
timeout 90 "$lw" --headless --server 127.0.0.1 --port "$deaf_port" -c 200 -d 20s --json "$work/deaf.json" \
  >"$work/deaf-lw.out" 2>&1 || true
end=$(date +%s.%N)
echo "run took $(python3 -c "print(round($end-$start,2))") s"
echo "bad header: $(json_field "$work/deaf.json" 'd["errors"]["bad_header"]'), connects made: $(json_field "$work/deaf.json" 'd["counters"]["connects_made"]')"
