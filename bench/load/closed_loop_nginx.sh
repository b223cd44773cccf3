#!/usr/bin/env bash
# Closed-loop throughput of the registration dialogue against nginx, and wrk against the same
# nginx with the same number of connections.
#
# nginx (Debian's, installed when missing, never as a system service) runs in the foreground
# with its own prefix, config, pid and temp paths under a temporary folder, on free loopback
# ports, and answers every path with a fixed 200 response whose body is one info line. An info
# reply makes a client acknowledge it by registering again at once, so each reply triggers the
# next request: a closed loop, one request in flight per connection.
#
# nginx refuses the clients' request line: they write the method "Get", and nginx answers 400
# and closes, which ends the loop after one reply per connection (the first run below checks
# this and shows the counts). The measured runs therefore go through a stream front of the same
# nginx that spells the method "GET" (nginx_method_case.js) and passes the bytes on to its HTTP
# server; wrk is run through the same front and, for reference, straight at the HTTP server.
#
# Rates are counted by nginx itself (stub_status) over the same window for every client: after
# LOOP_WARMUP seconds, for LOOP_MEASURE seconds. The driver's own reply counts check that it
# really loops: one connect per client and many replies per connection.
#
#   bench/load/closed_loop_nginx.sh
#
# Environment: LOOP_CLIENTS (default "1000 5000"), LOOP_WARMUP (default 5), LOOP_MEASURE
# (default 15), NGINX_WORKERS (default 1), WRK_THREADS (default 2), LW_BUILD_DIR,
# LW_SKIP_BUILD (see lib.sh).
source "$(dirname "$0")/lib.sh"

clients_list=${LOOP_CLIENTS:-"1000 5000"}
warmup=${LOOP_WARMUP:-5}
measure=${LOOP_MEASURE:-15}
nginx_workers=${NGINX_WORKERS:-1}
wrk_threads=${WRK_THREADS:-2}
# The client runs past the window, so that a slow status request on a busy machine still
# samples it while it runs.
run_seconds=$((warmup + measure + 6))

lw_build loadwright vanehub-sim
lb_machine_note
lw_apt_install nginx libnginx-mod-stream-js wrk
export PATH="$PATH:/usr/sbin"
nginx_modules=/usr/lib/nginx/modules
for m in ngx_stream_module.so ngx_stream_js_module.so; do
  [ -f "$nginx_modules/$m" ] || { echo "missing $nginx_modules/$m" >&2; exit 1; }
done

ngx="$LB_TMP/nginx"
mkdir -p "$ngx/logs" "$ngx/tmp"
cp "$(dirname "$0")/nginx_method_case.js" "$ngx/method_case.js"
read -r http_port direct_port front_port status_port < <(lw_free_ports 4)
# The info line every reply carries; the time has a blank, so the item is quoted.
info_line='Info=Bench,ID=1,"NOW=01.01.2026 00:00:00"'

cat >"$ngx/nginx.conf" <<EOF
load_module $nginx_modules/ngx_stream_module.so;
load_module $nginx_modules/ngx_stream_js_module.so;
daemon off;
master_process on;
worker_processes $nginx_workers;
worker_rlimit_nofile 19800;
pid $ngx/nginx.pid;
error_log $ngx/logs/error.log warn;
events {
  worker_connections 19000;
}
stream {
  js_import $ngx/method_case.js;
  server {
    listen 127.0.0.1:$front_port backlog=4096;
    js_filter method_case.methodCase;
    proxy_pass 127.0.0.1:$http_port;
  }
}
http {
  access_log off;
  keepalive_requests 1000000000;
  keepalive_timeout 300s;
  client_body_temp_path $ngx/tmp/body;
  proxy_temp_path $ngx/tmp/proxy;
  fastcgi_temp_path $ngx/tmp/fastcgi;
  uwsgi_temp_path $ngx/tmp/uwsgi;
  scgi_temp_path $ngx/tmp/scgi;
  default_type text/plain;
  log_format status_only '\$status';
  server {
    listen 127.0.0.1:$http_port backlog=4096;
    location / { return 200 '$info_line\r\n'; }
  }
  # The same answer with every status logged: the check of the driver straight at nginx.
  server {
    listen 127.0.0.1:$direct_port backlog=4096;
    access_log $ngx/logs/direct.log status_only;
    location / { return 200 '$info_line\r\n'; }
  }
  server {
    listen 127.0.0.1:$status_port;
    location / { stub_status; }
  }
}
EOF

nginx -t -q -p "$ngx/" -c "$ngx/nginx.conf" -e "$ngx/logs/error.log"
nginx -p "$ngx/" -c "$ngx/nginx.conf" -e "$ngx/logs/error.log" &
nginx_pid=$!
lw_track "$nginx_pid"

# Requests nginx has handled so far.
nginx_requests() {
  python3 - "$status_port" <<'EOF'
import sys, urllib.request
text = urllib.request.urlopen(f"http://127.0.0.1:{sys.argv[1]}/", timeout=5).read().decode()
print(text.splitlines()[2].split()[2])
EOF
}
for _ in $(seq 100); do
  nginx_requests >/dev/null 2>&1 && break
  kill -0 "$nginx_pid" 2>/dev/null || { cat "$ngx/logs/error.log" >&2; exit 1; }
  sleep 0.1
done
nginx_requests >/dev/null

# Figures of the measuring window, which starts $warmup seconds from now: requests per second
# that nginx handles; the CPU the client (pid) and nginx's workers use in it, in percent of one
# core; that CPU in microseconds per request; and how busy the whole machine was, in percent
# (others' work on it shows here: the client and nginx then wait for a core).
window_figures() {
  python3 - "$status_port" "$warmup" "$measure" "$1" "$nginx_pid" <<'EOF'
import os, sys, time, urllib.request
port, warmup, measure, client, master = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4], sys.argv[5]
tick = os.sysconf("SC_CLK_TCK")
def stat(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()
def cpu(pids, gone_ok):
    total = 0
    for pid in pids:
        try:
            fields = stat(pid)
            total += int(fields[11]) + int(fields[12])
        except OSError:
            if not gone_ok:
                return float("nan")
    return total / tick
def workers():
    out = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                if stat(name)[1] == master:
                    out.append(name)
            except OSError:
                pass
    return out
def machine():
    with open("/proc/stat") as f:
        ticks = [int(x) for x in f.readline().split()[1:8]]
    return sum(ticks) - ticks[3], sum(ticks)  # busy, all
def sample(nginx):
    text = urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=5).read().decode()
    return int(text.splitlines()[2].split()[2]), time.monotonic(), cpu([client], False), cpu(nginx, True), machine()
time.sleep(warmup)
nginx = workers()
r1, t1, c1, n1, m1 = sample(nginx)
time.sleep(measure)
r2, t2, c2, n2, m2 = sample(nginx)
dt = t2 - t1
n = max(r2 - r1 - 1, 1)  # less the status request itself
busy = 100 * (m2[0] - m1[0]) / max(m2[1] - m1[1], 1)
# A client that ended before the window did has no CPU figures: "nan".
print(f"{n / dt:.0f} {100 * (c2 - c1) / dt:.0f} {100 * (n2 - n1) / dt:.0f}",
      f"{1e6 * (c2 - c1) / n:.1f} {1e6 * (n2 - n1) / n:.1f} {busy:.0f}")
EOF
}

# Runs loadwright with c clients against port for secs; sets DRV_JSON, DRV_CMD and, when
# mode is "measure", DRV_RATE, DRV_US and DRV_CPU (window_figures).
run_driver() {
  local c=$1 port=$2 secs=$3 mode=$4 tag=$5
  DRV_JSON="$LB_TMP/loop-$tag-$c.json"
  DRV_CMD=("$LW_BIN/loadwright" --headless --server 127.0.0.1 --port "$port" -c "$c" -d "${secs}s"
           --interval 2s --json "$DRV_JSON")
  lw_log "driver: ${DRV_CMD[*]}"
  "${DRV_CMD[@]}" >"$LB_TMP/loop-$tag-$c.out" 2>&1 &
  local pid=$!
  lw_track "$pid"
  DRV_RATE="" DRV_CPU=""
  if [ "$mode" = measure ]; then
    local f
    read -r -a f < <(window_figures "$pid")
    DRV_RATE=${f[0]} DRV_US=${f[3]}
    DRV_CPU="client ${f[1]}% of a core, ${f[3]} us per reply; nginx ${f[2]}%, ${f[4]} us; machine ${f[5]}% busy"
  fi
  local rc=0
  wait "$pid" || rc=$?
  lw_untrack "$pid"
  if [ ! -s "$DRV_JSON" ]; then
    echo "loadwright wrote no report (exit $rc):" >&2
    tail -n 20 "$LB_TMP/loop-$tag-$c.out" >&2
    exit 1
  fi
}

# Runs wrk with c connections against port; sets WRK_RATE, WRK_US, WRK_CPU (window_figures),
# WRK_OWN (wrk's own requests per second), WRK_NOTE (its error lines) and WRK_CMD.
run_wrk() {
  local c=$1 port=$2 tag=$3
  WRK_CMD=(wrk -t "$wrk_threads" -c "$c" -d "${run_seconds}s" "http://127.0.0.1:$port/ClientRegister")
  lw_log "wrk: ${WRK_CMD[*]}"
  "${WRK_CMD[@]}" >"$LB_TMP/wrk-$tag-$c.out" 2>&1 &
  local pid=$!
  lw_track "$pid"
  local f
  read -r -a f < <(window_figures "$pid")
  WRK_RATE=${f[0]} WRK_US=${f[3]}
  WRK_CPU="client ${f[1]}% of a core, ${f[3]} us per request; nginx ${f[2]}%, ${f[4]} us; machine ${f[5]}% busy"
  local rc=0
  wait "$pid" || rc=$?
  lw_untrack "$pid"
  WRK_OWN=$(awk '/^Requests\/sec:/ {printf "%.0f", $2}' "$LB_TMP/wrk-$tag-$c.out")
  WRK_NOTE=$(grep -E 'Socket errors|Non-2xx' "$LB_TMP/wrk-$tag-$c.out" | tr -s ' ' | sed 's/^ //' |
             paste -sd ';' || true)
  [ -n "$WRK_OWN" ] || { echo "wrk failed (exit $rc):" >&2; cat "$LB_TMP/wrk-$tag-$c.out" >&2; exit 1; }
}

# The driver's replies per second between its status prints (the window's counters).
driver_steps() {
  awk '/^--- / {t = $2}
       /^Infos: / && t != "" {
         if (pt != "") { printf "%s%.0f", sep, ($2 - pi) / (t - pt); sep = " " }
         pt = t; pi = $2; t = ""
       }' "$1"
}

# Reply counts of a driver report: replies, connects, clients, replies of info 1, elapsed ms.
driver_counts() {
  lb_json "$1" '" ".join(str(x) for x in (j["counters"]["info_count"] + j["counters"]["ok_count"],
    j["counters"]["connects_made"], j["counters"]["clients"],
    sum(i["count"] for i in j["infos"] if i["id"] == "1"), j["elapsed_ms"]))'
}

# 1. Straight at nginx's HTTP server: does the dialogue loop?
first_clients=${clients_list%% *}
run_driver "$first_clients" "$direct_port" 11 check direct
read -r replies connects clients info1 elapsed < <(driver_counts "$DRV_JSON")
statuses=$(sort "$ngx/logs/direct.log" | uniq -c | awk '{printf "%s%s x %s", sep, $1, $2; sep=", "}')
per_connection=$(python3 -c "print(f'{$replies / max($connects, 1):.2f}')")
echo "== straight at nginx, $first_clients clients, $((elapsed / 1000)) s: $replies replies over $connects connects" \
     "($per_connection replies per connection); nginx statuses: ${statuses:-none}"
if [ "$connects" -gt "$first_clients" ] || [ "$info1" -lt "$replies" ]; then
  echo "   no closed loop: nginx refuses the method \"Get\" and closes, so every client is lost after one" \
       "reply and replaced at the next ramp-up tick; measuring through the front that spells it GET"
fi
echo "   command: ${DRV_CMD[*]}"

# 2. The closed loop through the front, wrk through the front and straight.
results=()
for c in $clients_list; do
  run_driver "$c" "$front_port" "$run_seconds" measure front
  drv_rate=$DRV_RATE drv_us=$DRV_US
  drv_cpu=$DRV_CPU
  drv_cmd="${DRV_CMD[*]}"
  read -r replies connects clients info1 elapsed < <(driver_counts "$DRV_JSON")
  loop="loops: $connects connects for $c clients, $replies replies"
  loop+=" ($((replies / (connects > 0 ? connects : 1))) per connection),"
  loop+=" $info1 of them info 1, average $((replies * 1000 / elapsed))/s over the whole ${elapsed} ms run"
  if [ "$connects" -ne "$c" ] || [ "$replies" -lt $((c * 10)) ]; then
    loop="DOES NOT LOOP as expected: $loop"
  fi
  run_wrk "$c" "$front_port" front
  wrk_front=$WRK_RATE wrk_front_own=$WRK_OWN wrk_front_note=$WRK_NOTE wrk_front_cmd="${WRK_CMD[*]}"
  wrk_front_cpu=$WRK_CPU wrk_front_us=$WRK_US
  run_wrk "$c" "$http_port" direct
  wrk_direct=$WRK_RATE wrk_direct_own=$WRK_OWN wrk_direct_note=$WRK_NOTE wrk_direct_cmd="${WRK_CMD[*]}"
  wrk_direct_cpu=$WRK_CPU
  ratio_front=$(python3 -c "print(f'{$drv_rate / $wrk_front:.2f}')")
  ratio_direct=$(python3 -c "print(f'{$drv_rate / $wrk_direct:.2f}')")
  results+=("$(printf '%6s  %10s  %13s  %6s  %14s  %6s  %14s  %13s' "$c" "$drv_rate" "$wrk_front" "$ratio_front" \
               "$wrk_direct" "$ratio_direct" "$drv_us" "$wrk_front_us")")
  echo "== $c connections (rates counted by nginx over ${measure} s after ${warmup} s)"
  echo "   driver through the front: $drv_rate replies/s (CPU: $drv_cpu)"
  echo "     $loop"
  echo "     replies/s between the driver's 2 s status prints: $(driver_steps "$LB_TMP/loop-front-$c.out")"
  echo "     $drv_cmd"
  echo "   wrk through the front:    $wrk_front requests/s (CPU: $wrk_front_cpu; wrk's own figure" \
       "$wrk_front_own/s)${wrk_front_note:+; $wrk_front_note}"
  echo "     $wrk_front_cmd"
  echo "   wrk straight at nginx:    $wrk_direct requests/s (CPU: $wrk_direct_cpu; wrk's own figure" \
       "$wrk_direct_own/s)${wrk_direct_note:+; $wrk_direct_note}"
  echo "     $wrk_direct_cmd"
  echo "   ratio driver / wrk: $ratio_front through the front, $ratio_direct against wrk straight at nginx"
done

echo "== summary (nginx $(nginx -v 2>&1 | sed 's/.*nginx\///'), $nginx_workers worker(s); wrk $wrk_threads threads)"
printf '%6s  %10s  %13s  %6s  %14s  %6s  %14s  %13s\n' conns "driver/s" "wrk front/s" ratio "wrk direct/s" ratio \
  "driver us/rep" "wrk us/req"
printf '%s\n' "${results[@]}"
if grep -q '\[\(error\|crit\|alert\|emerg\)\]' "$ngx/logs/error.log"; then
  echo "nginx error log:"
  grep '\[\(error\|crit\|alert\|emerg\)\]' "$ngx/logs/error.log" | sort | uniq -c | sort -rn | head -n 5
fi
lb_machine_note
