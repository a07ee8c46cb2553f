#!/usr/bin/env bash
# The shells' completions of quillmark-cli.
#   usage: completion_test.sh COMPLETIONS_FOLDER PROGRAMS_FOLDER [calls|bash|zsh]
# calls (the default): the bash completion called as bash calls it, on a table of
# command lines; and both files read by their shells (and by shellcheck, where it
# is installed). bash, zsh: command lines typed into that shell, interactive in a
# terminal that tmux runs; exits 77 (skipped) where tmux or the shell is missing.
#
# Template names, tag names and file names here are made to run code if a
# completion ever expanded them: each would create a file named PWNED*.
# shellcheck disable=SC2016,SC2317 # such words are single-quoted on purpose; the
# screen checks are called through wait_for.
set -u
export LC_ALL=C
completions=$(cd "$1" && pwd)
programs=$(cd "$2" && pwd)
mode=${3:-calls}
test_script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
cli=$programs/quillmark-cli
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
finish() {
  for pwned in PWNED*; do [ -e "$pwned" ] && fail "a completion ran code from a file: $pwned exists"; done
  echo "$failures failures"
  [ "$failures" -eq 0 ]
  exit
}

case $mode in
  calls) ;;
  bash | zsh)
    command -v tmux >/dev/null || { echo "tmux is not installed: skipped"; exit 77; }
    command -v "$mode" >/dev/null || { echo "$mode is not installed: skipped"; exit 77; }
    ;;
  *) echo "usage: $0 COMPLETIONS_FOLDER PROGRAMS_FOLDER [calls|bash|zsh]" >&2; exit 2 ;;
esac
[ -f "$programs/demo.map" ] || { echo "FAIL: no demo.map beside quillmark-cli: build the demo_files target"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
: >first.map
: >second.map
: >notes.txt
: >steps.json
mkdir folder odd maps
for name in 'with space' '$cash' '`tick`' "it's" '*' '[a]'; do : >"odd/$name.map"; done
cat >plugin.xml <<'XML'
<plugin><vehi><struct><n>Seats</n><o>240</o><s>176</s></struct>
<struct><n>Rear Seats</n><o>248</o><s>176</s></struct>
<struct><n>Rear Seat Belts</n><o>256</o><s>8</s></struct></vehi>
<weap><struct><n>Barrels</n><o>64</o><s>44</s></struct></weap>
<bipd><struct><n>$(touch PWNED)</n><o>8</o><s>4</s></struct>
<struct><n>`touch PWNED2`</n><o>12</o><s>4</s></struct>
<struct><n>*</n><o>16</o><s>4</s></struct></bipd></plugin>
XML
cp "$programs/demo.map" maps/demo.map
# The demo map with two tag names that would run code: the names table (its
# offset is at 708 in the header) holds zero-terminated paths, and a run of zeros
# separates two like one; the list shows a name's last piece in upper case.
cp maps/demo.map maps/hostile.map
names_table=$(od -An -tu4 -j708 -N4 maps/hostile.map | tr -d ' ')
{
  printf '%s\0%s\0' 'v\`:>PWNED3` it'"'"'s "Q"' 'v\$(:>PWNED4)'
  head -c 64 /dev/zero
} | head -c 61 | dd of=maps/hostile.map bs=1 seek="$names_table" conv=notrunc status=none
[ "$("$cli" tags maps/hostile.map | sed -n 2p)" = 'E60 - $(:>PWNED4)' ] || fail "the hostile map lists $("$cli" tags maps/hostile.map)"

calls_test() {
  # shellcheck source=/dev/null
  source "$completions/quillmark-cli.bash"
  # Outside a completion bash has no options to set: this one notes that file
  # names were asked for, which bash then quotes as printf %q does and ends a
  # folder's with a slash.
  compopt() { [[ " $* " == *" -o filenames "* ]] && filenames=1; }

  # complete_line WORD...: the completion of the last word, as bash would insert
  # each reply, one a line, sorted.
  complete_line() {
    local filenames='' reply
    COMP_WORDS=("$cli" "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _quillmark_cli
    for reply in "${COMPREPLY[@]}"; do
      if [ -n "$filenames" ]; then
        printf '%q%s\n' "$reply" "$([ -d "$reply" ] && echo /)"
      else
        printf '%s\n' "$reply"
      fi
    done | sort
  }

  expect() {  # expect "WANTED LINES" WORD...
    local wanted=$1
    shift
    local got
    got=$(complete_line "$@")
    [ "$got" = "$wanted" ] || fail "quillmark-cli $*: got [$got], wanted [$wanted]"
  }

  local options=$'-h\n--help\n--version'
  local commands=$'add\napply\ndump\ninfo\nrecipe\nreflexive\nreflexives\nremove\nsign\ntags\ntemplates'
  local maps=$'first.map\nfolder/\nmaps/\nodd/\nsecond.map'
  local recipes=$'folder/\nmaps/\nodd/\nsteps.json'
  local sign_options=$'--dry-run\n--force\n--help\n--json\n--output\n-f\n-h\n-n'
  local apply_options=$'--check\n--dry-run\n--force\n--grow\n--help\n--ignore-fingerprints\n--json\n--output\n--sign\n--with-map\n-f\n-h\n-n'
  local tags=$'13A4\\ -\\ SCORPION\n960\\ -\\ WARTHOG\nE60\\ -\\ GHOST'
  # Each row: what bash inserts (sorted), then the words of the line.
  expect "$(sort <<<"$options"$'\n'"$commands"$'\nhelp')" ""
  expect $'recipe\nreflexive\nreflexives\nremove' "re"
  expect "$maps" info ""
  expect $'--dry-run' add first.map --dr
  expect $'--force\n--from-map\n--from-tag' add first.map --f
  expect $'--class\n--help\n--json' tags --
  expect "$sign_options" sign first.map -
  expect "" sign first.map -- -
  expect $'Rear\\ Seat\\ Belts\nRear\\ Seats\nSeats' add first.map --plugin plugin.xml --template ""
  expect $'Rear\\ Seat\\ Belts\nRear\\ Seats' add first.map --plugin plugin.xml --template R
  expect 'Rear\ Seats' add first.map --plugin plugin.xml --template 'Rear\ Seats'
  expect "Rear Seats" add first.map --plugin plugin.xml --template "'Rear Seats"
  expect 'Rear Seat Belts' add first.map --plugin plugin.xml --template '"Rear Seat B'
  expect $'Barrels' add first.map --plugin plugin.xml --class weap --template ""
  # Each quoted goes on with a backslash: the first is quoted otherwise, or bash
  # would insert that lone backslash.
  expect $'\'$(touch PWNED)\'\n\\*\n\\`touch\\ PWNED2\\`' add first.map --plugin plugin.xml --class bipd --template ""
  expect $'*\n\\$(touch PWNED)\n\\`touch PWNED2\\`' add first.map --plugin plugin.xml --class bipd --template '"'
  expect '\$\(touch\ PWNED\)' add first.map --plugin plugin.xml --class bipd --template '\$'
  expect "\$(touch PWNED)" add first.map --plugin plugin.xml --class bipd --template "'\$"
  expect $'folder/\nmaps/\nodd/\nplugin.xml' reflexive first.map --plugin ""
  expect "$maps" add first.map --output ""
  expect $'odd/\\$cash.map\nodd/\\*.map\nodd/\\[a\\].map\nodd/\\`tick\\`.map\nodd/it\\\'s.map\nodd/with\\ space.map' info odd/
  expect 'odd/with\ space.map' info odd/w
  expect 'odd/\$cash.map' info 'odd/\$'
  expect 'odd/\$cash.map' dump first.map --from-map '"odd/$'
  expect "odd/it\\'s.map" info "odd/it\\'"
  expect '' info 'odd/\*x'
  expect "show" recipe ""
  expect "$recipes" recipe show ""
  expect "$recipes" apply first.map ""
  expect "steps.json" apply first.map st
  expect "$apply_options" apply first.map steps.json ""  # no argument is left: the options
  expect "$recipes" add first.map --record ""
  expect "$recipes" remove first.map --record = ""
  expect "$tags" add maps/demo.map --tag ""
  expect '960\ -\ WARTHOG' remove maps/demo.map --tag 9
  expect "960 - WARTHOG" add maps/demo.map --tag "'9"
  expect '--tag=960\ -\ WARTHOG' add maps/demo.map --tag=9  # one word where = breaks no word
  expect '960\ -\ WARTHOG' add maps/demo.map --tag = 9
  expect '1220\ -\ BATTLE_RIFLE' add maps/demo.map --class weap --tag ""
  expect '13A4\ -\ SCORPION' add first.map --from-map maps/demo.map --from-tag 1
  expect '13A4\ -\ SCORPION' add maps/demo.map --from-tag 1
  expect $'960\\ -\\ \\`\\:\\>PWNED3\\`\\ IT\\\'S\\ \\"Q\\"' add maps/hostile.map --tag 9
  expect 'E60\ -\ \$\(\:\>PWNED4\)' add maps/hostile.map --tag E
  expect "" add first.map --tag ""  # an empty map file lists no tags
  expect "" add first.map --offset ""
  expect $'templates' help te

  bash -n "$completions/quillmark-cli.bash" || fail "bash cannot read quillmark-cli.bash"
  if command -v zsh >/dev/null; then
    zsh -n "$completions/_quillmark-cli" || fail "zsh cannot read _quillmark-cli"
  fi
  if command -v shellcheck >/dev/null; then
    shellcheck "$completions/quillmark-cli.bash" "$test_script" || fail "shellcheck has findings"
  fi
}

# The typed test: one tmux server of its own, on a socket in the work folder.
tmux_() { tmux -S "$work/tmux.socket" -f /dev/null "$@"; }
session=completion-$mode-$$
pane=''
cursor=''

# wait_for CHECK...: reads the screen into `pane` and where the cursor is into
# `cursor`, until CHECK succeeds on them, for at most 20 seconds; counts the waits
# that ran out in `timeouts`.
wait_for() {
  local deadline=$((SECONDS + 20))
  while :; do
    pane=$(tmux_ capture-pane -p -t "$session" | sed 's/ *$//')
    cursor=$(tmux_ display-message -p -t "$session" '#{cursor_x},#{cursor_y}')
    "$@" && return 0
    if ((SECONDS >= deadline)); then
      timeouts=$((timeouts + 1))
      return 1
    fi
    sleep 0.05
  done
}
timeouts=0
screen_is() { [ "$(sed '/^$/d' <<<"$pane")" = "$1" ]; }
# The command line, first on a clear screen, as capture-pane shows it: without the
# blanks at its end.
line_shows() { [ "$(sed -n 1p <<<"$pane")" = "${1%"${1##*[! ]}"}" ]; }
# The command line or the cursor moved from STATE (as `state` tells it).
moved_from() { [ "$(state)" != "$1" ]; }
state() { printf '%s@%s' "$(sed -n 1p <<<"$pane")" "$cursor"; }
has_line() { grep -qxF -- "$1" <<<"$pane"; }
ends_with_prompt() { [ "$(sed '/^$/d' <<<"$pane" | tail -n 1)" = "qm>" ]; }
# Each WORD on the screen between blanks, as a list of completions shows it.
shows_words() {
  local word screen=" ${pane//$'\n'/ } "
  for word; do [[ $screen == *" $word "* ]] || return 1; done
}

# start_typing TEXT: a clear screen, and TEXT typed after the prompt. After three
# waits in vain the shell is taken to be stuck, and the cases left are not tried.
start_typing() {
  if ((timeouts >= 3)); then
    [ "$timeouts" -eq 3 ] && fail "$mode: three waits ran out, the cases after [$1] are not tried"
    timeouts=4
    return 1
  fi
  tmux_ send-keys -t "$session" C-u C-l
  wait_for screen_is "qm>" || fail "no clear screen: [$pane]"
  tmux_ send-keys -t "$session" -l "$1"
  wait_for line_shows "qm> $1" || fail "[$1] not typed: [$pane]"
}

# typed_inserts TEXT WORD...: TEXT typed and Tab pressed, then the line run as the
# arguments of `args`, which shows each argument; the last ones are to be WORD...
typed_inserts() {
  local typed=$1
  shift
  start_typing "$typed" || return
  local before
  before=$(state)
  tmux_ send-keys -t "$session" Tab
  wait_for moved_from "$before" || fail "$mode: Tab after [$typed] changed nothing"
  tmux_ send-keys -t "$session" C-a
  tmux_ send-keys -t "$session" -l "args "
  tmux_ send-keys -t "$session" Enter
  if ! wait_for has_line "args end"; then
    fail "$mode: [$typed] did not run: [$pane]"
    # A quote left open: the shell asks for the rest of the line.
    tmux_ send-keys -t "$session" C-c
    wait_for ends_with_prompt
    return
  fi
  local wanted
  wanted=$(printf '[%s]\n' "$@")
  local got
  got=$(grep '^\[' <<<"$pane" | tail -n $#)
  [ "$got" = "$wanted" ] || fail "$mode: Tab after [$typed] gave the arguments [$got], wanted [$wanted]: [$pane]"
}

# typed_lists TEXT WORD...: TEXT typed and Tab pressed twice: the list shows each
# WORD. (The first Tab may insert what the words share, the second lists them.)
typed_lists() {
  local typed=$1
  shift
  start_typing "$typed" || return
  tmux_ send-keys -t "$session" Tab Tab
  wait_for shows_words "$@" || fail "$mode: Tab after [$typed] lists [$pane], wanted the words $*"
}

# The server and the shell gone, then the work folder.
stop_tmux() {
  tmux_ kill-server 2>/dev/null
  local deadline=$((SECONDS + 10))
  while kill -0 "$shell_pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.05; done
  rm -rf "$work"
}
shell_pid=''

typed_test() {
  # The shell's start-up, typed in at its first prompt: the completion, a prompt
  # to wait for and `args`.
  local startup
  if [ "$mode" = bash ]; then
    startup="PS1='qm> '; source '$completions/quillmark-cli.bash'"
  else
    startup="PS1='qm> '; fpath=('$completions' \$fpath); autoload -Uz compinit && compinit -u; bindkey -e"
  fi
  startup+="; args() { printf '[%s]\\n' \"\$@\"; echo args end; }; cd '$work'"
  local -a environment=(HOME="$work" HISTFILE=/dev/null PATH="$programs:/usr/bin:/bin" TERM=screen LANG=C.UTF-8)
  local variable
  for variable in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS; do
    [ -n "${!variable:-}" ] && environment+=("$variable=${!variable}")
  done
  local shell_command=(env -i "${environment[@]}")
  if [ "$mode" = bash ]; then shell_command+=(bash --norc --noprofile -i); else shell_command+=(zsh -f); fi
  tmux_ new-session -d -s "$session" -x 200 -y 50 "$(printf '%q ' "${shell_command[@]}")" ||
    { fail "tmux cannot start $mode"; return; }
  shell_pid=$(tmux_ display-message -p -t "$session" '#{pane_pid}')
  trap stop_tmux EXIT
  tmux_ send-keys -t "$session" -l "$startup"
  tmux_ send-keys -t "$session" Enter
  wait_for has_line "qm>" || { fail "$mode did not start: [$pane]"; return; }

  # Each shell shows the words of a list quoted as it would insert them.
  local -a templates hostile_tags
  if [ "$mode" = bash ]; then
    templates=("'\$(touch PWNED)'" '\`touch\ PWNED2\`' '\*')
    hostile_tags=('13A4\ -\ SCORPION' 'E60\ -\ \$\(\:\>PWNED4\)')
  else
    templates=('\$\(touch\ PWNED\)' '\`touch\ PWNED2\`' '\*')
    hostile_tags=('13A4\ -\ SCORPION' 'E60\ -\ \$\(:\>PWNED4\)')
  fi
  typed_lists "quillmark-cli add first.map --plugin plugin.xml --class bipd --template " "${templates[@]}"
  typed_inserts "quillmark-cli add first.map --plugin plugin.xml --class bipd --template \\\$" \
    --template '$(touch PWNED)'
  typed_inserts "quillmark-cli add first.map --plugin plugin.xml --template R" --template "Rear Seat"
  typed_inserts "quillmark-cli add first.map --plugin plugin.xml --template Rear\\ Seats" --template "Rear Seats"
  typed_lists "quillmark-cli add maps/hostile.map --tag " "${hostile_tags[@]}"
  typed_inserts "quillmark-cli add maps/hostile.map --tag E" --tag 'E60 - $(:>PWNED4)'
  typed_inserts "quillmark-cli add maps/hostile.map --tag 9" --tag "960 - \`:>PWNED3\` IT'S \"Q\""
  typed_inserts "quillmark-cli add maps/demo.map --tag 9" --tag "960 - WARTHOG"
  typed_inserts "quillmark-cli add maps/demo.map --tag '9" --tag "960 - WARTHOG"
  typed_inserts "quillmark-cli info odd/w" "odd/with space.map"
  typed_inserts "quillmark-cli info odd/\\\$" "odd/\$cash.map"
  typed_inserts "quillmark-cli info odd/\\\`" "odd/\`tick\`.map"
  typed_inserts "quillmark-cli info odd/it" "odd/it's.map"
  typed_inserts "quillmark-cli apply first.map st" first.map steps.json
  typed_inserts "quillmark-cli remove first.map --record st" --record steps.json
  typed_inserts "quillmark-cli remove first.map --record=st" --record=steps.json
  typed_inserts "quillmark-cli add maps/demo.map --tag=9" "--tag=960 - WARTHOG"
  typed_lists "quillmark-cli sign first.map -" -f -n --force --dry-run
}

if [ "$mode" = calls ]; then calls_test; else typed_test; fi
finish
