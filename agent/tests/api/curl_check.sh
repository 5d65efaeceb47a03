#!/bin/sh
# Checks a running agent's local HTTP interface with curl, as a page or a person on the machine would
# reach it. Usage: curl_check.sh PORT. Ends with a remote stop, so the agent must be the desktop
# program's own ("kesto-baskool-app..."). Exits non-zero at the first failed check.
set -eu
port=$1
base="http://127.0.0.1:$port"
fail() { echo "FAIL: $*" >&2; exit 1; }

# status METHOD PATH [curl options...]: prints the status code alone.
status() {
  m=$1 p=$2
  shift 2
  curl -s -o /dev/null -w '%{http_code}' --max-time 5 -X "$m" "$@" "$base$p"
}

[ "$(status GET /live)" = 200 ] || fail "GET /live"
curl -s --max-time 5 "$base/live" | grep -q '^{"deviceName":"kesto-baskool-app' || fail "/live body"
curl -s -D - -o /dev/null --max-time 5 "$base/live" | grep -qi '^content-type: application/json' || fail "/live type"

[ "$(status GET /live -H 'Host: rebind.attacker.example')" = 403 ] || fail "rebinding host"
[ "$(curl -s --max-time 5 -H 'Host: 192.168.1.5' "$base/live")" = "host not allowed" ] || fail "host text"
[ "$(status GET /live -H 'Origin: http://evil.example')" = 403 ] || fail "foreign origin"
for origin in velmora://app.localhost http://app.localhost https://app.localhost \
              http://localhost:4200 http://localhost:4400 http://localhost:4410; do
  curl -s -D - -o /dev/null --max-time 5 -H "Origin: $origin" "$base/live" |
    grep -qi "^access-control-allow-origin: $origin" || fail "origin $origin"
done

[ "$(status OPTIONS /profile -H 'Origin: velmora://app.localhost')" = 204 ] || fail "preflight"
curl -s -D - -o /dev/null --max-time 5 -X OPTIONS -H 'Origin: velmora://app.localhost' "$base/profile" |
  grep -qi '^access-control-allow-methods: GET, POST, OPTIONS' || fail "preflight methods"
[ "$(status GET /nope)" = 404 ] || fail "404"
curl -s -I --max-time 5 "$base/live" | grep -qi '^allow: GET' || fail "HEAD gives Allow"
[ "$(status HEAD /live -I)" = 405 ] || fail "HEAD status"
[ "$(status POST /live)" = 405 ] || fail "POST on a GET route"

curl -s --max-time 5 "$base/presets" | grep -q '^{"presets":{"generic_kg":' || fail "/presets"
curl -s --max-time 5 "$base/config" | grep -q '"token":"\*\*\*\*\*\*\*\*"' || fail "/config masks the token"
reply=$(curl -s --max-time 5 -H 'Content-Type: application/json' \
  --data '{"raw":"ST,GS,+0012340kg\\r\\n","profile":{"name":"generic_status_kg","terminator":"\\r\\n","frameRegex":"(?i)^\\s*(?P<s>ST|US),\\s*(?:GS|NT),\\s*(?P<w>[+-]?\\s*\\d+(?:\\.\\d+)?)\\s*kg\\s*$","stableValue":"ST","multiplier":1,"decimals":0,"stableCount":5,"stableToleranceKg":10,"stableWindowMs":1500}}' \
  "$base/test-parse")
[ "$reply" = '{"err":"","ok":true,"stable":true,"weightKg":12340}' ] || fail "/test-parse: $reply"
[ "$(status POST /profile --data '{"profile":null}')" = 400 ] || fail "/profile without a profile"

[ "$(curl -s --max-time 5 -X POST "$base/shutdown")" = '{"ok":true}' ] || fail "/shutdown"
echo "all checks passed"
