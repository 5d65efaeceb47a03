#!/usr/bin/env bash
# Installs the desktop program's component into a folder of its own and checks the layout: the program
# with the device agent beside it, its desktop entry naming the program, its class and its icon, and the
# icon in every size of the hicolor theme.
#   check-install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build=$1
source=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/desktop-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT

fail() {
  echo "check-install: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" --component desktop >/dev/null

for program in velmora-baskool kesto-baskool-agent; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
done

id=ir.velmora.baskool
entry="$prefix/share/applications/$id.desktop"
[ -f "$entry" ] || fail "the desktop entry $id.desktop is not installed"
value() { sed -n "s/^$1=//p" "$entry"; }
[ "$(head -n1 "$entry")" = "[Desktop Entry]" ] || fail "the entry does not start with its group"
[ "$(value Type)" = Application ] || fail "Type is $(value Type)"
[ "$(value Exec)" = velmora-baskool ] || fail "Exec is $(value Exec)"
[ "$(value Icon)" = "$id" ] || fail "Icon is $(value Icon)"
[ "$(value StartupWMClass)" = "$id" ] || fail "StartupWMClass is $(value StartupWMClass)"
# The name is the product name, as the program's constants hold it.
product=$(sed -n 's/.*kProductName = "\([^"]*\)".*/\1/p' "$source/desktop/src/program/texts.h")
[ -n "$product" ] && [ "$(value Name)" = "$product" ] || fail "Name is $(value Name), not $product"

for size in 16 24 32 48 64 128 256; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
  [ -f "$icon" ] || fail "no ${size}x${size} icon"
  [ "$(identify -format '%wx%h' "$icon")" = "${size}x${size}" ] || fail "the ${size}x${size} icon has another size"
done
[ -f "$prefix/share/icons/hicolor/scalable/apps/$id.svg" ] || fail "no scalable icon"
echo "check-install: the layout under $prefix is complete"
