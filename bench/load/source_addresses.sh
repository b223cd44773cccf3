#!/usr/bin/env bash
# One destination taking more connections than one source address could: the simulated
# server on one address and port (two processes sharing it, each under its open-file limit),
# and three loadwright processes of 10 000 clients each, 30 000 in all, first from the one
# source the kernel picks (127.0.0.1: about 28 000 ephemeral ports), then with
# --source 127.0.1.1,127.0.1.2 (15 000 per source). It prints, for each run, the clients
# connected and lost by cause as the loadwright reports say, and the clients the server held
# by its summary.
#
#   bench/load/source_addresses.sh
#
# Environment: SA_CLIENTS (per loadwright process, default 10000; each process is held to its
# open-file limit), SA_DRIVERS (loadwright processes, default 3), SA_SOURCES (default
# 127.0.1.1,127.0.1.2), SA_SECONDS (each run's bound, default 45), LW_BUILD_DIR, LW_SKIP_BUILD.
source "$(dirname "$0")/lib.sh"

clients=${SA_CLIENTS:-10000}
drivers=${SA_DRIVERS:-3}
sources=${SA_SOURCES:-127.0.1.1,127.0.1.2}
seconds=${SA_SECONDS:-45}
total=$((clients * drivers))

lw_build loadwright vanehub-sim
lb_machine_note
echo "ephemeral ports: $(tr '\t' '-' </proc/sys/net/ipv4/ip_local_port_range), open-file limit $(ulimit -Hn)"

# One run: the server, then the drivers at once; every figure read from their reports.
run() {
  local label=$1
  shift
  lw_start_sim "$LB_TMP/sim-$label.out" --processes 2 --report-every 0 --delivery ok-then-push \
    --duration $((seconds + 60))
  local pids=() i
  local t0=$SECONDS
  for i in $(seq 1 "$drivers"); do
    "$LW_BIN/loadwright" --headless --quiet --server 127.0.0.1 --port "$SIM_PORT" -c "$clients" \
      -d "${seconds}s" --json "$LB_TMP/lw-$label-$i.json" "$@" >"$LB_TMP/lw-$label-$i.out" 2>&1 &
    pids+=($!)
    lw_track "$!"
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || true
    lw_untrack "$pid"
  done
  lw_stop_sim "$LB_TMP/sim-$label.out"
  echo "$SIM_SUMMARY" >"$LB_TMP/sim-$label.json"
  python3 - "$label" "$total" "$LB_TMP" "$drivers" <<'PY'
import json, sys
label, total, tmp, drivers = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
connected = 0; lost = {}
for i in range(1, drivers + 1):
    j = json.load(open(f"{tmp}/lw-{label}-{i}.json"))
    connected += j["counters"]["clients"]
    for k, v in j["errors"].items():
        if k == "other_by_code":
            for code, n in v.items(): lost["other " + code] = lost.get("other " + code, 0) + n
        elif k != "total" and v: lost[k] = lost.get(k, 0) + v
sim = json.load(open(f"{tmp}/sim-{label}.json"))
held = [p["connections"]["peak_open"] for p in sim["by_process"]]
print(f"{label}: {connected}/{total} clients connected at the end; lost (with replacements) {lost or 'none'}; "
      f"server peak open {sim['connections']['peak_open']} (per process {held}), processes lost {sim['processes_lost']}")
PY
  lw_log "$label took $((SECONDS - t0)) s"
}

run kernel-picks
# Ports of the first run are in TIME_WAIT on the client side for a minute: the second run
# uses other source addresses, so they do not matter to it.
run "sources" --source "$sources"
