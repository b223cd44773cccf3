#!/usr/bin/env bash
# Resident memory per connected, idle client of the load driver at 19000 clients (spread over
# 127.0.0.1-127.0.0.4) against the simulated server, which answers each registration with
# "OK" at once and publishes nothing, so every client then waits idle on its connection.
#
# It measures loadwright's VmRSS with one client (the engine started, its threads running) and
# with all clients connected and idle, and divides the difference by the extra clients. Kernel
# socket buffers are not in a process's resident memory and so not in the figure. The server's
# own growth per connection is printed too.
#
#   bench/load/idle_memory.sh
#   IDLE_TLS=1 IDLE_CLIENTS=10000 bench/load/idle_memory.sh   # every client over TLS
#
# With IDLE_TLS=1 the server speaks TLS with the certificate it makes, and the driver runs
# with --tls --tls-ca: the figure then includes each client's OpenSSL session (its record
# buffers are given back while idle).
#
# Environment: IDLE_CLIENTS (default 19000), IDLE_ADDRESSES (default 4), IDLE_SECONDS (bound
# of the big run, default 30), LW_BUILD_DIR, LW_SKIP_BUILD (see lib.sh).
source "$(dirname "$0")/lib.sh"

clients=${IDLE_CLIENTS:-19000}
naddr=${IDLE_ADDRESSES:-4}
seconds=${IDLE_SECONDS:-30}

lw_build loadwright vanehub-sim
lb_machine_note

addresses=""
for i in $(seq 1 "$naddr"); do addresses+="${addresses:+,}127.0.0.$i"; done
sim_tls=()
driver_tls=()
if [ "${IDLE_TLS:-0}" = 1 ]; then
  sim_tls=(--tls --tls-dir "$LB_TMP/tls")
  driver_tls=(--tls --tls-ca "$LB_TMP/tls/sim-cert.pem")
fi
lw_start_sim "$LB_TMP/sim.out" --address "$addresses" --report-every 0 --duration $((2 * seconds + 60)) --delivery ok-then-push \
  "${sim_tls[@]}"
sleep 0.5
sim_rss_idle=$(lb_rss_kib "$SIM_PID")

# Starts loadwright with n clients (bounded by secs) in the background; sets LW_PID; its
# output goes to $LB_TMP/lw-n.out.
start_driver() {
  local n=$1 secs=$2
  LW_CMD=("$LW_BIN/loadwright" --headless --server "$addresses" --port "$SIM_PORT" -c "$n" -d "${secs}s"
          --interval 500ms "${driver_tls[@]}")
  lw_log "memory: ${LW_CMD[*]}"
  "${LW_CMD[@]}" >"$LB_TMP/lw-$n.out" 2>&1 &
  LW_PID=$!
  lw_track "$LW_PID"
}

# Waits (at most secs) until the status shows "OK: n", that is every client had its reply.
wait_all_answered() {
  local n=$1 secs=$2 t0=$SECONDS
  while [ $((SECONDS - t0)) -lt "$secs" ]; do
    grep -q "^OK: $n " "$LB_TMP/lw-$n.out" 2>/dev/null && return 0
    kill -0 "$LW_PID" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}

# Stops the running loadwright (Ctrl-C: a clean stop) and waits for it.
stop_driver() {
  kill -INT "$LW_PID" 2>/dev/null || true
  wait "$LW_PID" 2>/dev/null || true
  lw_untrack "$LW_PID"
}

last_connected() { grep '^Connected: ' "$LB_TMP/lw-$1.out" | tail -n1 | awk '{print $2}'; }

# One client: the driver's own footprint.
start_driver 1 15
wait_all_answered 1 10 || { echo "the single client got no reply" >&2; cat "$LB_TMP/lw-1.out" >&2; exit 1; }
sleep 2
base_rss=$(lb_rss_kib "$LW_PID")
base_cmd="${LW_CMD[*]}"
stop_driver

# All clients, then idle.
start_driver "$clients" "$seconds"
t0=$SECONDS
if wait_all_answered "$clients" $((seconds - 8)); then
  answered="every client had its reply after about $((SECONDS - t0)) s"
else
  answered="NOT every client had a reply within $((seconds - 8)) s"
fi
sleep 3
rss_samples=()
for _ in 1 2 3; do
  rss_samples+=("$(lb_rss_kib "$LW_PID")")
  sleep 1
done
full_rss=${rss_samples[2]}
files=$(lb_open_files "$LW_PID")
threads=$(awk '/^Threads:/ {print $2}' "/proc/$LW_PID/status")
sim_rss_full=$(lb_rss_kib "$SIM_PID")
sim_files=$(lb_open_files "$SIM_PID")
connected=$(last_connected "$clients")
full_cmd="${LW_CMD[*]}"
stop_driver
lw_stop_sim "$LB_TMP/sim.out"

extra=$((connected - 1))
echo "== idle memory, $connected clients connected over $addresses ($answered)"
echo "   loadwright VmRSS: ${base_rss} KiB with 1 client; ${rss_samples[*]} KiB with $connected idle clients" \
     "(1 s apart)"
if [ "$extra" -gt 0 ]; then
  echo "   per idle client:  $(( (full_rss - base_rss) * 1024 / extra )) bytes"
fi
echo "   loadwright: $files open files, $threads threads"
echo "   simulated server VmRSS: ${sim_rss_idle} KiB idle, ${sim_rss_full} KiB with $connected connections" \
     "($(( (sim_rss_full - sim_rss_idle) * 1024 / (connected > 0 ? connected : 1) )) bytes per connection," \
     "$sim_files open files)"
echo "   commands: $base_cmd"
echo "             $full_cmd"
echo "   server summary: ${SIM_SUMMARY:0:300}"
