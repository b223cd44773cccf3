# Shared by the scripts that need the simulated server: source it, then
#   start_sim BIN OUTFILE [OPTIONS...]
# starts BIN (vanehub-sim) on a free loopback port with OPTIONS, writing its output to
# OUTFILE, and sets SIM_PID and SIM_PORT; it fails with the server's output when the
# server does not come up. The caller stops SIM_PID (its own trap).
start_sim() {
  local bin=$1 out=$2
  shift 2
  "$bin" --port 0 "$@" >"$out" 2>&1 &
  SIM_PID=$!
  SIM_PORT=""
  for _ in $(seq 100); do
    SIM_PORT=$(head -n1 "$out" 2>/dev/null || true)
    [[ "$SIM_PORT" =~ ^[0-9]+$ ]] && return 0
    SIM_PORT=""
    sleep 0.1
  done
  echo "The simulated server did not start:" >&2
  cat "$out" >&2
  return 1
}
