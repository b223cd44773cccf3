# The shell library of scripts/ and bench/ (sourced, not run): the build directory, building,
# installing missing packages, free loopback ports, starting the simulated server and
# reading its port, and stopping what a script started, by process id only.
#
# Environment:
#   LW_BUILD_DIR   build directory, relative to the repository or absolute (default build)
#   LW_SKIP_BUILD  1: lw_build uses the programs already built there

LW_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
LW_BUILD=${LW_BUILD_DIR:-build}
case "$LW_BUILD" in /*) ;; *) LW_BUILD="$LW_ROOT/$LW_BUILD" ;; esac
LW_BIN="$LW_BUILD/bin"
LW_PIDS=()

lw_log() { printf '[%s] %s\n' "$(date +%T)" "$*" >&2; }

# Builds the whole tree into $LW_BUILD (unless LW_SKIP_BUILD=1), then checks that the
# programs named are there.
lw_build() {
  if [ "${LW_SKIP_BUILD:-0}" != 1 ]; then
    lw_log "building into $LW_BUILD"
    "$LW_ROOT/scripts/build.sh" "$LW_BUILD" >&2
  fi
  local prog
  for prog in "$@"; do
    [ -x "$LW_BIN/$prog" ] || { echo "missing $LW_BIN/$prog" >&2; exit 1; }
  done
}

# Installs the Debian packages named that are not installed yet. A package whose install
# would start a system service must not: while installing, service starts are refused
# unless the machine already has a policy of its own.
lw_apt_install() {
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
  lw_log "installing ${missing[*]}"
  local rc=0
  { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
      "${missing[@]}"; } >&2 || rc=$?
  [ "$made_policy" = 1 ] && $sudo rm -f "$policy"
  return "$rc"
}

# n distinct TCP ports (default 1) nobody listens on at the moment, on 127.0.0.1.
lw_free_ports() {
  python3 - "${1:-1}" <<'PY'
import socket, sys
socks = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in socks))
PY
}

# Waits (10 s at most) until the file has a first line that is a number and prints it: the
# port a server the scripts start prints first.
lw_first_line_number() {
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

# Remembers a process to stop at the end; lw_untrack forgets one that has ended.
lw_track() { LW_PIDS+=("$1"); }
lw_untrack() {
  local keep=() pid
  for pid in "${LW_PIDS[@]}"; do [ "$pid" = "$1" ] || keep+=("$pid"); done
  LW_PIDS=("${keep[@]+"${keep[@]}"}")
}

# Stops every tracked process, by process id only: SIGNAL first (default INT, on which our
# programs print their summaries), SIGKILL to what is left after 10 s.
#   lw_stop_tracked [SIGNAL]
lw_stop_tracked() {
  local pid signal=${1:-INT}
  for pid in "${LW_PIDS[@]+"${LW_PIDS[@]}"}"; do kill -"$signal" "$pid" 2>/dev/null || true; done
  for pid in "${LW_PIDS[@]+"${LW_PIDS[@]}"}"; do
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
  LW_PIDS=()
}

# Starts the simulated server (LW_SIM, default $LW_BIN/vanehub-sim) on a free loopback port
# with the options given, its output in OUTFILE and its error output in OUTFILE.err; sets
# SIM_PID (tracked) and SIM_PORT. Fails with the server's output when it does not come up.
#   lw_start_sim OUTFILE [OPTIONS...]
lw_start_sim() {
  local out=$1
  shift
  "${LW_SIM:-$LW_BIN/vanehub-sim}" --port 0 "$@" >"$out" 2>"$out.err" &
  SIM_PID=$!
  lw_track "$SIM_PID"
  if ! SIM_PORT=$(lw_first_line_number "$out"); then
    echo "the simulated server did not start:" >&2
    cat "$out" "$out.err" >&2
    return 1
  fi
}

# Stops the simulated server SIM_PID; SIM_SUMMARY is its JSON summary (its last line) and
# SIM_EXIT its exit code. Not to be called in a subshell, which would keep the stopped
# process on the list.
#   lw_stop_sim OUTFILE
lw_stop_sim() {
  kill -INT "$SIM_PID" 2>/dev/null || true
  SIM_EXIT=0
  wait "$SIM_PID" 2>/dev/null || SIM_EXIT=$?
  lw_untrack "$SIM_PID"
  SIM_SUMMARY=$(grep '^{' "$1" | tail -n1 || true)
}
