#!/usr/bin/env bash
# The manual pages against the programs' --help: every option each program (and
# each command of quillmark-cli) lists is described on its page, in the command's
# own section; and man renders both pages without a warning.
#   usage: manual_pages_test.sh PAGES_FOLDER PROGRAMS_FOLDER
set -u
pages=$1
bin=$2
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The long options a --help text lists, one a line.
options_of() { grep -oE '^ +(-[a-zA-Z], )?--[a-z][a-z-]*' | sed -E 's/.*--/--/' | sort -u; }
# How a page spells an option: roff's \- for each hyphen.
roff() { sed 's/-/\\-/g' <<<"$1"; }
# Lines of a page's section ".SS NAME", up to the next section.
section() { awk -v name="$2" '/^\.S[SH] / { inside = ($0 == ".SS " name) ; next } inside' "$1"; }

# Both programs answer --help without a display.
help_of() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" --help; }

window_help=$(help_of "$bin/quillmark") || fail "quillmark --help failed"
for option in $(options_of <<<"$window_help"); do
  grep -qF -- "$(roff "$option")" "$pages/quillmark.1" || fail "quillmark.1 does not describe $option"
done

cli_help=$(help_of "$bin/quillmark-cli") || fail "quillmark-cli --help failed"
for option in $(options_of <<<"$cli_help"); do
  grep -qF -- "$(roff "$option")" "$pages/quillmark-cli.1" || fail "quillmark-cli.1 does not describe $option"
done
commands=$(sed -n '/^Commands:/,/^$/p' <<<"$cli_help" | awk 'NF && $1 != "Commands:" { print $1 }')
[ -n "$commands" ] || fail "quillmark-cli --help lists no commands"
for command in $commands; do
  text=$(section "$pages/quillmark-cli.1" "$command")
  [ -n "$text" ] || { fail "quillmark-cli.1 has no section for $command"; continue; }
  for option in $(help_of "$bin/quillmark-cli" "$command" | options_of); do
    [ "$option" = --help ] && continue
    grep -qF -- "$(roff "$option")" <<<"$text" || fail "quillmark-cli.1 does not describe $option under $command"
  done
done

command -v man >/dev/null || fail "man is not installed (Debian package man-db)"
for page in "$pages/quillmark.1" "$pages/quillmark-cli.1"; do
  command -v man >/dev/null || break
  warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warns about $page: $warnings"
done

echo "$failures failures"
[ "$failures" -eq 0 ]
