#!/usr/bin/env bash
# Publish -> arrival with many held clients: the simulated server holds PTA_CLIENTS clients
# (default 10000, over 127.0.0.1-127.0.0.2) and PTA_INFOS infos (default 5) are published
# 2 s apart, first by loadwright itself through the server's publish endpoint (one clock:
# from the moment each publish request went out), then by the server's own schedule with
# loadwright timing the server's stamps (two clocks, the same machine). For each road it
# prints, per info, the clients reached against those established at its first arrival and
# the publish -> arrival p50, p99 and max, and the run's whole distribution.
#
#   bench/load/publish_to_arrival.sh
#
# Environment: PTA_CLIENTS, PTA_INFOS, LW_BUILD_DIR, LW_SKIP_BUILD (see lib.sh).
source "$(dirname "$0")/lib.sh"

clients=${PTA_CLIENTS:-10000}
infos=${PTA_INFOS:-5}
seconds=$((infos * 2 + 12))

lw_build loadwright vanehub-sim
lb_machine_note

report() {  # report NAME JSON
  python3 - "$1" "$2" <<'PY'
import json, sys
name, path = sys.argv[1], sys.argv[2]
r = json.load(open(path))
c = r["counters"]
print("%s: %d established, %d lost, established_ms %s" % (name, c["clients"], r["errors"]["total"], c["established_ms"]))
for i in r["infos"]:
    d = i.get("publish_to_arrival_ms", {})
    print("  info %-14s reached %5d of %5d  publish->arrival p50 %8s p99 %8s max %8s ms  (first->last %d ms)" %
          (i["id"], i["reached"], i["established_at_first"], d.get("p50"), d.get("p99"), d.get("max"), i["elapsed_ms"]))
d = r["latency"]["publish_to_arrival_ms"]
print("  all arrivals: count %d p50 %s p90 %s p99 %s max %s ms; early arrivals %d" %
      (d["count"], d["p50"], d["p90"], d["p99"], d["max"], c.get("early_arrivals", 0)))
if "publishes" in r: print("  publishes:", r["publishes"])
PY
}

# The tester publishes.
lw_start_sim "$LB_TMP/sim-publish.out" --address 127.0.0.1,127.0.0.2 --report-every 0 --duration $((seconds + 30))
"$LW_BIN/loadwright" --headless --server 127.0.0.1,127.0.0.2 --port "$SIM_PORT" -c "$clients" -d "${seconds}s" --quiet \
  --publish "http://127.0.0.1:$SIM_PORT/publish" --publish-count "$infos" --publish-every 2s --min-delivery 100% \
  --json "$LB_TMP/publish.json" >"$LB_TMP/publish.out" 2>&1 || echo "publisher run exit $?"
lw_stop_sim "$LB_TMP/sim-publish.out"
report "loadwright publishes" "$LB_TMP/publish.json"

# The server publishes on its schedule and stamps; loadwright reads the stamps.
lw_start_sim "$LB_TMP/sim-stamp.out" --address 127.0.0.1,127.0.0.2 --report-every 0 --duration $((seconds + 30)) \
  --info-every 2
"$LW_BIN/loadwright" --headless --server 127.0.0.1,127.0.0.2 --port "$SIM_PORT" -c "$clients" -d "$((infos * 2 + 1))s" \
  --quiet --stamp-item Published --json "$LB_TMP/stamp.json" >"$LB_TMP/stamp.out" 2>&1 || echo "stamp run exit $?"
lw_stop_sim "$LB_TMP/sim-stamp.out"
report "server stamps" "$LB_TMP/stamp.json"
