#!/usr/bin/env bash
# The real window on a real X server: start quillmark on the xcb platform, wait for
# its window to map, press Ctrl+Q, and expect exit code 0.
set -u
app=$1
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done
work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work" "$app" &
pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Quillmark V\.5\.2\.24' | head -n 1)
[ -n "$window" ] || { echo "the window did not map"; kill "$pid"; exit 1; }
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers ctrl+q
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  echo "still running after Ctrl+Q"
  kill "$pid"
  exit 1
fi
wait "$pid"
code=$?
echo "exit code $code"
exit "$code"
