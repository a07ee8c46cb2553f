#!/usr/bin/env bash
# The shells' completions of quillmark-cli.
#   usage: completion_test.sh COMPLETIONS_FOLDER PROGRAMS_FOLDER
# The bash completion called as bash calls it, on a table of command lines; and
# both files read by their shells (and by shellcheck, where it is installed).
#
# Template names, tag names and file names here are made to run code if a
# completion ever expanded them: each would create a file named PWNED*.
# shellcheck disable=SC2016,SC2317 # such words are single-quoted on purpose;
# compopt is called by the completion.
set -u
export LC_ALL=C
completions=$(cd "$1" && pwd)
programs=$(cd "$2" && pwd)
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
  local commands=$'add\napply\ndump\ninfo\nreflexive\nreflexives\nremove\nsign\ntags\ntemplates'
  local maps=$'first.map\nfolder/\nmaps/\nodd/\nsecond.map'
  local recipes=$'folder/\nmaps/\nodd/\nsteps.json'
  local sign_options=$'--dry-run\n--force\n--help\n--json\n--output\n-f\n-h\n-n'
  local apply_options=$'--dry-run\n--force\n--help\n--json\n--output\n--sign\n--with-map\n-f\n-h\n-n'
  local tags=$'13A4\\ -\\ SCORPION\n960\\ -\\ WARTHOG\nE60\\ -\\ GHOST'
  # Each row: what bash inserts (sorted), then the words of the line.
  expect "$(sort <<<"$options"$'\n'"$commands"$'\nhelp')" ""
  expect $'reflexive\nreflexives\nremove' "re"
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

calls_test
finish
