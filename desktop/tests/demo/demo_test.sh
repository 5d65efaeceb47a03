#!/usr/bin/env bash
# The demo workstation end to end: scripts/demo (what `make demo` runs after installing the packages)
# started under a private X server by the real-program runner, with a probe that logs in as a newcomer,
# checks the weighing page against the agent the program started and takes a first weighing with F2;
# then every port the demo used is free again, so stopping the demo stopped everything it started.
# It runs in a network of its own (loopback only), so the demo's fixed ports, the agent's among them,
# belong to it alone while other suites run; exits 77 (skipped) where no such network can be made.
#   demo_test.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
if [ -z "${DEMO_TEST_OWN_NETWORK:-}" ]; then
  export DEMO_TEST_OWN_NETWORK=1
  exec "$root/desktop/tests/window/own_network.sh" "$0" "$@"
fi
build_dir="$(cd "$1" && pwd)"
out="$build_dir/desktop/tests/demo/out"
rm -rf "$out"
mkdir -p "$out"

# The runner's keyring session gives it folders and a keyring; the demo runs inside it.
"$root/desktop/tests/commands/with-keyring.sh" node "$root/desktop/tests/real-program/run-real-program.mjs" \
  --program "$root/scripts/demo" --probe "$here/demo-probe.js" --out "$out" --timeout 240 --min-pass 9 \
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
