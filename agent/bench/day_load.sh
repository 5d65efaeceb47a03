#!/usr/bin/env bash
# What the agent costs an operator's PC all day: the indicator simulator streams frames at 10 Hz over
# loopback TCP, and "/live" is polled 4 times a second on one kept-alive connection, as the weighing
# page does. Prints the agent's CPU time (as a share of one core) and its resident memory over the run.
# Usage: day_load.sh AGENT_BINARY [SECONDS]
set -euo pipefail
. "$(dirname "$0")/bench_lib.sh"

agent_bin=$(realpath "$1")
seconds=${2:-60}

command -v curl >/dev/null || { echo "day_load: curl is not installed (scripts/install-deps)" >&2; exit 2; }

work=$(mktemp -d /tmp/kesto-day-load.XXXXXX)
agent_pid="" sim_pid=""
cleanup() { stop_and_clean "$agent_pid" "$sim_pid"; }
trap cleanup EXIT

sim_port=$(free_port)
agent_port=$(free_port)
"$agent_bin" sim-scale -listen "127.0.0.1:$sim_port" -format status_kg -scenario truck -hz 10 \
  >"$work/sim.out" 2>&1 &
sim_pid=$!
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
grep -q '"weightKg":[0-9-]' "$work/live" ||
  { echo "day_load: the agent shows no weight" >&2; cat "$work/agent.out" >&2; exit 1; }

polls=$((seconds * 4))
rss_start=$(status_kib "$agent_pid" VmRSS)
cpu_start=$(cpu_ticks "$agent_pid")
t_start=$(date +%s.%N)
# One curl, one kept-alive connection, 4 requests a second; the query only makes each URL distinct.
curl -s --rate 4/s -o /dev/null -w '%{http_code}\n' "http://127.0.0.1:$agent_port/live?poll=[1-$polls]" \
  >"$work/codes" 2>&1
t_end=$(date +%s.%N)
cpu_end=$(cpu_ticks "$agent_pid")
rss_end=$(status_kib "$agent_pid" VmRSS)
rss_peak=$(status_kib "$agent_pid" VmHWM)
ticks=$(getconf CLK_TCK)
ok=$(grep -c '^200$' "$work/codes" || true)

echo "day_load: indicator at 10 Hz, /live 4 times a second, $(awk -v a="$t_start" -v b="$t_end" 'BEGIN { printf "%.1f", b - a }') s"
echo "  polls answered 200: $ok of $polls"
echo "  agent CPU: $(awk -v c=$((cpu_end - cpu_start)) -v t="$ticks" -v a="$t_start" -v b="$t_end" \
  'BEGIN { printf "%.2f s, %.2f%% of one core", c / t, 100 * c / t / (b - a) }')"
echo "  agent RSS start: ${rss_start} KiB, end: ${rss_end} KiB, peak: ${rss_peak} KiB"
