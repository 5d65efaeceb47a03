#!/bin/sh
# Runs a test program in a network namespace of its own with only its loopback interface up, so fixed
# loopback ports (the agent's 127.0.0.1:7790) belong to it alone. Exits 77 (skipped) where no namespace
# can be made.
set -eu
if ! unshare --net true 2>/dev/null; then
  echo "no network namespace can be made here; skipping" >&2
  exit 77
fi
exec unshare --net sh -c 'ip link set lo up && exec "$@"' own_network "$@"
