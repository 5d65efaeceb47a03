#!/usr/bin/env bash
# Runs a command inside a private D-Bus session of its own, with folders of its own, and a gnome-keyring
# that serves the Secret Service with an unlocked default keyring "login" (with --no-keyring: with no
# keyring at all). Everything it started is stopped when the command ends; the command's exit code is
# the script's.
#   with-keyring.sh [--no-keyring] command [args...]
set -euo pipefail

if [ -z "${WITH_KEYRING_INSIDE:-}" ]; then
  home=$(mktemp -d "${TMPDIR:-/tmp}/with-keyring.XXXXXX")
  trap 'rm -rf "$home"' EXIT
  mkdir -p "$home/data" "$home/config" "$home/cache" "$home/run"
  chmod 700 "$home/run"
  # dbus-run-session ends the bus, and with it every service on it, when the inner shell ends.
  status=0
  env WITH_KEYRING_INSIDE=1 HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" \
    dbus-run-session -- "$0" "$@" 2> >(grep -v 'Failed to set fd limit' >&2) || status=$?
  exit "$status"
fi

keyring=1
if [ "${1:-}" = "--no-keyring" ]; then
  keyring=0
  shift
fi

daemon=""
stop_daemon() {
  if [ -n "$daemon" ]; then
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  fi
}
trap stop_daemon EXIT

# Asks the bus itself, so that no second keyring daemon is started by activation while ours starts.
has_owner() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true
}
has_default() {
  gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
    --method org.freedesktop.Secret.Service.ReadAlias default 2>/dev/null | grep -q '/collection/'
}

if [ "$keyring" = 1 ]; then
  # The password on standard input creates the keyring "login" and unlocks it; it becomes the default.
  printf 'test-only-keyring-password' | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >/dev/null 2>&1 &
else
  # A keyring daemon with no keyring at all: nothing is unlocked and there is no default.
  gnome-keyring-daemon --foreground --components=secrets </dev/null >/dev/null 2>&1 &
fi
daemon=$!
ready=0
for _ in $(seq 1 300); do
  if has_owner && { [ "$keyring" = 0 ] || has_default; }; then
    ready=1
    break
  fi
  sleep 0.1
done
if [ "$ready" != 1 ]; then
  echo "with-keyring: gnome-keyring did not start within 30 s" >&2
  exit 1
fi

status=0
"$@" || status=$?
exit "$status"
