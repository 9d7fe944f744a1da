#!/usr/bin/env bash
# Renders a timeline SVG (mmi-host --timeline, mmi-timeline --svg) to a PNG
# of the same size with headless Chromium, e.g. for a page that shows no
# SVG:  bash scripts/timeline-png.sh build/main-job-timeline.svg docs/main-job-timeline.png
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 TIMELINE.svg OUT.png" >&2; exit 2; }
svg=$(realpath "$1")
out=$(realpath -m "$2")
browser=$(command -v chromium || command -v chromium-browser) || {
  echo "$0: needs chromium (apt-get install chromium)" >&2
  exit 1
}
size=$(sed -n 's/.*<svg[^>]* width="\([0-9.]*\)" height="\([0-9.]*\)".*/\1,\2/p' "$svg" | head -n 1)
[ -n "$size" ] || { echo "$0: $1 has no width and height" >&2; exit 1; }
width=${size%,*}
height=${size#*,}
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
flags=(--headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update
       --disable-sync --hide-scrollbars --user-data-dir="$profile")
# Chromium will not run as root with its sandbox.
[ "$(id -u)" -ne 0 ] || flags+=(--no-sandbox)
"$browser" "${flags[@]}" --window-size="${width%.*},${height%.*}" --screenshot="$out" "file://$svg" \
  >/dev/null 2>&1 </dev/null
[ -s "$out" ] || { echo "$0: chromium wrote no $2" >&2; exit 1; }
echo "$out"
