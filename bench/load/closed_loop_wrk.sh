#!/usr/bin/env bash
# What one exchange costs the driver compared with wrk: both clients in turn, in one run,
# against the same fixed-reply peer (fixed_reply_peer.c: single-threaded C epoll, answers every
# request head with a 200 whose body is one info line, so each reply makes a driver client
# register again at once: a closed loop, one request in flight per connection).
#
# Per case it prints the replies per second (counted by the peer over the window), the
# client's CPU per reply (user+system of the whole process from /proc/PID/stat over the
# window), both as ratios to wrk's, the user-time part of that CPU (the client's own code and
# libraries), and the context switches per reply (voluntary and involuntary, summed over its
# threads from /proc/PID/task/*/status).
#
#   bench/load/closed_loop_wrk.sh
#   LOOP_TLS=1 bench/load/closed_loop_wrk.sh    # both clients over TLS to the same peer
#
# With LOOP_TLS=1 the peer speaks TLS (a certificate the simulated server makes for
# 127.0.0.1), the driver runs with --tls --tls-ca and wrk against https://; each client
# then pays for its own handshakes and records, the peer's cost is the same for both.
#
# Environment: LOOP_CLIENTS (default "100 1000 5000"), LOOP_ADDRESS (the peer's loopback
# address, 127.0.0.1 by default, or ::1 to measure over IPv6), LOOP_WARMUP (default 3, seconds before
# the window: ramp-up), LOOP_MEASURE (default 6), WRK_THREADS (default 2), LW_LOADWRIGHT (the
# driver program, default the build's), LW_BUILD_DIR, LW_SKIP_BUILD (see lib.sh).
source "$(dirname "$0")/lib.sh"

clients_list=${LOOP_CLIENTS:-"100 1000 5000"}
warmup=${LOOP_WARMUP:-3}
measure=${LOOP_MEASURE:-6}
wrk_threads=${WRK_THREADS:-2}
# The client runs past the window, so that sampling late on a busy machine still finds it.
run_seconds=$((warmup + measure + 5))
address=${LOOP_ADDRESS:-127.0.0.1}
url_host=$address
[[ $address == *:* ]] && url_host="[$address]"

lw_build
driver=${LW_LOADWRIGHT:-$LW_BIN/loadwright}
lw_apt_install wrk
lb_machine_note

cc -O2 -o "$LB_TMP/fixed_reply_peer" "$(dirname "$0")/fixed_reply_peer.c" -lssl -lcrypto
peer_args=()
scheme=http
driver_tls=()
if [ "${LOOP_TLS:-0}" = 1 ]; then
  lb_tls_certificate "$LB_TMP/tls"
  peer_args=(tls "$LB_TLS_CERT" "$LB_TLS_KEY")
  scheme=https
  driver_tls=(--tls --tls-ca "$LB_TLS_CERT")
fi
"$LB_TMP/fixed_reply_peer" "${peer_args[@]}" "$address" >"$LB_TMP/peer.out" 2>&1 &
peer_pid=$!
lw_track "$peer_pid"
port=$(lw_first_line_number "$LB_TMP/peer.out") || { cat "$LB_TMP/peer.out" >&2; exit 1; }

# Request heads the peer has answered so far.
peer_requests() {
  local before
  before=$(grep -c '^requests ' "$LB_TMP/peer.out" || true)
  kill -USR1 "$peer_pid"
  for _ in $(seq 100); do
    [ "$(grep -c '^requests ' "$LB_TMP/peer.out" || true)" -gt "$before" ] && break
    sleep 0.01
  done
  grep '^requests ' "$LB_TMP/peer.out" | tail -n1 | cut -d' ' -f2
}

# Client CPU seconds (user+system) and context switches (voluntary+involuntary, all threads).
client_usage() {
  python3 - "$1" <<'EOF'
import os, sys
pid = sys.argv[1]
with open(f"/proc/{pid}/stat") as f:
    fields = f.read().rsplit(")", 1)[1].split()
user = int(fields[11]) / os.sysconf("SC_CLK_TCK")
cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
switches = 0
for tid in os.listdir(f"/proc/{pid}/task"):
    try:
        for line in open(f"/proc/{pid}/task/{tid}/status"):
            if "ctxt_switches" in line:
                switches += int(line.split()[1])
    except OSError:
        pass
print(f"{cpu} {switches} {user}")
EOF
}

# Runs a client command in the background for the window; sets RATE (replies/s), US (CPU
# microseconds per reply), USR (of those, in the client's own code and libraries: user time,
# the part a client's design decides and the one least shaken by a noisy machine), CSW
# (context switches per reply).
measure_client() {
  "$@" >"$LB_TMP/client.out" 2>&1 &
  local pid=$!
  lw_track "$pid"
  sleep "$warmup"
  local r1 t1 u1 r2 t2 u2
  r1=$(peer_requests); t1=$(date +%s.%N); u1=$(client_usage "$pid")
  sleep "$measure"
  r2=$(peer_requests); t2=$(date +%s.%N); u2=$(client_usage "$pid")
  read -r RATE US CSW USR < <(python3 -c "
r = max($r2 - $r1, 1); dt = $t2 - $t1
c1, s1, p1 = '$u1'.split(); c2, s2, p2 = '$u2'.split()
print(f'{r / dt:.0f} {1e6 * (float(c2) - float(c1)) / r:.1f} {(int(s2) - int(s1)) / r:.2f} {1e6 * (float(p2) - float(p1)) / r:.1f}')")
  wait "$pid" || true
  lw_untrack "$pid"
}

rows=()
for c in $clients_list; do
  drv_cmd=("$driver" --headless --server "$address" --port "$port" -c "$c" -d "${run_seconds}s" --interval 5s
           "${driver_tls[@]}")
  lw_log "driver: ${drv_cmd[*]}"
  measure_client "${drv_cmd[@]}"
  d_rate=$RATE d_us=$US d_csw=$CSW d_usr=$USR
  wrk_cmd=(wrk -t "$wrk_threads" -c "$c" -d "${run_seconds}s" "$scheme://$url_host:$port/ClientRegister")
  lw_log "wrk: ${wrk_cmd[*]}"
  measure_client "${wrk_cmd[@]}"
  w_rate=$RATE w_us=$US w_csw=$CSW w_usr=$USR
  rows+=("$(python3 -c "
print(f'{$c:>6}  {$d_rate:>9}  {$d_us:>9}  {$d_usr:>9}  {$d_csw:>8}  {$w_rate:>9}  {$w_us:>9}  {$w_usr:>9}  ' +
      f'{$w_csw:>8}  {$d_rate / $w_rate:>10.2f}  {$d_us / $w_us:>10.2f}')")")
done

echo "== closed loop against fixed_reply_peer ($scheme), window ${measure} s after ${warmup} s; wrk $wrk_threads threads"
echo "   driver (last case): ${drv_cmd[*]}"
echo "   wrk (last case):    ${wrk_cmd[*]}"
printf '%6s  %9s  %9s  %9s  %8s  %9s  %9s  %9s  %8s  %10s  %10s\n' conns "drv rep/s" "drv us/r" "drv usr/r" \
  "drv cs/r" "wrk req/s" "wrk us/r" "wrk usr/r" "wrk cs/r" "rate ratio" "cost ratio"
printf '%s\n' "${rows[@]}"
lb_machine_note
