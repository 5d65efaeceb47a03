#!/usr/bin/env bash
# What a hostile polled camera costs the agent: the camera answers every poll with a reply that never
# ends (by default 1-byte chunks without end), and the agent polls it every INTERVAL_MS. Prints the
# agent's CPU time (as a share of one core), its resident memory, the polls the camera saw and the
# bytes it managed to write per poll, and whether "/live" still answers. Runs in a network namespace of
# its own, so the fixed ports and the camera's flood stay out of the machine's loopback.
# Usage: hostile_camera_load.sh AGENT_BINARY CAMERA_BINARY [SECONDS [INTERVAL_MS [REPLY]]]
#   CAMERA_BINARY is the build's agent_hostile_camera; REPLY one of its reply names.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${HOSTILE_CAMERA_OWN_NETWORK:-}" ]; then
  export HOSTILE_CAMERA_OWN_NETWORK=1
  exec "$here/../../desktop/tests/window/own_network.sh" "$0" "$@"
fi
. "$here/bench_lib.sh"

agent_bin=$(realpath "$1")
camera_bin=$(realpath "$2")
seconds=${3:-20}
interval=${4:-1000}
reply=${5:-endless-chunks}

command -v curl >/dev/null || { echo "hostile_camera_load: curl is not installed (scripts/install-deps)" >&2; exit 2; }

work=$(mktemp -d /tmp/kesto-hostile-camera.XXXXXX)
agent_pid="" camera_pid=""
cleanup() { stop_and_clean "$agent_pid" "$camera_pid"; }
trap cleanup EXIT

camera_port=$(free_port)
agent_port=7790
"$camera_bin" "$camera_port" "$reply" >"$work/camera.out" 2>&1 &
camera_pid=$!
cat >"$work/config.json" <<JSON
{"deviceName": "kesto-baskool-app", "listen": "127.0.0.1:$agent_port", "dataDir": "$work/data",
 "scale": {"enabled": false},
 "plate": {"mode": "poll", "pollUrl": "http://127.0.0.1:$camera_port/plate", "pollIntervalMs": $interval,
           "plateField": "plate"}}
JSON
"$agent_bin" -config "$work/config.json" run >"$work/agent.out" 2>&1 &
agent_pid=$!
for i in $(seq 1 100); do
  curl -sf --max-time 1 -o "$work/live" "http://127.0.0.1:$agent_port/live" && break
  sleep 0.1
done
[ -s "$work/live" ] || { echo "hostile_camera_load: the agent does not answer" >&2; cat "$work/agent.out" >&2; exit 1; }

rss_start=$(status_kib "$agent_pid" VmRSS)
cpu_start=$(cpu_ticks "$agent_pid")
t_start=$(date +%s.%N)
sleep "$seconds"
t_end=$(date +%s.%N)
cpu_end=$(cpu_ticks "$agent_pid")
rss_end=$(status_kib "$agent_pid" VmRSS)
rss_peak=$(status_kib "$agent_pid" VmHWM)
ticks=$(getconf CLK_TCK)
live=$(curl -s --max-time 2 "http://127.0.0.1:$agent_port/live" || echo "no answer")
kill "$agent_pid" && wait "$agent_pid" 2>/dev/null || true
agent_pid=""
kill "$camera_pid" && wait "$camera_pid" 2>/dev/null || true
camera_pid=""
read -r _ requests _ bytes < <(grep '^requests ' "$work/camera.out" || echo "requests 0 bytes 0")

echo "hostile_camera_load: camera reply \"$reply\", polled every $interval ms, $(awk -v a="$t_start" -v b="$t_end" 'BEGIN { printf "%.1f", b - a }') s"
echo "  agent CPU: $(awk -v c=$((cpu_end - cpu_start)) -v t="$ticks" -v a="$t_start" -v b="$t_end" \
  'BEGIN { printf "%.2f s, %.1f%% of one core", c / t, 100 * c / t / (b - a) }')"
echo "  agent RSS start: ${rss_start} KiB, end: ${rss_end} KiB, peak: ${rss_peak} KiB"
echo "  camera: $requests requests (from the agent's start), $(awk -v b="$bytes" -v r="$requests" \
  'BEGIN { if (r > 0) printf "%.1f", b / r / 1048576; else printf "-" }') MiB written per request"
echo "  /live after the run: $live"
