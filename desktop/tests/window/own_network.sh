#!/bin/sh
# Runs a test program in a network namespace of its own with only its loopback interface up, so fixed
# loopback ports (the agent's 127.0.0.1:7790) belong to it alone. Exits 77 (skipped) where no namespace
# can be made.
#
# With --link the namespace also gets a pair of linked interfaces with a private address and no route
# out: a browser then counts itself online, as on a workstation on its network, while nothing leaves
# the namespace. Exits 77 where the pair cannot be made.
set -eu
link=
if [ "${1:-}" = --link ]; then
  link='ip link add own0 type veth peer name own1 && ip addr add 10.253.0.1/32 dev own0 && ip link set own0 up && ip link set own1 up && '
  shift
fi
if ! unshare --net sh -c "ip link set lo up && ${link}true" 2>/dev/null; then
  echo "no network namespace of this kind can be made here; skipping" >&2
  exit 77
fi
exec unshare --net sh -c "ip link set lo up && ${link}"'exec "$@"' own_network "$@"
