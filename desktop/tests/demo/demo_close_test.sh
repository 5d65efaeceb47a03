#!/usr/bin/env bash
# Closing the demo's window stops the demo: scripts/demo (what `make demo` runs) under a private X
# server with openbox; once the program's own agent answers, the window is closed through the window
# manager as an operator would, and the script must end by itself with every port it used free again.
# Runs in a network of its own (loopback only); exits 77 (skipped) where no such network can be made.
#   demo_close_test.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
if [ -z "${DEMO_TEST_OWN_NETWORK:-}" ]; then
  export DEMO_TEST_OWN_NETWORK=1
  exec "$root/desktop/tests/window/own_network.sh" "$root/desktop/tests/commands/with-keyring.sh" "$0" "$@"
fi
build_dir="$(cd "$1" && pwd)"
out="$build_dir/desktop/tests/demo/close-out"
rm -rf "$out"
mkdir -p "$out"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

exec 5> >(cat >"$out/display")
Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp 2>"$out/xvfb.log" &
pids+=($!)
exec 5>&-
for _ in $(seq 1 200); do [ -s "$out/display" ] && break; sleep 0.1; done
display=":$(tr -d '\n' <"$out/display")"
[ "$display" != ":" ] || { echo "demo_close_test: Xvfb did not start" >&2; exit 1; }
DISPLAY="$display" openbox --sm-disable >"$out/openbox.log" 2>&1 &
pids+=($!)

DISPLAY="$display" GDK_BACKEND=x11 NO_AT_BRIDGE=1 GTK_A11Y=none WEBKIT_A11Y_BUS_ADDRESS= \
  LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 \
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" DEMO_BUILD_DIR="$build_dir" \
  "$root/scripts/demo" >"$out/demo.log" 2>&1 &
demo=$!
pids+=($demo)

answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# The program is up once its own agent answers (the script's own services start before it).
up=0
for _ in $(seq 1 600); do
  if answers 7790 && DISPLAY="$display" wmctrl -l | grep -q .; then up=1; break; fi
  kill -0 "$demo" 2>/dev/null || break
  sleep 0.1
done
if [ "$up" != 1 ]; then
  echo "demo_close_test: the program and its agent did not come up; see $out/demo.log" >&2
  exit 1
fi

DISPLAY="$display" wmctrl -l >"$out/windows"
title="$(awk 'NR == 1 { $1 = $2 = $3 = ""; sub(/^ +/, ""); print }' "$out/windows")"
DISPLAY="$display" wmctrl -c "$title"
ended=0
for _ in $(seq 1 300); do
  if ! kill -0 "$demo" 2>/dev/null; then ended=1; break; fi
  sleep 0.1
done
if [ "$ended" != 1 ]; then
  echo "demo_close_test: the demo went on after its window was closed; see $out/demo.log" >&2
  exit 1
fi
status=0
wait "$demo" || status=$?
pids=("${pids[@]:0:2}")
busy=""
for port in 7780 7790 7791 7799; do
  if answers "$port"; then busy="$busy $port"; fi
done
if [ "$status" != 0 ] || [ -n "$busy" ]; then
  echo "demo_close_test: the demo ended with $status; still answering:${busy:- nothing}; see $out/demo.log" >&2
  exit 1
fi
echo "demo_close_test: closing the window stopped everything the demo started"
