#!/usr/bin/env bash
# The real window in a real X session: Xvfb with a window manager (twm), driven
# by X input from xdotool (keys, clicks, the wheel) as a user drives it, and read
# back through the window's trace (quillmark --trace FILE, app/window_trace.h).
#   usage: xsession_test.sh FOLDER VERSION
# FOLDER holds quillmark, plugin.xml and demo.map; VERSION is the program's.
# Each row starts the window afresh. Exit 77 (skipped) when a tool is missing.
set -u
bin=$1
version=$2
for tool in Xvfb xdotool twm; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done
work=$(mktemp -d)
trace=$work/trace
mkdir -m 700 "$work/run"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
printf 'RandomPlacement\nNoGrabServer\n' >"$work/twmrc"
LC_ALL=C twm -f "$work/twmrc" >"$work/twm.log" 2>&1 &

failures=0
# ONLY=TEXT runs only the rows whose name holds TEXT; KEEP=1 keeps the work folder.
wanted() { [[ -z ${ONLY:-} || $row == *"$ONLY"* ]]; }
fail() {
  echo "FAIL [$row]: $*"
  failures=$((failures + 1))
}

# wait_for COMMAND...: up to 5 s for the command to succeed.
wait_for() {
  for _ in $(seq 100); do "$@" && return 0; sleep 0.05; done
  return 1
}

# Fields of the last trace line about control NAME: visible x y width height
# enabled items text.
control() { awk -v n="$1" '$1 == "control" && $2 == n' "$trace" | tail -n 1 | cut -d' ' -f3-; }
text_of() { control "$1" | cut -d' ' -f8-; }
items_of() { control "$1" | cut -d' ' -f7; }
ran() { grep -c "^ran $1\$" "$trace"; }
focus() { grep '^focus ' "$trace" | tail -n 1 | cut -d' ' -f2; }
window_is_active() { grep '^window ' "$trace" | tail -n 1 | grep -q ' active$'; }

# A control's text field (left part) and its drop-down arrow, on the screen.
point_at() { read -r _ x y w h _ < <(control "$1"); echo "$((x + w / 3)) $((y + h / 2))"; }
arrow_of() { read -r _ x y w h _ < <(control "$1"); echo "$((x + w - 8)) $((y + h / 2))"; }
click() { xdotool mousemove $(point_at "$1") click 1; sleep 0.2; }
settle() { sleep 0.6; }

# start_window [ARGUMENTS...]: a fresh window with its own settings, the pointer
# over it so that it has the focus.
start_window() {
  [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
  : >"$trace"
  rm -rf "$work/config"
  # MEMORY=KIB runs the window under that address-space limit.
  QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" \
    bash -c 'ulimit -v "${MEMORY:-unlimited}" && exec "$@"' quillmark "$bin/quillmark" --trace "$trace" "$@" \
    >>"$work/app.log" 2>&1 &
  app=$!
  wait_for grep -q '^window ' "$trace" || { fail "the window did not appear"; return 1; }
  # The window manager places each new window a little further on; this one goes
  # back to the top left, so that all of it stays on the screen.
  local window
  window=$(xdotool search --sync --pid "$app" --name '^Quillmark V' | head -n 1)
  xdotool windowmove --sync "$window" 20 20 2>/dev/null
  sleep 0.3
  read -r _ x y _ < <(grep '^window ' "$trace" | tail -n 1)
  xdotool mousemove $((x + 5)) $((y + 5))
  wait_for window_is_active || fail "the window did not become active"
}

# Opens a map (the demo map by default), chooses its first tag and the Seats
# template, and stages.
stage_demo() {
  start_window "${1:-$bin/demo.map}" || return 1
  wait_for test "$(items_of vehiList)" -gt 0 || fail "the demo map's tags are not listed"
  click vehiList
  xdotool key Down
  click plugcombo
  xdotool key Down
  wait_for test "$(text_of chuckoffset)" = 240 || fail "the Seats template was not chosen"
  click LoadMap
  wait_for test "$(control Frame3 | cut -d' ' -f1)" = 1 || fail "staging did not show the full window"
}

# Ticks the first row, chooses its first chunk and one copy, and presses Add.
add_one_copy() {
  click addthis0
  click seccom0
  xdotool key Down
  click threecom0
  xdotool key Down
  click AddSeat
}

# One row of the list-box table: BOX TYPED ACTION HANDLER RUNS CHECKS...
#   TYPED   text typed into the box first ("-" for none)
#   ACTION  enter | tab | click-elsewhere | wheel-unfocused | wheel-focused | arrow | list-click
#   RUNS    how many times HANDLER must have run after the action (0 or 1)
#   CHECKS  NAME=TEXT or NAME#ITEMS the dependent boxes must hold
list_row() {
  local box=$1 typed=$2 action=$3 handler=$4 runs=$5
  shift 5
  row="$box, $typed, $action"
  wanted || return 0
  if [ "$box" = chunkdata ]; then stage_demo || return; else start_window "$bin/demo.map" || return; fi
  local before
  before=$(ran "$handler")
  if [ "$typed" != - ]; then
    click "$box"
    xdotool key ctrl+a
    xdotool type --delay 30 "$typed"
  fi
  case $action in
    enter) xdotool key Return ;;
    tab) xdotool key Tab ;;
    click-elsewhere) click Chucksize ;;
    wheel-unfocused)
      click Chucksize
      xdotool mousemove $(point_at "$box") click 5 ;;
    wheel-focused)
      click "$box"
      xdotool click 5 ;;
    arrow)
      click "$box"
      xdotool key Down ;;
    list-click)
      xdotool mousemove $(arrow_of "$box") click 1
      wait_for grep -q "^popup $box " "$trace" || fail "the list did not open"
      read -r _ _ x y _ _ rowHeight < <(grep "^popup $box " "$trace" | tail -n 1)
      xdotool mousemove $((x + 10)) $((y + rowHeight + rowHeight / 2)) click 1 ;;
  esac
  # A handler that must run is waited for; one that must not is given time to.
  if [ "$runs" -gt 0 ]; then wait_for test "$(ran "$handler")" -gt "$before"; fi
  settle
  local after=$(($(ran "$handler") - before))
  [ "$after" = "$runs" ] || fail "$handler ran $after times, not $runs"
  local check name want
  for check in "$@"; do
    if [[ $check == *=* ]]; then
      name=${check%%=*} want=${check#*=}
      wait_for test "$(text_of "$name")" = "$want" || fail "$name holds '$(text_of "$name")', not '$want'"
    else
      name=${check%%#*} want=${check#*#}
      wait_for test "$(items_of "$name")" = "$want" || fail "$name lists $(items_of "$name") items, not $want"
    fi
  done
}

# A typed item's text never chooses it: not with Enter, not on leaving the box.
list_row plugcombo Seats enter plugcombo_Click 0 plugcombo=Seats chuckoffset= Chucksize=
list_row plugcombo Seats tab plugcombo_Click 0 plugcombo=Seats chuckoffset= Chucksize=
list_row plugcombo Seats click-elsewhere plugcombo_Click 0 plugcombo=Seats chuckoffset= Chucksize=
list_row typetxt weap click-elsewhere typetxt_Click 0 typetxt=weap plugcombo#2
list_row typetxt weap enter typetxt_Click 0 typetxt=weap plugcombo#2
list_row chunkdata 2 tab chunkdata_Click 0 "chunkdata=2" "chunkviewme=00 00 00 00 00 00 00 00 00 00"
# A wheel turn over a box without the focus does nothing.
list_row plugcombo - wheel-unfocused plugcombo_Click 0 plugcombo=Template chuckoffset=
list_row typetxt - wheel-unfocused typetxt_Click 0 typetxt=vehi plugcombo#2
list_row chunkdata - wheel-unfocused chunkdata_Click 0 "chunkdata=Chunk #"
# A choice from the list runs the handler: the arrow keys or the wheel on the
# focused box, or a click on an item of the open list.
list_row plugcombo - arrow plugcombo_Click 1 plugcombo=Seats chuckoffset=240 Chucksize=176
list_row plugcombo - wheel-focused plugcombo_Click 1 plugcombo=Seats chuckoffset=240 Chucksize=176
list_row plugcombo - list-click plugcombo_Click 1 plugcombo=Weapons chuckoffset=312 Chucksize=32
list_row typetxt - arrow typetxt_Click 1 typetxt=vrtx plugcombo#0
list_row chunkdata - arrow chunkdata_Click 1 chunkdata=0

# An output that is a folder is refused before the question, and the window stays
# as it was.
row="output is a folder"
wanted && mkdir -p "$work/maps/demo.map.map"
wanted && cp "$bin/demo.map" "$work/maps/demo.map"
wanted && stage_demo "$work/maps/demo.map" && {
  add_one_copy
  wait_for grep -q '^message ' "$trace" || fail "no message"
  grep -q '^message The Output Map Could Not Be Written | .*/demo\.map\.map: Is a directory$' "$trace" || fail "$(grep '^message' "$trace")"
  grep -q '^message Are you Sure' "$trace" && fail "the question was asked"
  xdotool key Return
  settle
  kill -0 "$app" 2>/dev/null || fail "the program ended"
  [ "$(control Frame1 | cut -d' ' -f6)" = 1 ] || fail "the window was locked"
  [ "$(text_of Label1)" = "2. Current Chunks:4" ] || fail "the staging was lost"
}

# A map named on the command line that is no map: the message appears over the
# window, not in a corner of the screen.
row="start-up message over the window"
wanted && printf 'abc' >"$work/bad.map" && start_window "$work/bad.map" && {
  wait_for grep -q '^message Not A Valid Map File | ' "$trace" || fail "no message: $(grep '^message' "$trace")"
  box=$(xdotool search --sync --onlyvisible --pid "$app" --name '^Quillmark$' | head -n 1)
  read -r bx by bw bh < <(xdotool getwindowgeometry --shell "$box" | awk -F= '/^(X|Y|WIDTH|HEIGHT)=/ {printf "%s ", $2}')
  read -r _ wx wy ww wh _ < <(grep '^window ' "$trace" | tail -n 1)
  cx=$((bx + bw / 2)) cy=$((by + bh / 2))
  if ((cx < wx || cx > wx + ww || cy < wy || cy > wy + wh)); then
    fail "the message's centre ($cx, $cy) lies outside the window ($wx, $wy, ${ww}x$wh)"
  fi
  xdotool key Return
}

# "Open the Written Map After Add", ticked in the File menu by keyboard: after Add
# and its two messages, answered with Enter, the window goes on with the written map.
row="going on after a write"
wanted && mkdir -p "$work/going" && cp "$bin/demo.map" "$work/going/demo.map" &&
  stage_demo "$work/going/demo.map" && {
  # The pointer off the menu's way (the File menu reaches down to All Done Here),
  # so that no item is under it when the key is pressed.
  xdotool mousemove $(point_at Frame7)
  xdotool key alt+f
  sleep 0.3
  xdotool key w
  wait_for grep -q '^ran GoOnAction_Toggled$' "$trace" || fail "the menu item was not ticked"
  add_one_copy
  wait_for grep -q '^message Are you Sure' "$trace" || fail "no question"
  sleep 0.3
  xdotool key Return
  wait_for grep -q '^message Congrats' "$trace" || fail "no success message: $(grep '^message' "$trace")"
  sleep 0.3
  xdotool key Return
  wait_for test "$(text_of txtfile)" = "$work/going/demo.map.map" || fail "the written map was not opened"
  wait_for test "$(text_of Label1)" = "2. Current Chunks:5" || fail "not staged again: $(text_of Label1)"
  [ "$(text_of addthis0)" = "[ ] Add Chunk" ] || fail "the rows were kept"
  kill -0 "$app" 2>/dev/null || fail "the program ended"
}

# "Find Reflexives..." by keyboard: the File menu's mnemonic, the arrow keys in the
# dialog and Enter take the second reflexive into Offset and Size.
row="find reflexives by keyboard"
wanted && start_window "$bin/demo.map" && {
  wait_for test "$(items_of vehiList)" -gt 0 || fail "the demo map's tags are not listed"
  click vehiList
  xdotool key Down
  xdotool key alt+f
  sleep 0.3
  xdotool key f
  sleep 0.6
  xdotool key Down Return
  wait_for grep -q '^ran FindAction_Click$' "$trace" || fail "the finder did not run"
  wait_for test "$(text_of chuckoffset)" = 312 || fail "Offset holds '$(text_of chuckoffset)'"
  [ "$(text_of Chucksize)" = 32 ] || fail "Size holds '$(text_of Chucksize)'"
}

# The window starts, opens the demo map and stages it within 300 MB of address
# space: nothing of it grows with a map.
row="start-up under a small memory limit"
if wanted && [ -z "${ASAN_OPTIONS:-}" ]; then
  MEMORY=300000 stage_demo && {
    [ "$(text_of Label1)" = "2. Current Chunks:4" ] || fail "not staged: $(text_of Label1)"
  }
fi

# The title names the version, and Ctrl+Q ends the program cleanly.
row="title and Ctrl+Q"
wanted && start_window && {
  title=$(xdotool search --pid "$app" --name '^Quillmark V' getwindowname %@ | head -n 1)
  case $title in
    "Quillmark V.$version"*) ;;
    *) fail "the title is '$title'" ;;
  esac
  xdotool key --clearmodifiers ctrl+q
  wait_for bash -c "! kill -0 $app 2>/dev/null" || fail "still running after Ctrl+Q"
  wait "$app"
  code=$?
  app=
  [ "$code" = 0 ] || fail "exit code $code"
}

echo "$failures failures"
[ "$failures" -eq 0 ]
