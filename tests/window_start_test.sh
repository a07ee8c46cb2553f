#!/usr/bin/env bash
# The window program where there is no display to show it on: --help and --version
# answer, a wrong option is a usage error (2), and a start ends with a message and
# exit 1, never with an abort.
#   usage: window_start_test.sh PROGRAMS_FOLDER VERSION
set -u
bin=$1
version=$2
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# run EXPECTED_CODE ARGUMENTS...: the window with no display set; its output in $out.
run() {
  local expected=$1
  shift
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" 2>&1)
  local code=$?
  [ "$code" = "$expected" ] || fail "$* exited $code, not $expected: $out"
}

run 0 "$bin/quillmark" --version
[ "$out" = "quillmark $version" ] || fail "--version printed '$out'"
run 0 "$bin/quillmark" --help
grep -q '^Usage: .*quillmark \[options\] \[MAP\]$' <<<"$out" || fail "--help printed '$out'"
run 1 "$bin/quillmark"
grep -q 'no display to show the window on' <<<"$out" || fail "no display: '$out'"
# A display that is set but cannot be reached: Qt's fatal message, then exit 1.
run 1 DISPLAY=:12345 "$bin/quillmark"
grep -q 'quillmark: .*Qt platform plugin' <<<"$out" || fail "an unreachable display: '$out'"
# A file named after an option, given to --trace, asks for nothing.
run 1 "$bin/quillmark" --trace --help
# A wrong option or two maps are usage errors, told before a display is looked for.
run 2 "$bin/quillmark" --bogus
[ "$out" = $'quillmark: Unknown option \'bogus\'.\nTry \'quillmark --help\' for more.' ] || fail "--bogus printed '$out'"
run 2 "$bin/quillmark" a.map b.map

echo "$failures failures"
[ "$failures" -eq 0 ]
