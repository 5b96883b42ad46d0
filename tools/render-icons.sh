#!/usr/bin/env bash
# Renders packaging/icons/com.quorvelle.app.svg into the PNG sizes of the hicolor icon theme
# (packaging/icons/hicolor/<n>x<n>/apps/com.quorvelle.app.png), which are committed: the package installs
# them and the program's tray icon is compiled from them. Run it after changing the SVG.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/setup.sh"
quorvelle_build default render-icon
ICONS="$ROOT/packaging/icons"
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "$ICONS/hicolor/${size}x${size}/apps"
  "$ROOT/build/default/tools/render-icon" "$ICONS/com.quorvelle.app.svg" "$size" \
    "$ICONS/hicolor/${size}x${size}/apps/com.quorvelle.app.png"
done
echo "render-icons: wrote $ICONS/hicolor/*/apps/com.quorvelle.app.png"
