# Shared by the load benchmarks in this folder (sourced, not run), on top of the scripts'
# library (scripts/lib.sh: the build directory, building, packages, free ports, the
# simulated server, stopping what was started): a work folder, resident memory, the
# kernel's connection counters, reading JSON.
#
# Environment: LW_BUILD_DIR and LW_SKIP_BUILD, as scripts/lib.sh says.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
LB_TMP=$(mktemp -d "${TMPDIR:-/tmp}/lw-load.XXXXXX")

# What else the machine is doing matters on two cores: printed with the figures.
lb_machine_note() {
  echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at $(date +%T)"
}

# Stops what this benchmark started, by process id only, politely first.
lb_cleanup() {
  lw_stop_tracked TERM
  rm -rf "$LB_TMP"
}
trap lb_cleanup EXIT
trap 'exit 130' INT TERM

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

# A certificate for 127.0.0.1 and localhost and its key, as the simulated server makes one,
# written into DIR; sets LB_TLS_CERT and LB_TLS_KEY.
lb_tls_certificate() {
  "$LW_BIN/vanehub-sim" --tls --tls-dir "$1" --port 0 --report-every 0 --duration 100ms >/dev/null
  LB_TLS_CERT="$1/sim-cert.pem"
  LB_TLS_KEY="$1/sim-key.pem"
}
