#!/usr/bin/env bash
# Soak: 100 Start/Stop cycles of 500 clients against the simulated server on loopback, with
# the load driver's open descriptors, threads and resident memory after every tenth cycle.
# Each cycle runs until every client has had a reply and a second has passed (the server
# publishes an info every half second, which the clients answer), then stops; a cycle that
# does not complete, or a stop that leaves a client or a running component, fails the run.
#
# Passes when, at every tenth cycle, the descriptors and threads are back at their level
# before the first Start, the memory the program has allocated and not freed is within
# SOAK_HEAP_SLACK_KIB (default 256) of its level after the first cycle (which leaves what
# lives for the whole process, the socket layer's tables), and resident memory within
# SOAK_RSS_SLACK_KIB (default 8192) of its level at cycle 10: the heap keeps the pages and
# per-thread arenas it once used, so resident memory settles above the level before the
# first Start, but it must not climb.
#
#   bench/soak/soak.sh                      # builds into build/ first
#   LW_BUILD_DIR=build-rel LW_SKIP_BUILD=1 bench/soak/soak.sh
#
# Environment: LW_BUILD_DIR (default build), LW_SKIP_BUILD=1 (use what is built),
# SOAK_CLIENTS (500), SOAK_CYCLES (100), SOAK_HEAP_SLACK_KIB (256), SOAK_RSS_SLACK_KIB (8192).
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"
clients=${SOAK_CLIENTS:-500}
cycles=${SOAK_CYCLES:-100}
heap_slack=${SOAK_HEAP_SLACK_KIB:-256}
rss_slack=${SOAK_RSS_SLACK_KIB:-8192}
work=$(mktemp -d "${TMPDIR:-/tmp}/lw-soak.XXXXXX")

cleanup() {
  lw_stop_tracked
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

lw_build soak_cycles vanehub-sim

# The server ends by itself at the latest an hour on, should this script be killed.
lw_start_sim "$work/sim.out" --report-every 0 --duration 3600 --delivery ok-then-push --info-every 0.5
port=$SIM_PORT

echo "soak: $cycles cycles of $clients clients against 127.0.0.1:$port"
start=$SECONDS
status=0
timeout --signal=INT --kill-after=30 $((cycles * 60 + 60)) \
  "$LW_BIN/soak_cycles" --server 127.0.0.1 --port "$port" --clients "$clients" --cycles "$cycles" --every 10 \
  | tee "$work/levels.out" || status=$?
echo "soak: $((SECONDS - start)) s"

lw_stop_sim "$work/sim.out"
echo "server: $SIM_SUMMARY" | cut -c1-400

python3 - "$work/levels.out" "$status" "$cycles" "$heap_slack" "$rss_slack" <<'PY'
import re, sys
path, status, cycles, heap_slack, rss_slack = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
levels = {}
for line in open(path):
    m = re.match(r"level cycle=(\d+) fds=(\d+) threads=(\d+) rss_kib=(\d+) trimmed_rss_kib=(\d+) heap_kib=(\d+)", line)
    if m:
        levels[int(m.group(1))] = tuple(int(x) for x in m.groups()[1:])
print("%6s %5s %8s %10s %16s %9s" % ("cycle", "fds", "threads", "rss_kib", "trimmed_rss_kib", "heap_kib"))
for c in sorted(levels):
    print("%6d %5d %8d %10d %16d %9d" % ((c,) + levels[c]))
problems = []
if status != 0:
    problems.append("soak_cycles exited with %d" % status)
tenths = [c for c in sorted(levels) if c % 10 == 0 and c > 0]
if len(tenths) != cycles // 10:
    problems.append("%d of %d tenth-cycle levels reported" % (len(tenths), cycles // 10))
if 0 in levels and 1 in levels and tenths:
    fds0, threads0 = levels[0][0], levels[0][1]
    heap1 = levels[1][4]
    rss10 = levels[tenths[0]][2]
    for c in tenths:
        fds, threads, rss, trimmed, heap = levels[c]
        if fds != fds0:
            problems.append("cycle %d: %d descriptors, %d before the first Start" % (c, fds, fds0))
        if threads != threads0:
            problems.append("cycle %d: %d threads, %d before the first Start" % (c, threads, threads0))
        if heap > heap1 + heap_slack:
            problems.append("cycle %d: %d KiB allocated, %d after the first cycle" % (c, heap, heap1))
        if rss > rss10 + rss_slack:
            problems.append("cycle %d: %d KiB resident, %d at cycle %d" % (c, rss, rss10, tenths[0]))
for p in problems:
    print("soak: FAIL: " + p)
print("soak: " + ("FAILED" if problems else "passed"))
sys.exit(1 if problems else 0)
PY
