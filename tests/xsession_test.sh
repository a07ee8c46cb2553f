#!/usr/bin/env bash
# The real window in a real X session: Xvfb with a window manager (twm), driven
# by X input from xdotool (keys, clicks, the wheel) as a user drives it, and read
# back through the window's trace (quillmark --trace FILE, app/window_trace.h).
#   usage: xsession_test.sh FOLDER VERSION SLOW_FLUSH DRAG_SOURCE
# FOLDER holds quillmark, plugin.xml and demo.map; VERSION is the program's;
# SLOW_FLUSH is the library that slows the output's flush (tests/support/slow_flush.cpp);
# DRAG_SOURCE a window to drag a file from (tests/support/drag_source.cpp).
# Each row starts the window afresh. Exit 77 (skipped) when a tool is missing.
set -u
bin=$1
version=$2
slow_flush=${3:-}
drag_source=${4:-}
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
# Alt+F4 closes a window, as the desktops' window managers have it.
printf 'RandomPlacement\nNoGrabServer\n"F4" = m : window : f.delete\n' >"$work/twmrc"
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
# is WANT COMMAND... and over N COMMAND...: the command's output, read afresh each
# time wait_for tries, is WANT, or a number above N.
is() { test "$("${@:2}")" = "$1"; }
over() { test "$("${@:2}")" -gt "$1"; }

# Fields of the last trace line about control NAME: visible x y width height
# enabled items text.
control() { awk -v n="$1" '$1 == "control" && $2 == n' "$trace" | tail -n 1 | cut -d' ' -f3-; }
text_of() { control "$1" | cut -d' ' -f8-; }
visible() { control "$1" | cut -d' ' -f1; }
items_of() { control "$1" | cut -d' ' -f7; }
ran() { grep -c "^ran $1\$" "$trace"; }
focus() { grep '^focus ' "$trace" | tail -n 1 | cut -d' ' -f2; }
window_is_active() { grep '^window ' "$trace" | tail -n 1 | grep -q ' active$'; }
last() { grep "^$1 " "$trace" | tail -n 1 | cut -d' ' -f2-; }
# answer KEY [TITLE]: once a window of the program with that title (a message
# box's, by default) is on the screen, the key.
answer() {
  timeout 10 xdotool search --sync --onlyvisible --pid "$app" --name "^${2:-Quillmark}\$" >/dev/null ||
    fail "no window '${2:-Quillmark}' to answer"
  sleep 0.2
  xdotool key "$1"
}
# open_menu KEY TITLE: the menu's mnemonic, and the wait until the menu is open.
open_menu() {
  xdotool key "alt+$1"
  wait_for is "$2" last menu || fail "the $2 menu did not open"
}

# A message box took the focus with it and is gone: the window is given it back,
# the pointer over it (off the File menu's way).
focus_window() {
  xdotool mousemove $(point_at Frame7)
  xdotool windowfocus "$(xdotool search --pid "$app" --name 'Quillmark V\.' | head -n 1)"
  wait_for window_is_active || fail "the window did not take the focus back"
}

# A control's text field (left part) and its drop-down arrow, on the screen.
point_at() { read -r _ x y w h _ < <(control "$1"); echo "$((x + w / 3)) $((y + h / 2))"; }
arrow_of() { read -r _ x y w h _ < <(control "$1"); echo "$((x + w - 8)) $((y + h / 2))"; }
click() { xdotool mousemove $(point_at "$1") click 1; sleep 0.2; }
settle() { sleep 0.6; }

# start_window [ARGUMENTS...]: a fresh window with its own settings (those of the
# window before with KEEP_SETTINGS=1), the pointer over it so that it has the focus.
# FLUSH_SECONDS=N slows the output's flush by N seconds.
start_window() {
  [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
  : >"$trace"
  [ -n "${KEEP_SETTINGS:-}" ] || rm -rf "$work/config"
  local preload= asan=${ASAN_OPTIONS:-}
  if [ -n "${FLUSH_SECONDS:-}" ]; then
    preload=$slow_flush
    # The sanitizers' runtime need not come first of the preloaded libraries.
    [ -n "$asan" ] && asan="$asan:verify_asan_link_order=0"
  fi
  # MEMORY=KIB runs the window under that address-space limit.
  QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" HOME="$work/home" \
    LD_PRELOAD="$preload" SLOW_FLUSH_SECONDS="${FLUSH_SECONDS:-}" ASAN_OPTIONS="$asan" \
    ${AS_NOBODY:+setpriv --reuid=nobody --regid=nogroup --clear-groups} \
    bash -c 'ulimit -v "${MEMORY:-unlimited}" && exec "$@"' quillmark "${program:-$bin}/quillmark" --trace "$trace" "$@" \
    >>"$work/app.log" 2>&1 &
  app=$!
  wait_for grep -q '^window ' "$trace" || { fail "the window did not appear"; return 1; }
  # The window manager places each new window a little further on; this one goes
  # back to the top left, so that all of it stays on the screen.
  local window
  window=$(xdotool search --sync --pid "$app" --name 'Quillmark V\.' | head -n 1)
  xdotool windowmove --sync "$window" 20 20 2>/dev/null
  sleep 0.3
  read -r _ x y _ < <(grep '^window ' "$trace" | tail -n 1)
  xdotool mousemove $((x + 5)) $((y + 5))
  wait_for window_is_active || fail "the window did not become active"
}

# Opens a map (the demo map by default), chooses its first tag and the Seats
# template, and stages: with a click on All Done Here, or with STAGE_KEY=KEYS
# pressed in the tag box.
stage_demo() {
  start_window "${1:-$bin/demo.map}" || return 1
  wait_for over 0 items_of vehiList || fail "the demo map's tags are not listed"
  click vehiList
  xdotool key Down
  click plugcombo
  xdotool key Down
  wait_for is 240 text_of chuckoffset || fail "the Seats template was not chosen"
  if [ -n "${STAGE_KEY:-}" ]; then
    click vehiList
    xdotool key "$STAGE_KEY"
  else
    click LoadMap
  fi
  wait_for is 1 visible Frame3 || fail "staging did not show the full window"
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

# drag_map MAP CONTROL: MAP dragged from another program's window (as from a file
# manager) and dropped on the control. The window the map came from answers the
# drop's questions until end_drag.
drag_map() {
  QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/run" "$drag_source" "$1" >>"$work/app.log" 2>&1 &
  source_app=$!
  local source_window sx sy tx ty tw th
  source_window=$(xdotool search --sync --pid "$source_app" --name '^drag source$' | head -n 1)
  sleep 0.5
  read -r sx sy < <(xdotool getwindowgeometry --shell "$source_window" | awk -F= '/^(X|Y)=/ {printf "%s ", $2}')
  read -r _ tx ty tw th _ < <(control "$2")
  xdotool mousemove $((sx + 60)) $((sy + 60)) mousedown 1
  for step in 1 2 3 4 5 6 7 8; do
    xdotool mousemove $((sx + 60 + (tx + tw / 2 - sx - 60) * step / 8)) $((sy + 60 + (ty + th / 2 - sy - 60) * step / 8))
    sleep 0.1
  done
  sleep 0.3
  xdotool mouseup 1
}
end_drag() {
  kill "$source_app" 2>/dev/null
  wait "$source_app" 2>/dev/null
}

# Ticks "Open the Written Map After Add" in the File menu by keyboard, adds one
# copy and answers the question with Enter.
add_one_copy_going_on() {
  # The pointer off the menu's way (the File menu reaches down to All Done Here),
  # so that no item is under it when the key is pressed.
  xdotool mousemove $(point_at Frame7)
  open_menu f File
  xdotool key w
  wait_for grep -q '^ran GoOnAction_Toggled$' "$trace" || fail "the menu item was not ticked"
  add_one_copy
  wait_for grep -q '^message Are you Sure' "$trace" || fail "no question"
  answer Return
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
  if [ "$runs" -gt 0 ]; then wait_for over "$before" ran "$handler"; fi
  settle
  local after=$(($(ran "$handler") - before))
  [ "$after" = "$runs" ] || fail "$handler ran $after times, not $runs"
  local check name want
  for check in "$@"; do
    if [[ $check == *=* ]]; then
      name=${check%%=*} want=${check#*=}
      wait_for is "$want" text_of "$name" || fail "$name holds '$(text_of "$name")', not '$want'"
    else
      name=${check%%#*} want=${check#*#}
      wait_for is "$want" items_of "$name" || fail "$name lists $(items_of "$name") items, not $want"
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
  add_one_copy_going_on
  wait_for grep -q '^message Congrats' "$trace" || fail "no success message: $(grep '^message' "$trace")"
  answer Return
  wait_for is "$work/going/demo.map.map" text_of txtfile || fail "the written map was not opened"
  wait_for is "2. Current Chunks:5" text_of Label1 || fail "not staged again: $(text_of Label1)"
  [ "$(text_of addthis0)" = "[ ] Add Chunk" ] || fail "the rows were kept"
  kill -0 "$app" 2>/dev/null || fail "the program ended"
}

# "Find Reflexives..." by keyboard: the File menu's mnemonic, the arrow keys in the
# dialog and Enter take the second reflexive into Offset and Size.
row="find reflexives by keyboard"
wanted && start_window "$bin/demo.map" && {
  wait_for over 0 items_of vehiList || fail "the demo map's tags are not listed"
  click vehiList
  xdotool key Down
  open_menu f File
  xdotool key f
  wait_for grep -q '^focus found$' "$trace" || fail "the finder's dialog did not take the focus"
  xdotool key Down Return
  wait_for grep -q '^ran FindAction_Click$' "$trace" || fail "the finder did not run"
  wait_for is 312 text_of chuckoffset || fail "Offset holds '$(text_of chuckoffset)'"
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

# Help > About Quillmark by keyboard: the version, the licence and the home page.
row="help about"
wanted && start_window && {
  open_menu h Help
  xdotool key a
  wait_for grep -q "^message Quillmark V\.$version | " "$trace" || fail "no About box: $(grep '^message' "$trace")"
  grep '^message Quillmark V' "$trace" | grep -q 'General Public License.*https://quillmark\.org/' ||
    fail "the About box says: $(grep '^message Quillmark V' "$trace")"
  answer Return "About Quillmark"
  wait_for grep -q '^ran AboutAction_Click$' "$trace" || fail "the About box did not close"
}

# The title names the opened map before the program's caption, in the trace and on
# the window manager's title bar.
row="the title names the map"
wanted && start_window "$bin/demo.map" && {
  want="demo.map — Quillmark V.$version - by the Quillmark contributors"
  wait_for is "$want" last title || fail "the title is '$(last title)'"
  shown=$(xdotool getwindowname "$(xdotool search --pid "$app" --name 'Quillmark V\.' | head -n 1)")
  [ "$shown" = "$want" ] || fail "the window manager shows '$shown'"
}

# File > Open Recent after a restart: the map opened before is the first item.
row="open recent after a restart"
wanted && start_window "$bin/demo.map" && {
  wait_for over 0 items_of vehiList || fail "the demo map's tags are not listed"
  KEEP_SETTINGS=1 start_window && {
    open_menu f File
    xdotool key c
    wait_for is "Open Recent" last menu || fail "Open Recent did not open"
    xdotool key 1
    wait_for is "$bin/demo.map" text_of txtfile || fail "txtfile holds '$(text_of txtfile)'"
    wait_for over 0 items_of vehiList || fail "the recent map's tags are not listed"
  }
}

# A write whose flush takes seconds: the window shows the busy cursor, locks Add,
# opens its menu and repaints meanwhile, and then reports the write.
row="busy during a slow flush"
wanted && mkdir -p "$work/slow" && cp "$bin/demo.map" "$work/slow/demo.map" &&
  FLUSH_SECONDS=4 stage_demo "$work/slow/demo.map" && {
  add_one_copy
  wait_for grep -q '^message Are you Sure' "$trace" || fail "no question"
  answer Return
  wait_for is busy last cursor || fail "no busy cursor"
  [ "$(control AddSeat | cut -d' ' -f6)" = 0 ] || fail "Add could be pressed during the write"
  focus_window
  paints=$(last paints)
  open_menu f File
  xdotool key Escape
  wait_for over "$paints" last paints || fail "no repaint during the write"
  grep -q '^message Congrats' "$trace" && fail "the flush was not slow"
  for _ in $(seq 200); do grep -q '^message Congrats' "$trace" && break; sleep 0.05; done
  grep -q '^message Congrats' "$trace" || fail "no success message: $(grep '^message' "$trace")"
  wait_for is normal last cursor || fail "the busy cursor stayed"
  [ -s "$work/slow/demo.map.map" ] || fail "nothing was written"
  answer Return
}

# An output folder the user may not write: the refusal names it in full and offers
# a save dialog in the user's home, with the output's own name; Enter takes it.
row="write elsewhere after a refused folder"
if wanted; then
  mkdir -p "$work/locked" "$work/home" && cp "$bin/demo.map" "$work/locked/demo.map" && chmod 555 "$work/locked"
  # The superuser may write every folder: the window then runs as nobody.
  if [ "$(id -u)" = 0 ]; then
    # The program and its templates where nobody may read them.
    mkdir -p "$work/program" && cp "$bin/quillmark" "$bin/plugin.xml" "$work/program/" && program=$work/program
    chmod 755 "$work" && touch "$trace" && chmod 666 "$trace" && chown -R nobody "$work/home" && mkdir -p "$work/config" &&
      chown nobody "$work/config" && chown nobody "$work/run" && export AS_NOBODY=1
  fi
  KEEP_SETTINGS=1 stage_demo "$work/locked/demo.map" && {
    add_one_copy
    wait_for grep -q "^message The Output Map Could Not Be Written | $work/locked: Permission denied" "$trace" ||
      fail "no refusal naming the folder: $(grep '^message' "$trace")"
    answer Return
    wait_for grep -q "^save dialog Write the Map Elsewhere | $work/home/demo.map.map$" "$trace" ||
      fail "no save dialog: $(grep '^save dialog' "$trace")"
    answer Return "Write the Map Elsewhere"
    wait_for grep -q "^message Are you Sure.* | $work/home/demo.map.map" "$trace" || fail "no question for the new place"
    answer Return
    wait_for test -s "$work/home/demo.map.map" || fail "the map was not written in the home folder"
    [ -e "$work/locked/demo.map.map" ] && fail "a map was written in the refused folder"
    answer Return
  }
  unset AS_NOBODY program
fi

# A map dragged from another program's window and dropped on the window opens as
# File > Open opens it.
row="a dropped map opens"
if wanted && [ -x "$drag_source" ]; then
  start_window && {
    drag_map "$bin/demo.map" Frame1
    wait_for grep -q '^ran OpenDropped$' "$trace" || fail "nothing was dropped"
    wait_for is "$bin/demo.map" text_of txtfile || fail "txtfile holds '$(text_of txtfile)'"
    end_drag
  }
fi

# A map dropped during a slow write: the window says that a map is being written,
# and opens nothing.
row="a drop during a slow write"
if wanted && [ -x "$drag_source" ]; then
  mkdir -p "$work/dropping" && cp "$bin/demo.map" "$work/dropping/demo.map" && cp "$bin/demo.map" "$work/other.map" &&
    FLUSH_SECONDS=4 stage_demo "$work/dropping/demo.map" && {
    add_one_copy
    wait_for grep -q '^message Are you Sure' "$trace" || fail "no question"
    answer Return
    wait_for is busy last cursor || fail "no busy cursor"
    drag_map "$work/other.map" Frame1
    wait_for grep -q '^message A Map Is Being Written | No map is opened until the write has ended: drop the map again then\.$' \
      "$trace" || fail "the drop said: $(grep '^message' "$trace" | tail -n 1)"
    end_drag
    read -r _ wx wy ww wh _ < <(grep '^window ' "$trace" | tail -n 1)
    xdotool mousemove $((wx + ww / 2)) $((wy + wh / 2))
    answer Return
    for _ in $(seq 200); do grep -q '^message Congrats' "$trace" && break; sleep 0.05; done
    grep -q '^message Congrats' "$trace" || fail "no success message: $(grep '^message' "$trace")"
    [ "$(text_of txtfile)" = "$work/dropping/demo.map" ] || fail "txtfile holds '$(text_of txtfile)'"
    answer Return
  }
fi

# The keyboard's way through the window: Alt+D stages, Alt+I, Alt+O and Alt+C tick
# their boxes, Alt+R reaches the Reflexive File frame's box, and Ctrl+Return
# presses Add from the tag box, some twenty Tabs away.
row="mnemonics and Ctrl+Return"
wanted && mkdir -p "$work/keys" && cp "$bin/demo.map" "$work/keys/demo.map" &&
  STAGE_KEY=alt+d stage_demo "$work/keys/demo.map" && {
  wait_for is "2. Current Chunks:4" text_of Label1 || fail "not staged: $(text_of Label1)"
  xdotool key alt+i
  wait_for is "[x] Inject As New" text_of Closemap || fail "Alt+I: $(text_of Closemap)"
  xdotool key alt+o
  wait_for is "[x] Other Reflex" text_of Check2 || fail "Alt+O: $(text_of Check2)"
  xdotool key alt+c
  wait_for is "[x] Current Reflex" text_of Check1 || fail "Alt+C: $(text_of Check1)"
  xdotool key alt+r
  wait_for is Check3 focus || fail "Alt+R took the focus to '$(focus)'"
  click vehiList
  xdotool key ctrl+Return
  wait_for grep -q '^message Are you Sure' "$trace" || fail "Ctrl+Return did not press Add"
  answer Escape
  wait_for grep -q '^ran AddSeat_Click$' "$trace" || fail "Add did not end"
  [ -e "$work/keys/demo.map.map" ] && fail "a map was written after No"
  kill -0 "$app" 2>/dev/null || fail "the program ended"
}

# A write whose flush takes seconds, with the written map to be opened next:
# Ctrl+O meanwhile says that a map is being written, Alt+F4 is held back, and the
# message after the write says that the window closes, which it then does.
row="open and close during a slow write"
wanted && mkdir -p "$work/closing" && cp "$bin/demo.map" "$work/closing/demo.map" &&
  FLUSH_SECONDS=4 stage_demo "$work/closing/demo.map" && {
  add_one_copy_going_on
  wait_for is busy last cursor || fail "no busy cursor"
  focus_window
  xdotool key ctrl+o
  wait_for grep -q '^message A Map Is Being Written | No map is opened until the write has ended: use File > Open again then\.$' \
    "$trace" || fail "Ctrl+O said: $(grep '^message' "$trace" | tail -n 1)"
  # The box comes up over the window's middle, under the pointer, which gives it
  # the focus.
  read -r _ wx wy ww wh _ < <(grep '^window ' "$trace" | tail -n 1)
  xdotool mousemove $((wx + ww / 2)) $((wy + wh / 2))
  answer Return
  focus_window
  xdotool key alt+F4
  for _ in $(seq 200); do grep -q '^message Congrats' "$trace" && break; sleep 0.05; done
  grep -q '^message Congrats.* | .*The window closes once this message is dismissed' "$trace" ||
    fail "the message after the write: $(grep '^message Congrats' "$trace")"
  grep -q 'The window stays open' "$trace" && fail "the message said that the window stays open"
  kill -0 "$app" 2>/dev/null || fail "the program ended before the message was dismissed"
  answer Return
  wait_for bash -c "! kill -0 $app 2>/dev/null" || fail "the window stayed open"
  [ -s "$work/closing/demo.map.map" ] || fail "nothing was written"
  grep -q '^ran OpenDropped$\|open dialog' "$trace" && fail "a map was opened during the write"
}

# The title names the version, and Ctrl+Q ends the program cleanly.
row="title and Ctrl+Q"
wanted && start_window && {
  title=$(xdotool search --pid "$app" --name 'Quillmark V\.' getwindowname %@ | head -n 1)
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
