#!/usr/bin/env bash
# How far one machine goes: FT_CLIENTS (default 50 000) clients held at once through
# loadwright --processes (FT_SHARDS processes, default 4, each under its open-file limit),
# bound in rotation to FT_SOURCES source addresses, against the simulated server running
# FT_SHARDS processes on one port (SO_REUSEPORT) that holds every registration. It prints the
# merged report's counts beside what the server's processes saw, the time until every client
# had its first reply, and the resident memory and CPU of the shard processes while they hold
# their clients idle.
#
#   bench/load/fifty_thousand.sh
#   FT_CLIENTS=20000 FT_SHARDS=2 bench/load/fifty_thousand.sh
#
# Environment: FT_CLIENTS, FT_SHARDS, FT_SOURCES (default 127.0.1.1-127.0.1.8), FT_SECONDS (the
# run's bound, default 40), LW_BUILD_DIR, LW_SKIP_BUILD (see lib.sh).
source "$(dirname "$0")/lib.sh"

clients=${FT_CLIENTS:-50000}
shards=${FT_SHARDS:-4}
sources=${FT_SOURCES:-127.0.1.1-127.0.1.8}
seconds=${FT_SECONDS:-40}

lw_build loadwright vanehub-sim
lb_machine_note
echo "open-file limit per process $(ulimit -Hn), ephemeral ports $(tr '\t' '-' </proc/sys/net/ipv4/ip_local_port_range)"
ulimit -n "$(ulimit -Hn)"

lw_start_sim "$LB_TMP/sim.out" --processes "$shards" --report-every 0 --delivery ok-then-push --duration $((seconds + 60))
"$LW_BIN/loadwright" --headless --quiet --server 127.0.0.1 --port "$SIM_PORT" -c "$clients" -d "${seconds}s" \
  --processes "$shards" --source "$sources" --json "$LB_TMP/merged.json" >"$LB_TMP/lw.out" 2>&1 &
parent=$!
lw_track "$parent"

# Memory and CPU of the shards once every client is held: sampled twice, 10 s apart, past
# the ramp-up.
sleep $((seconds / 2))
sample() {  # prints: total RSS KiB, total CPU ticks of the shard processes
  local rss=0 ticks=0 pid
  for pid in $(pgrep -P "$parent"); do
    rss=$((rss + $(awk '/VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)))
    ticks=$((ticks + $(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0)))
  done
  echo "$rss $ticks"
}
read -r rss1 ticks1 < <(sample)
sleep 10
read -r rss2 ticks2 < <(sample)
wait "$parent" || true
lw_untrack "$parent"
lw_stop_sim "$LB_TMP/sim.out"
echo "$SIM_SUMMARY" >"$LB_TMP/sim.json"

python3 - "$LB_TMP" "$clients" "$shards" "$rss2" "$ticks1" "$ticks2" "$(getconf CLK_TCK)" <<'PY'
import json, sys
tmp, clients, shards, rss, t1, t2, hz = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7])
m = json.load(open(f"{tmp}/merged.json"))
s = json.load(open(f"{tmp}/sim.json"))
c = m["counters"]
lost = {k: v for k, v in m["errors"].items() if k not in ("total", "other_by_code") and v}
print(f"clients: {c['clients']}/{clients} connected at the end, first replies {c['first_replies']}, "
      f"the last {c['last_first_reply_ms']} ms after the start; lost {lost or 'none'}")
print(f"server: peak open {s['connections']['peak_open']} over {len(s['by_process'])} processes "
      f"{[p['connections']['peak_open'] for p in s['by_process']]}, processes lost {s['processes_lost']}")
print(f"shards while idle: {rss / 1024:.0f} MiB resident in all, {rss * 1024 / max(c['clients'], 1):.0f} bytes per client "
      f"(process overhead included); CPU {100 * (t2 - t1) / hz / 10:.1f} % of a core over 10 s")
PY
echo "log: $LB_TMP/lw.out"
