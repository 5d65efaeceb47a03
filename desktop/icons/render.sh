#!/usr/bin/env bash
# Renders the program's icon (ir.velmora.baskool.svg, drawn for this program) into the PNG sizes that
# the program embeds and installs. Rerun after changing the drawing, and commit the PNGs with it.
# Needs gdk-pixbuf-thumbnailer (libgdk-pixbuf2.0-bin) with its SVG loader (librsvg2-common).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
  gdk-pixbuf-thumbnailer -s "$size" ir.velmora.baskool.svg "${size}x${size}.png"
done
