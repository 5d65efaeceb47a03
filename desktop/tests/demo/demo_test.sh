#!/usr/bin/env bash
# The demo workstation end to end: scripts/demo (what `make demo` runs after installing the packages)
# started under a private X server by the real-program runner, with a probe that logs in as a newcomer
# and checks the weighing page and the agent the program started; then every port the demo used is free
# again, so stopping the demo stopped everything it started.
#   demo_test.sh BUILD_DIR
set -euo pipefail
build_dir="$(cd "$1" && pwd)"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
out="$build_dir/desktop/tests/demo/out"
rm -rf "$out"
mkdir -p "$out"

# The runner's own keyring session only gives it folders; the demo makes its own.
"$root/desktop/tests/commands/with-keyring.sh" node "$root/desktop/tests/real-program/run-real-program.mjs" \
  --program "$root/scripts/demo" --probe "$here/demo-probe.js" --out "$out" --timeout 240 --min-pass 7 \
  --env "DEMO_BUILD_DIR=$build_dir" --quiet

busy=""
for _ in $(seq 1 100); do
  busy=""
  for port in 7780 7790 7791 7799; do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then busy="$busy $port"; fi
  done
  [ -z "$busy" ] && break
  sleep 0.1
done
if [ -n "$busy" ]; then
  echo "demo_test: still answering after the demo stopped:$busy" >&2
  exit 1
fi
echo "demo_test: everything the demo started has stopped"
