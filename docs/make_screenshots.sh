#!/usr/bin/env bash
# Makes docs/start-up.png and docs/staged.png: the real window under Xvfb, at
# start-up and after staging the demo map. Run after a build (./quillmark.sh test).
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
DISPLAY=":$(cat "$work/display")" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work" \
  ./build/bin/quillmark_screenshots docs
echo "wrote docs/start-up.png and docs/staged.png"
