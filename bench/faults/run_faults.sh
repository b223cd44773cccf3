#!/usr/bin/env bash
# Fault runs: loadwright --headless with 5000 clients for 60 s against the simulated server
# in each of its misbehaviour modes, on four loopback addresses. For each mode it reports the
# load driver's peak resident memory (VmHWM), the server's, and the counts of both sides,
# and fails the mode when the run crashed or hung, the stop left a client or a running
# component, or the counts disagree by more than what can be in flight when the run stops
# (one request or reply per client).
#
#   bench/faults/run_faults.sh                       # builds into build/ first, every mode
#   LW_BUILD_DIR=build-rel LW_SKIP_BUILD=1 FAULT_MODES="reset_after_2 stall" bench/faults/run_faults.sh
#
# Environment: LW_BUILD_DIR (default build), LW_SKIP_BUILD=1 (use what is built),
# FAULT_CLIENTS (5000), FAULT_SECONDS (60), FAULT_MODES (all of: reset_after_2 stall garbage
# endless_header short_body drip close_after_response), FAULT_OUT (folder to keep the
# reports in; default a temporary one).
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"
clients=${FAULT_CLIENTS:-5000}
seconds=${FAULT_SECONDS:-60}
modes=${FAULT_MODES:-reset_after_2 stall garbage endless_header short_body drip close_after_response}
addresses=127.0.0.1,127.0.0.2,127.0.0.3,127.0.0.4
work=$(mktemp -d "${TMPDIR:-/tmp}/lw-faults.XXXXXX")
out=${FAULT_OUT:-$work}
mkdir -p "$out"
cleanup() {
  lw_stop_tracked
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The simulated server's options and loadwright's for a mode.
mode_options() {
  case $1 in
    reset_after_2) sim_args=(--fault reset --fault-after 2 --delivery ok-then-push --info-every 1); lw_args=(--answer) ;;
    stall) sim_args=(--fault stall); lw_args=() ;;
    garbage) sim_args=(--fault garbage); lw_args=() ;;
    endless_header) sim_args=(--fault endless-header); lw_args=() ;;
    short_body) sim_args=(--fault short-body); lw_args=() ;;
    drip) sim_args=(--fault drip --drip-ms 1 --hold 2); lw_args=() ;;
    close_after_response) sim_args=(--fault close --delivery ok-then-push --info-every 2); lw_args=(--answer) ;;
    *) echo "run_faults: unknown mode $1" >&2; exit 2 ;;
  esac
}

peak_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status" 2>/dev/null || true; }

lw_build loadwright vanehub-sim

failed=0
for mode in $modes; do
  mode_options "$mode"
  # The server ends by itself well after the run, should this script be killed.
  lw_start_sim "$out/$mode.sim.out" --address "$addresses" --report-every 0 --duration $((seconds + 300)) \
    "${sim_args[@]}"
  sim_pid=$SIM_PID
  port=$SIM_PORT

  echo "=== $mode: $clients clients for ${seconds}s (server: ${sim_args[*]}; loadwright: ${lw_args[*]-})"
  "$LW_BIN/loadwright" --headless --server "$addresses" --port "$port" -c "$clients" -d "${seconds}s" \
    --interval 5s --json "$out/$mode.json" "${lw_args[@]}" >"$out/$mode.lw.out" 2>"$out/$mode.lw.err" &
  lw_pid=$!
  lw_track "$lw_pid"
  lw_peak=0 sim_peak=0 hung=0
  deadline=$((SECONDS + seconds + 120))
  while kill -0 "$lw_pid" 2>/dev/null; do
    p=$(peak_kib "$lw_pid"); [ -n "$p" ] && lw_peak=$p
    p=$(peak_kib "$sim_pid"); [ -n "$p" ] && sim_peak=$p
    if [ $SECONDS -gt $deadline ]; then
      hung=1
      kill -KILL "$lw_pid" 2>/dev/null || true
    fi
    sleep 0.5
  done
  lw_code=0
  wait "$lw_pid" || lw_code=$?
  p=$(peak_kib "$sim_pid"); [ -n "$p" ] && sim_peak=$p
  lw_untrack "$lw_pid"
  lw_stop_sim "$out/$mode.sim.out"
  sim_code=$SIM_EXIT
  echo "$SIM_SUMMARY" >"$out/$mode.sim.json"

  python3 - "$mode" "$clients" "$seconds" "$out" "$lw_code" "$sim_code" "$hung" "$lw_peak" "$sim_peak" <<'PY' || failed=1
import json, sys
mode, clients, seconds, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
lw_code, sim_code, hung, lw_peak, sim_peak = (int(x) for x in sys.argv[5:10])
problems = []
if hung: problems.append("loadwright did not end within 120 s after its run time (killed)")
if lw_code != 0: problems.append("loadwright exited with %d" % lw_code)
if sim_code != 0: problems.append("vanehub-sim exited with %d" % sim_code)
text = open("%s/%s.lw.out" % (out, mode)).read()
if "Stopped: 0 clients left, engine stopped." not in text:
    problems.append("the stop did not report 0 clients left and the engine stopped")
try:
    r = json.load(open("%s/%s.json" % (out, mode)))
    s = json.loads(open("%s/%s.sim.json" % (out, mode)).read())
except Exception as e:
    print("  reports missing: %s" % e)
    sys.exit(1)
c, e, f = r["counters"], r["errors"], s["faults"]
req, reg = s["requests"], s["registrations"]
print("  peak resident: loadwright %.1f MiB, vanehub-sim %.1f MiB" % (lw_peak / 1024, sim_peak / 1024))
print("  loadwright: connects %d, sent %d, ok %d, infos %d, clients at the end %d, ramp %d ms" %
      (c["connects_made"], c["sent_count"], c["ok_count"], c["info_count"], c["clients"], c["ramp_ms"]))
print("  lost: %s" % ", ".join("%s %s" % (k, e[k]) for k in
      ("total", "connect_refused", "connect_timeout", "reset", "closed_by_server", "bad_header", "other", "other_by_code")))
print("  server: accepted %d, requests %d, answered ok %d, infos %d, pushed %d, faults %s" %
      (s["connections"]["accepted"], req["total"], reg["answered_ok"], reg["answered_infos"], reg["pushed"],
       {k: v for k, v in f.items() if v}))
if c["connects_made"] == 0: problems.append("no client connected")
# What may be in flight when the run stops: one request or reply, one connect, per client.
def near(name, ours, theirs):
    print("  %-40s loadwright %9d  server %9d  (%+d)" % (name, ours, theirs, ours - theirs))
    if abs(ours - theirs) > clients:
        problems.append("%s: %d against the server's %d" % (name, ours, theirs))
near("connects / accepted", c["connects_made"], s["connections"]["accepted"])
near("requests sent / read", c["sent_count"], req["total"])
near("OK replies / OK sent", c["ok_count"], reg["answered_ok"] + req["answer"])
near("info replies / infos sent", c["info_count"], reg["answered_infos"] + reg["pushed"])
near("reset / resets", e["reset"], f["reset"])
near("closed by server / short bodies and closes", e["closed_by_server"], f["short-body"] + f["close"])
near("bad header / endless headers and garbage", e["bad_header"], f["endless-header"] + f["garbage"])
if e["connect_refused"] or e["connect_timeout"] or e["other"] or e.get("no_socket") or sum(e.get("http_status", {}).values()):
    problems.append("clients lost to causes no fault explains: refused %d, timeout %d, no socket %d, http status %s, other %d %s" %
                    (e["connect_refused"], e["connect_timeout"], e.get("no_socket", 0), e.get("http_status", {}),
                     e["other"], e["other_by_code"]))
# A mode that loses clients must have replaced them tick after tick: more clients lost than
# the target is only possible so.
if e["total"] > 0:
    rounds = (e["total"] + c["clients"]) / clients
    print("  rounds of clients: %.1f (ramp-up ticks in %d s: %d)" % (rounds, seconds, seconds // 5))
    if e["total"] >= clients and rounds < 2:
        problems.append("lost clients were not replaced")
for p in problems: print("  FAIL: " + p)
print("  " + ("FAILED" if problems else "passed"))
sys.exit(1 if problems else 0)
PY
done
exit $failed
