#!/usr/bin/env bash
# Ramp-up against the simulated server: 5000 clients on one address, then 19000 spread over
# 127.0.0.1-127.0.0.4 (one listener each; one address cannot take that many connections from
# one client host quickly). For each it prints the figure the window shows, "Connected: N in
# T ms" (it counts client records, connecting ones included, and freezes at the first status
# tick that sees the target), and the time from Start until every client had its first reply.
#
# The server answers each registration with "OK" at once and publishes no infos, so after its
# first reply a client waits idle on its connection.
#
#   bench/load/ramp_up.sh            # both cases
#   RAMP_CASES="5000:1" bench/load/ramp_up.sh
#
# Environment: RAMP_CASES (clients:addresses pairs, default "5000:1 19000:4"), RAMP_SECONDS
# (load per case, default 20), LW_BUILD_DIR, LW_SKIP_BUILD (see lib.sh).
source "$(dirname "$0")/lib.sh"

cases=${RAMP_CASES:-"5000:1 19000:4"}
seconds=${RAMP_SECONDS:-20}

lw_build loadwright vanehub-sim
lb_machine_note

run_case() {
  local clients=$1 naddr=$2 addresses="" i
  for i in $(seq 1 "$naddr"); do addresses+="${addresses:+,}127.0.0.$i"; done
  lw_start_sim "$LB_TMP/sim.out" --address "$addresses" --report-every 0 --duration $((seconds + 60)) --delivery ok-then-push
  local json="$LB_TMP/ramp-$clients.json" out="$LB_TMP/ramp-$clients.out"
  local cmd=("$LW_BIN/loadwright" --headless --server "$addresses" --port "$SIM_PORT" -c "$clients"
             -d "${seconds}s" --interval 500ms --json "$json")
  lw_log "ramp-up: ${cmd[*]}"
  local tcp_before tcp_after
  tcp_before=$(lb_tcp_counters)
  "${cmd[@]}" >"$out" 2>&1 &
  local pid=$!
  lw_track "$pid"
  local rc=0
  wait "$pid" || rc=$?
  lw_untrack "$pid"
  tcp_after=$(lb_tcp_counters)
  lw_stop_sim "$LB_TMP/sim.out"
  if [ "$rc" != 0 ] || [ ! -s "$json" ]; then
    echo "loadwright failed (exit $rc):" >&2
    tail -n 20 "$out" >&2
    exit 1
  fi
  # The first status print at which every client had its reply, as a cross-check of the
  # driver's own figure at the status timer's half-second resolution.
  local first_all_ok
  first_all_ok=$(awk -v n="$clients" '/^--- / {t=$2} $1=="OK:" && $2==n {print t; exit}' "$out")
  python3 - "$json" "$clients" "$addresses" "$SIM_PORT" "${first_all_ok:-never}" "$SIM_SUMMARY" \
    "$tcp_before" "$tcp_after" <<'EOF'
import json, sys
path, clients, addresses, port, first_all_ok, summary, tcp_before, tcp_after = sys.argv[1:9]
r = json.load(open(path))
c = r["counters"]
clients = int(clients)
sim = json.loads(summary) if summary.startswith("{") else {}
everyone = c["first_replies"] >= clients and c["connects_made"] == clients
print(f"== {clients} clients over {addresses} (port {port})")
print(f"   window figure:           {r['status']['connected']}")
if everyone:
    print(f"   every client answered:   {c['last_first_reply_ms']} ms after Start "
          f"({c['first_replies']} first replies)")
else:
    print(f"   every client answered:   NOT within the run: {c['first_replies']} of {clients} clients had a reply "
          f"(connects made {c['connects_made']}, latest first reply {c['last_first_reply_ms']} ms)")
print(f"   status print with OK={clients}: {first_all_ok} s")
print(f"   end of run: clients {c['clients']}, connects made {c['connects_made']}, OK replies {c['ok_count']}, "
      f"sent {c['sent_count']}")
tcp = [int(b) - int(a) for a, b in zip(tcp_before.split(), tcp_after.split())]
print(f"   kernel, whole machine, during the run: {tcp[0]} accept-queue overflows, {tcp[1]} listen drops, "
      f"{tcp[2]} SYNs sent again")
if sim:
    conn = sim.get("connections", {})
    print(f"   server: accepted {conn.get('accepted')}, peak open {conn.get('peak_open')}, "
          f"registrations answered OK {sim.get('registrations', {}).get('answered_ok')}")
EOF
  echo "   command: ${cmd[*]}"
}

for case in $cases; do
  run_case "${case%%:*}" "${case##*:}"
done
