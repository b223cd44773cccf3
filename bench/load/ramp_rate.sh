#!/usr/bin/env bash
# How closely --ramp-rate holds the pace it is asked for: for each rate, the driver opens
# RATE_SECONDS' worth of clients at that rate against the simulated server (which holds every
# registration, so the clients connect, register and wait), and the figures are
#
# - achieved/s: (clients - 1) over the time from Start until all were established (the first
#   connect goes at once), from the JSON report's `established_ms`;
# - ratio: achieved / asked (1.000 is exact; the pacing tick is 20 ms, so a rate whose tick
#   share is not whole is met on average, not per tick);
# - peak/s: the most connections established in any one 250 ms interval of the series,
#   per second: how evenly the connects were spread (all at once would show them all in one).
#
#   bench/load/ramp_rate.sh
#   RATE_CASES="100 1000" RATE_SECONDS=5 bench/load/ramp_rate.sh
#
# Environment: RATE_CASES (rates per second, default "50 200 1000 4000"), RATE_SECONDS (the
# ramp's length at each rate, default 2), LW_BUILD_DIR, LW_SKIP_BUILD (see lib.sh). Every run
# is bounded: the ramp's length and 3 s more.
source "$(dirname "$0")/lib.sh"

cases=${RATE_CASES:-"50 200 1000 4000"}
seconds=${RATE_SECONDS:-2}

lw_build loadwright vanehub-sim
ulimit -n "$(ulimit -Hn)"
lb_machine_note

lw_start_sim "$LB_TMP/sim.out" --report-every 0 --hold 600s --duration 3600

printf '%8s %8s %12s %11s %7s %9s\n' "asked/s" clients "all_est_ms" "achieved/s" ratio "peak/s"
for rate in $cases; do
  clients=$((rate * seconds))
  json="$LB_TMP/rate-$rate.json"
  series="$LB_TMP/rate-$rate.jsonl"
  "$LW_BIN/loadwright" --headless --server 127.0.0.1 --port "$SIM_PORT" -c "$clients" --ramp-rate "$rate/s" \
    -d "$((seconds + 3))s" --interval 250ms --quiet --json "$json" --series "$series" >"$LB_TMP/lw-$rate.out" 2>&1 ||
    { echo "rate $rate: the run failed:" >&2; cat "$LB_TMP/lw-$rate.out" >&2; exit 1; }
  python3 - "$json" "$series" "$rate" "$clients" <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
rate, clients = float(sys.argv[3]), int(sys.argv[4])
established = report["counters"]["established_ms"]
lines = [json.loads(l) for l in open(sys.argv[2]) if l.strip()]
peak, before = 0.0, 0
for line in lines:
    if line["interval_ms"] > 0:
        peak = max(peak, (line["connected"] - before) * 1000.0 / line["interval_ms"])
    before = line["connected"]
if established is None:
    print(f"{rate:8.0f} {clients:8d} {'never':>12} {'-':>11} {'-':>7} {peak:9.0f}")
else:
    achieved = (clients - 1) * 1000.0 / max(established, 1)
    print(f"{rate:8.0f} {clients:8d} {established:12d} {achieved:11.1f} {achieved / rate:7.3f} {peak:9.0f}")
PY
done
lw_stop_sim "$LB_TMP/sim.out"
