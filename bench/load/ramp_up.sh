#!/usr/bin/env bash
# Ramp-up of the driver beside the plainest C client that does the same (plain_ramp_client.c:
# non-blocking connects, one epoll set, one registration request per connection), in turn in
# one run, against one single-threaded C epoll peer (fixed_reply_peer.c) that answers every
# request head at once:
#
# - quiet: the peer answers "OK", so after its first reply a client waits idle. Cases of
#   5000 clients on 127.0.0.1 and 19000 over 127.0.0.1-127.0.0.4 (one client host reaches one
#   address and port only from its ephemeral ports). Per round: the time from Start until
#   every client had its first reply, for the driver from its JSON report
#   (`last_first_reply_ms`), for the C client from its own clock (first socket() to the last
#   complete response head); and the ratio driver / C client of that round.
# - closed loop: the peer answers every request with an info line, so each answered client
#   registers again at once and loops at full speed while the later ones are still
#   connecting. The driver's time until all 5000 had their first reply, beside its quiet
#   figure against an "OK" peer, in turn; and the ratio loaded / quiet.
#
# The order inside a round alternates, so a slow moment of the machine does not always hit
# the same side. A driver that has not answered every client within the run prints how far it
# got.
#
#   bench/load/ramp_up.sh
#   RAMP_CASES="5000:1" RAMP_ROUNDS=5 bench/load/ramp_up.sh
#   RAMP_BASELINE=/path/to/older/loadwright bench/load/ramp_up.sh   # a third side: before/after
#   RAMP_TLS=1 RAMP_CASES="5000:1" RAMP_LOOP=0 bench/load/ramp_up.sh   # every connection over TLS
#
# With RAMP_TLS=1 the peer speaks TLS, the driver runs with --tls --tls-ca and the C client
# does a full OpenSSL handshake per connection before its request; the rounds then also give
# the handshakes per second of each side (clients / time until the last first reply).
#
# Environment: RAMP_CASES (clients:addresses pairs, default "5000:1 19000:4"), RAMP_LOOP
# (clients of the closed-loop case, default 5000; 0 skips it), RAMP_ROUNDS (default 3),
# RAMP_SECONDS (length of each driver run, default 6), LW_LOADWRIGHT (the driver, default the
# build's), RAMP_BASELINE (another driver measured beside it, optional), LW_BUILD_DIR,
# LW_SKIP_BUILD (see lib.sh).
source "$(dirname "$0")/lib.sh"

cases=${RAMP_CASES:-"5000:1 19000:4"}
loop_clients=${RAMP_LOOP:-5000}
rounds=${RAMP_ROUNDS:-3}
seconds=${RAMP_SECONDS:-6}

lw_build
driver=${LW_LOADWRIGHT:-$LW_BIN/loadwright}
baseline=${RAMP_BASELINE:-}
# 19000 clients need as many descriptors, and the peer as many again.
ulimit -n "$(ulimit -Hn)"
lb_machine_note
echo "open files allowed: $(ulimit -n)"

here=$(dirname "$0")
cc -O2 -o "$LB_TMP/fixed_reply_peer" "$here/fixed_reply_peer.c" -lssl -lcrypto
cc -O2 -o "$LB_TMP/plain_ramp_client" "$here/plain_ramp_client.c" -lssl -lcrypto
tls=${RAMP_TLS:-0}
peer_tls=()
driver_tls=()
plain_tls=()
if [ "$tls" = 1 ]; then
  lb_tls_certificate "$LB_TMP/tls"
  peer_tls=(tls "$LB_TLS_CERT" "$LB_TLS_KEY")
  driver_tls=(--tls --tls-ca "$LB_TLS_CERT")
  plain_tls=(tls)
fi

PEER_PID=""
# Starts the peer: peer_start MODE ADDRESS... (MODE "ok" or "info"); sets PEER_PORT.
peer_start() {
  local mode=$1
  shift
  local args=("$@")
  args=("${peer_tls[@]}" "${args[@]}")
  [ "$mode" = ok ] && args=(ok "${args[@]}")
  "$LB_TMP/fixed_reply_peer" "${args[@]}" >"$LB_TMP/peer.out" 2>&1 &
  PEER_PID=$!
  lw_track "$PEER_PID"
  PEER_PORT=$(lw_first_line_number "$LB_TMP/peer.out") || { cat "$LB_TMP/peer.out" >&2; exit 1; }
}
peer_stop() {
  kill -TERM "$PEER_PID" 2>/dev/null || true
  wait "$PEER_PID" 2>/dev/null || true
  lw_untrack "$PEER_PID"
}

# Runs a driver once: run_driver PROGRAM CLIENTS ADDRESSES; prints the milliseconds until
# every client had its first reply, or "NOT:<first replies>:<connects made>".
run_driver() {
  local program=$1 clients=$2 addresses=$3
  local json="$LB_TMP/driver.json"
  rm -f "$json"
  local cmd=("$program" --headless --server "$addresses" --port "$PEER_PORT" -c "$clients" -d "${seconds}s"
             --interval 500ms --json "$json" "${driver_tls[@]}")
  echo "${cmd[*]}" >"$LB_TMP/driver.cmd"
  "${cmd[@]}" >"$LB_TMP/driver.out" 2>&1 &
  local pid=$! rc=0
  lw_track "$pid"
  wait "$pid" || rc=$?
  lw_untrack "$pid"
  if [ ! -s "$json" ]; then
    echo "loadwright failed (exit $rc):" >&2
    tail -n 20 "$LB_TMP/driver.out" >&2
    exit 1
  fi
  python3 - "$json" "$clients" <<'EOF'
import json, sys
c = json.load(open(sys.argv[1]))["counters"]
n = int(sys.argv[2])
if c["first_replies"] >= n:
    print(c["last_first_reply_ms"])
else:
    print(f"NOT:{c['first_replies']}:{c['connects_made']}")
EOF
}

# Runs the C client once: run_plain CLIENTS ADDRESSES; prints its milliseconds or NOT:...
run_plain() {
  local clients=$1 addresses=$2 line
  echo "plain_ramp_client ${plain_tls[*]} $PEER_PORT $clients $addresses" >"$LB_TMP/plain.cmd"
  line=$("$LB_TMP/plain_ramp_client" "${plain_tls[@]}" "$PEER_PORT" "$clients" "$addresses" || true)
  set -- $line
  if [ "${6:-}" = "-1.0" ] || [ -z "${6:-}" ]; then echo "NOT:${4:-0}:${2:-0}"; else echo "${6%.*}"; fi
}

# ratio A B: A / B to two places, or "-" when either is no figure.
ratio() {
  python3 -c 'import sys
a, b = sys.argv[1:3]
print(f"{float(a) / float(b):.2f}" if a.replace(".", "").isdigit() and b.replace(".", "").isdigit() and float(b) > 0 else "-")' "$1" "$2"
}

# per_second N MS: N per second over MS milliseconds, or "-".
per_second() {
  python3 -c 'import sys
n, ms = sys.argv[1:3]
print(f"{1000 * float(n) / float(ms):.0f}" if ms.replace(".", "").isdigit() and float(ms) > 0 else "-")' "$1" "$2"
}

addresses_of() {
  local n=$1 i out=""
  for i in $(seq 1 "$n"); do out+="${out:+,}127.0.0.$i"; done
  echo "$out"
}

for case in $cases; do
  clients=${case%%:*}
  addresses=$(addresses_of "${case##*:}")
  peer_start ok ${addresses//,/ }
  echo "== quiet ramp-up: $clients clients over $addresses (peer answers OK; port $PEER_PORT)"
  for round in $(seq 1 "$rounds"); do
    sides=(driver plain)
    [ -n "$baseline" ] && sides+=(baseline)
    # Rotate the order each round.
    for _ in $(seq 2 "$round"); do sides=("${sides[@]:1}" "${sides[0]}"); done
    declare -A got=()
    for side in "${sides[@]}"; do
      case $side in
        driver) got[driver]=$(run_driver "$driver" "$clients" "$addresses") ;;
        baseline) got[baseline]=$(run_driver "$baseline" "$clients" "$addresses") ;;
        plain) got[plain]=$(run_plain "$clients" "$addresses") ;;
      esac
    done
    line="   round $round (${sides[*]}): driver ${got[driver]} ms, C client ${got[plain]} ms, ratio $(ratio "${got[driver]}" "${got[plain]}")"
    [ "$tls" = 1 ] && line+="; handshakes/s driver $(per_second "$clients" "${got[driver]}"), C client $(per_second "$clients" "${got[plain]}")"
    [ -n "$baseline" ] && line+="; baseline ${got[baseline]} ms, ratio $(ratio "${got[baseline]}" "${got[plain]}")"
    echo "$line"
    unset got
  done
  echo "   commands: $(cat "$LB_TMP/driver.cmd"); $(cat "$LB_TMP/plain.cmd")"
  peer_stop
done

if [ "$loop_clients" != 0 ]; then
  echo "== closed loop: $loop_clients clients on 127.0.0.1, peer answering every request with an info, beside the quiet figure"
  for round in $(seq 1 "$rounds"); do
    sides=(loaded quiet)
    [ $((round % 2)) = 0 ] && sides=(quiet loaded)
    declare -A got=()
    for side in "${sides[@]}"; do
      if [ "$side" = loaded ]; then peer_start info 127.0.0.1; else peer_start ok 127.0.0.1; fi
      got[$side]=$(run_driver "$driver" "$loop_clients" 127.0.0.1)
      [ "$side" = loaded ] && got[baseline]=$([ -n "$baseline" ] && run_driver "$baseline" "$loop_clients" 127.0.0.1 || echo -)
      peer_stop
    done
    line="   round $round (${sides[*]}): under load ${got[loaded]} ms, quiet ${got[quiet]} ms, ratio $(ratio "${got[loaded]}" "${got[quiet]}")"
    [ -n "$baseline" ] && line+="; baseline under load ${got[baseline]} ms"
    echo "$line"
    unset got
  done
  echo "   command: $(cat "$LB_TMP/driver.cmd")"
fi
