#!/usr/bin/env bash
# Runs the real program (a test build) under a private Xvfb with the command probe in its main window,
# then checks the probe's console lines and the configuration files it left on disk. Meant to run
# inside with-keyring.sh, which gives the D-Bus session, the keyring and the XDG folders.
#   run-bridge-probe.sh PROGRAM PROBE_SCRIPT
set -euo pipefail

program=$1
probe_template=$2
: "${XDG_DATA_HOME:?run inside with-keyring.sh}"
data_dir="$XDG_DATA_HOME/ir.velmora.baskool"

work=$(mktemp -d "${TMPDIR:-/tmp}/bridge-probe.XXXXXX")
xvfb=""
app=""
cleanup() {
  for pid in $app $xvfb; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "run-bridge-probe: $*" >&2
  if [ -f "$work/program.log" ]; then
    echo "--- program output ---" >&2
    cat "$work/program.log" >&2
  fi
  exit 1
}

# Xvfb picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start"
display=":$(head -n1 "$work/display")"

{
  cat "$(dirname "$0")/probe_helpers.js"
  sed "s|@DATA_DIR@|$data_dir|g" "$probe_template"
} >"$work/probe.js"

env DISPLAY="$display" GDK_BACKEND=x11 NO_AT_BRIDGE=1 GTK_A11Y=none WEBKIT_A11Y_BUS_ADDRESS= \
  LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 \
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" VELMORA_TEST_PROBE="$work/probe.js" \
  "$program" >"$work/program.log" 2>&1 &
app=$!

done_seen=0
for _ in $(seq 1 2400); do
  if grep -q 'PROBE done' "$work/program.log"; then
    done_seen=1
    break
  fi
  kill -0 "$app" 2>/dev/null || fail "the program ended before the probe finished"
  sleep 0.1
done
[ "$done_seen" = 1 ] || fail "the probe did not finish within 240 s"

passed=$(grep -c 'PROBE pass ' "$work/program.log" || true)
if grep -q 'PROBE FAIL ' "$work/program.log"; then
  grep 'PROBE FAIL ' "$work/program.log" >&2
  fail "some probe cases failed"
fi
[ "$passed" -ge 20 ] || fail "only $passed probe cases passed"

# What the probe left on disk: the real file with its exact text, private modes, no temporary file.
config="$data_dir/agent/config.json"
[ "$(cat "$config")" = "{}" ] || fail "config.json holds $(cat "$config")"
[ "$(stat -c %a "$config")" = 600 ] || fail "config.json has mode $(stat -c %a "$config")"
[ "$(stat -c %a "$data_dir/agent")" = 700 ] || fail "the agent folder has mode $(stat -c %a "$data_dir/agent")"
[ ! -e "$data_dir/agent/config-demo.json" ] || fail "config-demo.json was not removed"
[ ! -e "$config.tmp" ] || fail "a temporary file remains"
grep -o 'PROBE soak .*' "$work/program.log" | sed 's/^PROBE /run-bridge-probe: /' || true
echo "run-bridge-probe: $passed cases passed"
