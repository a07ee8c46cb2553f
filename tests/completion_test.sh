#!/usr/bin/env bash
# The bash completion of quillmark-cli, called as bash calls it on a few command
# lines; and the zsh completion read by zsh, where zsh is installed.
#   usage: completion_test.sh COMPLETIONS_FOLDER PROGRAMS_FOLDER
set -u
completions=$1
cli=$2/quillmark-cli
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
: >first.map
: >second.map
: >notes.txt
mkdir folder
cat >plugin.xml <<'XML'
<plugin><vehi><struct><n>Seats</n><o>240</o><s>176</s></struct>
<struct><n>Rear Seats</n><o>248</o><s>176</s></struct></vehi>
<weap><struct><n>Barrels</n><o>64</o><s>44</s></struct></weap></plugin>
XML

# shellcheck source=/dev/null
source "$completions/quillmark-cli.bash"

# complete WORD... : the completion of the last word, one a line, sorted.
complete_line() {
  COMP_WORDS=("$cli" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _quillmark_cli
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

expect() {  # expect "WANTED LINES" WORD...
  local wanted=$1
  shift
  local got
  got=$(complete_line "$@")
  [ "$got" = "$wanted" ] || fail "quillmark-cli $*: got [$got], wanted [$wanted]"
}

expect $'--help\n--version\nadd\napply\ndump\nhelp\ninfo\nreflexive\nreflexives\nremove\nsign\ntags\ntemplates' ""
expect $'reflexive\nreflexives\nremove' "re"
expect $'first.map\nfolder\nsecond.map' info ""
expect $'--dry-run' add first.map --dr
expect $'--force\n--from-map\n--from-tag' add first.map --f
expect $'--class\n--help\n--json' tags --
expect $'Rear Seats\nSeats' add first.map --plugin plugin.xml --template ""
expect $'Barrels' add first.map --plugin plugin.xml --class weap --template ""
expect $'folder\nplugin.xml' reflexive first.map --plugin ""
expect $'first.map\nfolder\nsecond.map' add first.map --output ""
expect "" add first.map --offset ""
expect $'templates' help te

if command -v zsh >/dev/null; then
  zsh -n "$completions/_quillmark-cli" || fail "zsh cannot read _quillmark-cli"
fi

echo "$failures failures"
[ "$failures" -eq 0 ]
