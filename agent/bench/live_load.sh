#!/usr/bin/env bash
# Load check of the agent's "/live": wrk with 50 connections for 10 s against the agent, then against
# nginx serving a file of the same bytes on loopback in the same run; prints both request rates, their
# ratio, the agent's CPU time per request and its resident memory before and after.
# Usage: live_load.sh AGENT_BINARY [SECONDS] [CONNECTIONS]
set -euo pipefail
. "$(dirname "$0")/bench_lib.sh"

agent_bin=$(realpath "$1")
seconds=${2:-10}
conns=${3:-50}
threads=4

for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || { echo "live_load: $tool is not installed (scripts/install-deps)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/kesto-live-load.XXXXXX)
chmod 755 "$work"
agent_pid="" nginx_pid=""
cleanup() { stop_and_clean "$agent_pid" "$nginx_pid"; }
trap cleanup EXIT

# wrk's "Requests/sec:" figure.
rate() { awk '/^Requests\/sec:/ {print $2}'; }

agent_port=$(free_port)
cat >"$work/config.json" <<JSON
{"deviceName": "kesto-baskool-app", "listen": "127.0.0.1:$agent_port",
 "dataDir": "$work/data", "scale": {"enabled": false, "name": "Scale 1"}, "plate": {"mode": "off"}}
JSON
"$agent_bin" -config "$work/config.json" run >"$work/agent.out" 2>&1 &
agent_pid=$!
for i in $(seq 1 100); do
  curl -sf --max-time 1 -o "$work/live" "http://127.0.0.1:$agent_port/live" && break
  sleep 0.1
done
[ -s "$work/live" ] || { echo "live_load: the agent did not answer" >&2; cat "$work/agent.out" >&2; exit 1; }

nginx_port=$(free_port)
mkdir -p "$work/www" "$work/nginx-tmp"
cp "$work/live" "$work/www/live"
chmod -R a+rX "$work/www"
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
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

rss_before=$(status_kib "$agent_pid" VmRSS)
cpu_before=$(cpu_ticks "$agent_pid")
agent_rate=$(wrk -t"$threads" -c"$conns" -d"${seconds}s" "http://127.0.0.1:$agent_port/live" | tee "$work/wrk-agent" | rate)
cpu_after=$(cpu_ticks "$agent_pid")
rss_after=$(status_kib "$agent_pid" VmRSS)
agent_requests=$(awk '/requests in/ {print $1}' "$work/wrk-agent")
nginx_rate=$(wrk -t"$threads" -c"$conns" -d"${seconds}s" "http://127.0.0.1:$nginx_port/live" | tee "$work/wrk-nginx" | rate)
errors=$(grep -E 'Non-2xx|Socket errors' "$work/wrk-agent" || true)

echo "live_load: /live, $conns connections, ${seconds}s, $(wc -c <"$work/live") bytes per reply"
echo "  agent  requests/s: $agent_rate"
echo "  nginx  requests/s: $nginx_rate (one worker, same bytes from a file)"
echo "  agent/nginx ratio: $(awk -v a="$agent_rate" -v n="$nginx_rate" 'BEGIN { printf "%.2f", (n > 0 ? a / n : 0) }')"
echo "  agent CPU per request: $(awk -v c=$((cpu_after - cpu_before)) -v t="$(getconf CLK_TCK)" -v n="$agent_requests" \
  'BEGIN { printf "%.1f us (%.2f cores)", (n > 0 ? 1e6 * c / t / n : 0), c / t / '"$seconds"' }')"
echo "  agent RSS before: ${rss_before} KiB, after: ${rss_after} KiB"
[ -z "$errors" ] || echo "  agent errors: $errors"
