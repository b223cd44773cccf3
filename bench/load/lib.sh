# Shared by the load benchmarks in this folder (sourced, not run): where the programs are,
# building them, free loopback ports, the simulated server, resident memory, and the trap that
# stops every process a benchmark started.
#
# Environment:
#   LW_BUILD_DIR   build directory, relative to the repository or absolute (default build)
#   LW_SKIP_BUILD  1: use the programs already built there
set -euo pipefail

LB_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
LB_BUILD_DIR=${LW_BUILD_DIR:-build}
case "$LB_BUILD_DIR" in /*) ;; *) LB_BUILD_DIR="$LB_ROOT/$LB_BUILD_DIR" ;; esac
LB_BIN="$LB_BUILD_DIR/bin"
LB_TMP=$(mktemp -d "${TMPDIR:-/tmp}/lw-load.XXXXXX")
LB_PIDS=()

lb_log() { printf '[%s] %s\n' "$(date +%T)" "$*" >&2; }

# What else the machine is doing matters on two cores: printed with the figures.
lb_machine_note() {
  echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at $(date +%T)"
}

# Stops what this benchmark started, by process id only, politely first.
lb_cleanup() {
  local pid
  for pid in "${LB_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${LB_PIDS[@]}"; do
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
  rm -rf "$LB_TMP"
}
trap lb_cleanup EXIT
trap 'exit 130' INT TERM

lb_track() { LB_PIDS+=("$1"); }

# Forgets a process that has ended.
lb_untrack() {
  local keep=() pid
  for pid in "${LB_PIDS[@]}"; do [ "$pid" = "$1" ] || keep+=("$pid"); done
  LB_PIDS=("${keep[@]+"${keep[@]}"}")
}

lb_build() {
  if [ "${LW_SKIP_BUILD:-0}" != 1 ]; then
    lb_log "building into $LB_BUILD_DIR"
    "$LB_ROOT/scripts/build.sh" "$LB_BUILD_DIR" >&2
  fi
  local prog
  for prog in loadwright vanehub-sim; do
    [ -x "$LB_BIN/$prog" ] || { echo "missing $LB_BIN/$prog" >&2; exit 1; }
  done
}

# Installs the Debian packages named that are not installed yet. A package whose install
# would start a system service must not: while installing, service starts are refused
# unless the machine already has a policy of its own.
lb_apt_install() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  local policy=/usr/sbin/policy-rc.d made_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod 755 "$policy"
    made_policy=1
  fi
  lb_log "installing ${missing[*]}"
  local rc=0
  { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
      "${missing[@]}"; } >&2 || rc=$?
  [ "$made_policy" = 1 ] && $sudo rm -f "$policy"
  return "$rc"
}

# n distinct TCP ports (default 1) nobody listens on at the moment, on 127.0.0.1.
lb_free_ports() {
  python3 - "${1:-1}" <<'EOF'
import socket, sys
socks = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in socks))
EOF
}

# Waits until the file has a first line that is a number and prints it.
lb_first_line_number() {
  local file=$1 line=""
  for _ in $(seq 200); do
    line=$(head -n1 "$file" 2>/dev/null || true)
    if [[ "$line" =~ ^[0-9]+$ ]]; then
      echo "$line"
      return 0
    fi
    sleep 0.05
  done
  return 1
}

# Starts the simulated server on the addresses given (comma list) with extra options; sets
# LB_SIM_PID and LB_SIM_PORT; its output goes to $LB_TMP/sim.out. It ends by itself after
# max_seconds.
lb_start_sim() {
  local addresses=$1 max_seconds=$2
  shift 2
  "$LB_BIN/vanehub-sim" --address "$addresses" --port 0 --report-every 0 --duration "$max_seconds" "$@" \
    >"$LB_TMP/sim.out" 2>&1 &
  LB_SIM_PID=$!
  lb_track "$LB_SIM_PID"
  if ! LB_SIM_PORT=$(lb_first_line_number "$LB_TMP/sim.out"); then
    echo "the simulated server did not start:" >&2
    cat "$LB_TMP/sim.out" >&2
    exit 1
  fi
}

# Stops the simulated server; LB_SIM_SUMMARY is its JSON summary (its last line). Not to be
# called in a subshell, which would keep the stopped process on the list.
lb_stop_sim() {
  kill -INT "$LB_SIM_PID" 2>/dev/null || true
  wait "$LB_SIM_PID" 2>/dev/null || true
  lb_untrack "$LB_SIM_PID"
  LB_SIM_SUMMARY=$(grep '^{' "$LB_TMP/sim.out" | tail -n1 || true)
}

# Resident memory of a process in KiB.
lb_rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

# Open descriptors of a process.
lb_open_files() { ls "/proc/$1/fd" | wc -l; }

# The kernel's counts of connects refused by a full accept queue and of SYNs sent again, for
# the whole machine (other work on it counts too): "ListenOverflows ListenDrops TCPSynRetrans".
lb_tcp_counters() {
  python3 - <<'EOF'
lines = open("/proc/net/netstat").read().splitlines()
values = {}
for head, row in zip(lines[::2], lines[1::2]):
    if head.startswith("TcpExt:"):
        values = dict(zip(head.split()[1:], row.split()[1:]))
print(" ".join(values.get(k, "0") for k in ("ListenOverflows", "ListenDrops", "TCPSynRetrans")))
EOF
}

# Reads a value from a JSON file: lb_json FILE 'python expression over j'.
lb_json() {
  python3 -c 'import json, sys; j = json.load(open(sys.argv[1])); print(eval(sys.argv[2]))' "$1" "$2"
}
