#!/usr/bin/env bash
# Fan-out fidelity: what the driver adds to the spread of one burst of infos. A plain C
# server (fanout_server.c) holds N registrations over 127.0.0.1 and 127.0.0.2 and, once all N
# wait, writes each client one info response as fast as one thread can. Against a fresh server
# each time, in turn:
#
# - the plain C epoll client (fanout_client.c): first -> last arrival from its own stamps;
# - the driver: first -> last arrival of the info as its clients recorded it (the JSON
#   report's delivery_spread_ms maximum: every arrival after the first, timed from it);
# - optionally a second driver (FANOUT_BASELINE), the same way.
#
# Beside each spread, the server's own write loop (write_ms): a client that competes for the
# cores while the server writes slows the loop itself. Per round the order rotates, so a slow
# moment of the machine does not always hit the same side; at the end, per side and size, the
# range and median of the spreads, of the write loops and of the ratio to the plain client's
# spread in the same round.
#
#   bench/load/fanout.sh
#   FANOUT_SIZES="15000" FANOUT_ROUNDS=8 FANOUT_BASELINE=/path/to/older/loadwright bench/load/fanout.sh
#
# Environment: FANOUT_SIZES (default "5000 15000"), FANOUT_ROUNDS (default 5), FANOUT_SETTLE_MS
# (quiet time between the Nth registration and the push, default 700), FANOUT_SECONDS (length
# of each driver run, default 8: a ramp-up on a busy machine may take seconds), LW_LOADWRIGHT (the driver, default the build's),
# FANOUT_BASELINE (another driver, optional), FANOUT_PLAIN_ANSWERS=1 (a fourth side: the plain
# client sending its next registration as each response is in, as the driver does),
# LW_BUILD_DIR, LW_SKIP_BUILD (see lib.sh).
source "$(dirname "$0")/lib.sh"

sizes=${FANOUT_SIZES:-"5000 15000"}
rounds=${FANOUT_ROUNDS:-5}
settle=${FANOUT_SETTLE_MS:-700}
seconds=${FANOUT_SECONDS:-8}
addresses="127.0.0.1,127.0.0.2"

lw_build
driver=${LW_LOADWRIGHT:-$LW_BIN/loadwright}
baseline=${FANOUT_BASELINE:-}
# 15000 clients need as many descriptors, and the server as many again.
ulimit -n "$(ulimit -Hn)"
lb_machine_note

here=$(dirname "$0")
cc -O2 -o "$LB_TMP/fanout_server" "$here/fanout_server.c"
cc -O2 -o "$LB_TMP/fanout_client" "$here/fanout_client.c"

SERVER_PID=""
# Starts a fresh server for n clients; sets SERVER_PORT.
server_start() {
  "$LB_TMP/fanout_server" "$1" "$settle" ${addresses//,/ } >"$LB_TMP/server.out" 2>&1 &
  SERVER_PID=$!
  lw_track "$SERVER_PID"
  SERVER_PORT=$(lw_first_line_number "$LB_TMP/server.out") || { cat "$LB_TMP/server.out" >&2; exit 1; }
}
# Stops it; prints its write loop's milliseconds, or "-(held_H/N)" when it never pushed.
server_stop() {
  kill -TERM "$SERVER_PID" 2>/dev/null || true
  wait "$SERVER_PID" 2>/dev/null || true
  lw_untrack "$SERVER_PID"
  awk '/^pushed / {print $6; found = 1} /^never pushed/ {held = $4 "/" $6}
       END {if (!found) print "-" (held ? "(held_" held ")" : "")}' "$LB_TMP/server.out"
}

# run_plain N [ANSWER]: the C client's first -> last in ms, or "-".
run_plain() {
  local line
  line=$("$LB_TMP/fanout_client" "$SERVER_PORT" "$1" "$addresses" $((seconds + 5)) "${2:-0}" || true)
  echo "fanout_client $SERVER_PORT $1 $addresses $((seconds + 5)) ${2:-0}" >"$LB_TMP/plain.cmd"
  set -- $line
  if [ "${6:-}" = "-1.00" ] || [ -z "${6:-}" ]; then echo "-"; else echo "$6"; fi
}

# run_driver PROGRAM N: the driver's first -> last in ms, or "-" when not every client had it.
run_driver() {
  local program=$1 n=$2 json="$LB_TMP/driver.json"
  rm -f "$json"
  local cmd=("$program" --headless --server "$addresses" --port "$SERVER_PORT" -c "$n" -d "${seconds}s"
             --interval 500ms --quiet --json "$json")
  echo "${cmd[*]}" >"$LB_TMP/driver.cmd"
  "${cmd[@]}" >"$LB_TMP/driver.out" 2>&1 &
  local pid=$!
  lw_track "$pid"
  wait "$pid" || true
  lw_untrack "$pid"
  if [ ! -s "$json" ]; then
    echo "loadwright wrote no report:" >&2
    tail -n 20 "$LB_TMP/driver.out" >&2
    echo "-"
    return
  fi
  python3 - "$json" "$n" <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))
n = int(sys.argv[2])
infos = r["infos"]
spread = infos[0]["delivery_spread_ms"] if infos else {}
if spread.get("count", 0) >= n and spread.get("max") is not None:
    print(spread["max"])
else:
    print("-")
    print(f"loadwright: {spread.get('count', 0)} of {n} arrivals", file=sys.stderr)
EOF
}

sides_all=(plain driver)
[ -n "$baseline" ] && sides_all+=(baseline)
[ "${FANOUT_PLAIN_ANSWERS:-0}" = 1 ] && sides_all+=(answering)
results="$LB_TMP/results"
: >"$results"
for n in $sizes; do
  echo "== $n clients over $addresses, push ${settle} ms after the last registration"
  for round in $(seq 1 "$rounds"); do
    sides=("${sides_all[@]}")
    for _ in $(seq 2 "$round"); do sides=("${sides[@]:1}" "${sides[0]}"); done
    declare -A spread=() written=()
    for side in "${sides[@]}"; do
      server_start "$n"
      case $side in
        plain) spread[$side]=$(run_plain "$n") ;;
        answering) spread[$side]=$(run_plain "$n" 1) ;;
        driver) spread[$side]=$(run_driver "$driver" "$n") ;;
        baseline) spread[$side]=$(run_driver "$baseline" "$n") ;;
      esac
      written[$side]=$(server_stop)
    done
    line="   round $round (${sides[*]}):"
    for side in "${sides_all[@]}"; do
      line+=" $side ${spread[$side]} ms (server ${written[$side]} ms)"
      echo "$n $side ${spread[$side]} ${written[$side]} ${spread[plain]}" >>"$results"
    done
    echo "$line"
    unset spread written
  done
done
echo "   commands: $(cat "$LB_TMP/driver.cmd"); $(cat "$LB_TMP/plain.cmd"); fanout_server N $settle ${addresses//,/ }"

python3 - "$results" <<'EOF'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
def fig(v):
    try:
        return float(v)
    except ValueError:
        return None
def summary(values, places=1):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    return f"{min(values):.{places}f}-{max(values):.{places}f} (median {statistics.median(values):.{places}f})"
print("== summary: first -> last arrival ms; server write loop ms; spread / plain client's spread in the same round")
for n in dict.fromkeys(r[0] for r in rows):
    for side in dict.fromkeys(r[1] for r in rows):
        mine = [r for r in rows if r[0] == n and r[1] == side]
        ratios = [fig(r[2]) / fig(r[4]) if fig(r[2]) and fig(r[4]) else None for r in mine]
        print(f"   {n:>6} {side:<9} spread {summary([fig(r[2]) for r in mine])}  server {summary([fig(r[3]) for r in mine])}"
              + ("" if side == "plain" else f"  ratio {summary(ratios, 2)}"))
EOF
lb_machine_note
