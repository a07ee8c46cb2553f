#!/usr/bin/env bash
# Makes docs/start-up.png and docs/staged.png: the real window under Xvfb, at
# start-up and after staging the demo map. Run after a build (./quillmark.sh test).
# The window shows the map's path: the demo map is opened from ~/maps (MAPS=FOLDER
# for another), a neutral folder, and none of the user's settings are read.
set -euo pipefail
cd "$(dirname "$0")/.."
maps=${MAPS:-$HOME/maps}
work=$(mktemp -d)
made=
[ -d "$maps" ] || { mkdir -p "$maps" && made=$maps; }
if [ -e "$maps/demo.map" ] && ! cmp -s "$maps/demo.map" build/bin/demo.map; then
  echo "$maps/demo.map is another map: move it away, or name another folder with MAPS=FOLDER" >&2
  exit 1
fi
copied=
[ -e "$maps/demo.map" ] || { cp build/bin/demo.map "$maps/demo.map" && copied=$maps/demo.map; }
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$work"; [ -z "$copied" ] || rm -f "$copied"; [ -z "$made" ] || rmdir "$made"' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
DISPLAY=":$(cat "$work/display")" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work" XDG_CONFIG_HOME="$work/config" \
  ./build/bin/quillmark_screenshots docs "$maps/demo.map"
echo "wrote docs/start-up.png and docs/staged.png"
