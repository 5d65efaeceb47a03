#!/bin/sh
# The agent stands beside the desktop program, the same executable as the one built, in the build tree
# and in an installed copy. Arguments: build folder, desktop program, agent program.
set -eu
build=$1 program=$2 agent=$3
beside="$(dirname "$program")/kesto-baskool-agent"
cmp "$agent" "$beside"
[ -x "$beside" ]
"$beside" version >/dev/null

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
installed_program=$(find "$prefix" -type f -name velmora-baskool)
[ -n "$installed_program" ]
installed_agent="$(dirname "$installed_program")/kesto-baskool-agent"
[ -x "$installed_agent" ]
"$installed_agent" version >/dev/null
echo "agent beside the program: $beside, $installed_agent"
