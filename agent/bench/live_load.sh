#!/usr/bin/env bash
# Load check of the agent's "/live" beside nginx serving a file of the same bytes on loopback: the
# indicator simulator streams frames at 10 Hz, so the agent answers with the scale live, and wrk with
# 50 connections loads the agent and nginx in turn, RUNS times each (agent, nginx, agent, ...), so that
# a change of the machine's load falls on both. For every run it prints the request rate, the server's
# CPU time per request served (user and system time of the whole process, nginx's master and workers
# together) and the cores it used (CPU time over the run's wall time); then the medians, and the
# agent's rate and CPU per request against nginx's (target: at most nginx's CPU per request). CPU per
# request compares the servers per core whatever number of cores each used; nginx runs one worker
# unless NGINX_WORKERS says otherwise (NGINX_WORKERS=2 gives it the agent's two I/O threads).
# Usage: live_load.sh AGENT_BINARY [SECONDS] [CONNECTIONS] [RUNS]
set -euo pipefail
. "$(dirname "$0")/bench_lib.sh"

agent_bin=$(realpath "$1")
seconds=${2:-10}
conns=${3:-50}
runs=${4:-3}
threads=4
nginx_workers=${NGINX_WORKERS:-1}

for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || { echo "live_load: $tool is not installed (scripts/install-deps)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/kesto-live-load.XXXXXX)
chmod 755 "$work"
agent_pid="" nginx_pid="" sim_pid=""
cleanup() { stop_and_clean "$agent_pid" "$nginx_pid" "$sim_pid"; }
trap cleanup EXIT

sim_port=$(free_port)
"$agent_bin" sim-scale -listen "127.0.0.1:$sim_port" -format status_kg -scenario truck -hz 10 \
  >"$work/sim.out" 2>&1 &
sim_pid=$!
agent_port=$(free_port)
cat >"$work/config.json" <<JSON
{"deviceName": "kesto-baskool-app", "listen": "127.0.0.1:$agent_port", "dataDir": "$work/data",
 "scale": {"enabled": true, "name": "Scale 1", "transport": "tcp", "tcpAddr": "127.0.0.1:$sim_port",
           "profile": {"name": "generic_status_kg"}},
 "plate": {"mode": "off"}}
JSON
"$agent_bin" -config "$work/config.json" run >"$work/agent.out" 2>&1 &
agent_pid=$!
for i in $(seq 1 100); do
  curl -sf --max-time 1 -o "$work/live" "http://127.0.0.1:$agent_port/live" && grep -q '"weightKg":[0-9-]' "$work/live" && break
  sleep 0.1
done
grep -q '"weightKg":[0-9-]' "$work/live" 2>/dev/null ||
  { echo "live_load: the agent shows no weight" >&2; cat "$work/agent.out" >&2; exit 1; }

nginx_port=$(free_port)
mkdir -p "$work/www" "$work/nginx-tmp"
cp "$work/live" "$work/www/live"
chmod -R a+rX "$work/www"
cat >"$work/nginx.conf" <<CONF
worker_processes $nginx_workers;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx-tmp;
  proxy_temp_path $work/nginx-tmp;
  fastcgi_temp_path $work/nginx-tmp;
  uwsgi_temp_path $work/nginx-tmp;
  scgi_temp_path $work/nginx-tmp;
  default_type application/json;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF
nginx -p "$work" -c "$work/nginx.conf" &
nginx_pid=$!
for i in $(seq 1 100); do
  curl -sf --max-time 1 -o /dev/null "http://127.0.0.1:$nginx_port/live" && break
  sleep 0.1
done

# CPU clock ticks of a process and of its children (nginx's workers).
tree_ticks() {
  local total pid
  total=$(cpu_ticks "$1")
  for pid in $(pgrep -P "$1" || true); do total=$((total + $(cpu_ticks "$pid"))); done
  echo "$total"
}

ticks=$(getconf CLK_TCK)
rss_before=$(status_kib "$agent_pid" VmRSS)

# One wrk run against a server: "requests/s us-per-request cores" on stdout; wrk's output in $work.
load() {
  local name=$1 port=$2 pid=$3 n=$4 cpu0 cpu1 t0 t1 requests
  cpu0=$(tree_ticks "$pid")
  t0=$(date +%s.%N)
  wrk -t"$threads" -c"$conns" -d"${seconds}s" "http://127.0.0.1:$port/live" >"$work/wrk-$name-$n"
  t1=$(date +%s.%N)
  cpu1=$(tree_ticks "$pid")
  requests=$(awk '/requests in/ {print $1}' "$work/wrk-$name-$n")
  awk -v c=$((cpu1 - cpu0)) -v t="$ticks" -v n="$requests" -v a="$t0" -v b="$t1" \
    'BEGIN { printf "%.0f %.2f %.2f\n", n / (b - a), (n > 0 ? 1e6 * c / t / n : 0), c / t / (b - a) }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

echo "live_load: /live with the scale at 10 Hz, $conns connections, ${seconds}s a run, $runs runs each" \
  "interleaved, $(wc -c <"$work/live") bytes per reply; nginx with $nginx_workers workers, same bytes from a file"
: >"$work/agent.runs"
: >"$work/nginx.runs"
for n in $(seq 1 "$runs"); do
  for name in agent nginx; do
    if [ "$name" = agent ]; then port=$agent_port pid=$agent_pid; else port=$nginx_port pid=$nginx_pid; fi
    read -r rate us cores < <(load "$name" "$port" "$pid" "$n")
    echo "$rate $us $cores" >>"$work/$name.runs"
    printf '  run %d %-5s %8s requests/s, %6s us CPU per request, %5s cores\n' "$n" "$name" "$rate" "$us" "$cores"
  done
done
errors=$(cat "$work"/wrk-agent-* | grep -E 'Non-2xx|Socket errors' || true)
rss_after=$(status_kib "$agent_pid" VmRSS)

for name in agent nginx; do
  read -r "${name}_rate" < <(awk '{print $1}' "$work/$name.runs" | median)
  read -r "${name}_us" < <(awk '{print $2}' "$work/$name.runs" | median)
  read -r "${name}_cores" < <(awk '{print $3}' "$work/$name.runs" | median)
done
echo "  median agent: $agent_rate requests/s, $agent_us us CPU per request, $agent_cores cores"
echo "  median nginx: $nginx_rate requests/s, $nginx_us us CPU per request, $nginx_cores cores"
echo "  agent/nginx: $(awk -v a="$agent_rate" -v n="$nginx_rate" 'BEGIN { printf "%.2f", (n > 0 ? a / n : 0) }') of the rate," \
  "$(awk -v a="$agent_us" -v n="$nginx_us" 'BEGIN { printf "%.2f", (n > 0 ? a / n : 0) }') of the CPU per request" \
  "(target: at most 1.00)"
echo "  agent RSS before: ${rss_before} KiB, after: ${rss_after} KiB"
[ -z "$errors" ] || echo "  agent errors: $errors"
