#!/usr/bin/env bash
# Runs the same requests through two builds of quillmark-cli and compares them,
# request by request: every file the request leaves in its folder (cmp), what
# each step printed on stdout and stderr (the build's own paths replaced by a
# placeholder) and each step's exit code. One line per request, "same" or
# "differs" followed by what differs; the exit code is 0 where everything is the
# same, 1 where anything differs, 2 on a usage error.
#
#   tools/compare_builds.sh OLD_CLI NEW_CLI [MAP]
#
# Without MAP it takes the demo map shipped beside OLD_CLI (build/bin/demo.map),
# else beside NEW_CLI, else demo/demo.map of this tree. The template file given
# with --plugin is likewise OLD's plugin.xml, so that both builds read the same
# one; one request reads each build's own (the default beside the program).
# Each request runs in a fresh folder per build holding only in.map and
# plugin.xml; chains of edits (add, then add again on the map it wrote; record a
# recipe, then apply it) run whole in that folder, as a user runs them.
#
# KEEP=1 keeps the work folder and says where it is.

# The requests (req_*) and q are called by name, which shellcheck cannot follow.
# shellcheck disable=SC2317
set -euo pipefail

usage() {
  printf 'usage: %s OLD_CLI NEW_CLI [MAP]\n' "${0##*/}" >&2
  exit 2
}

if [ "$#" -lt 2 ] || [ "$#" -gt 3 ]; then usage; fi

absolute() {
  local dir
  dir=$(cd -- "$(dirname -- "$1")" && pwd -P) || return 1
  printf '%s/%s\n' "$dir" "$(basename -- "$1")"
}

for cli in "$1" "$2"; do
  if [ ! -f "$cli" ] || [ ! -x "$cli" ]; then
    printf '%s: not an executable file: %s\n' "${0##*/}" "$cli" >&2
    exit 2
  fi
done
OLD_CLI=$(absolute "$1")
NEW_CLI=$(absolute "$2")
OLD_BIN=$(dirname -- "$OLD_CLI")
NEW_BIN=$(dirname -- "$NEW_CLI")
SOURCE_DIR=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)

first_file() {
  local f
  for f in "$@"; do
    if [ -f "$f" ]; then
      printf '%s\n' "$f"
      return 0
    fi
  done
  return 1
}

if [ "$#" -eq 3 ]; then
  if [ ! -f "$3" ]; then
    printf '%s: no such map: %s\n' "${0##*/}" "$3" >&2
    exit 2
  fi
  MAP=$(absolute "$3")
else
  MAP=$(first_file "$OLD_BIN/demo.map" "$NEW_BIN/demo.map" "$SOURCE_DIR/demo/demo.map") || {
    printf '%s: no demo.map beside either program nor in %s/demo\n' "${0##*/}" "$SOURCE_DIR" >&2
    exit 2
  }
fi
PLUGIN=$(first_file "$OLD_BIN/plugin.xml" "$NEW_BIN/plugin.xml" "$SOURCE_DIR/demo/plugin.xml") || {
  printf '%s: no plugin.xml beside either program nor in %s/demo\n' "${0##*/}" "$SOURCE_DIR" >&2
  exit 2
}

# The version each build states: the one text that must differ between two
# releases, so recipes' recordedBy and --version are compared without it.
version_of() {
  local line
  line=$("$1" --version </dev/null 2>/dev/null | head -n 1) || true
  printf '%s\n' "${line#quillmark-cli }"
}
OLD_VERSION=$(version_of "$OLD_CLI")
NEW_VERSION=$(version_of "$NEW_CLI")

ROOT=$(mktemp -d "${TMPDIR:-/tmp}/compare-builds.XXXXXX")
if [ "${KEEP:-0}" = 1 ]; then
  trap 'printf "kept %s\n" "$ROOT"' EXIT
else
  trap 'rm -rf -- "$ROOT"' EXIT
fi

export LC_ALL=C.UTF-8 TZ=UTC

# ---------------------------------------------------------------------------
# What a request runs. The parameters come from the reference build (OLD) on
# the map, so that both builds get the same arguments.

ref_tags=$("$OLD_CLI" tags "$MAP" </dev/null 2>/dev/null) || ref_tags=""
TAGS=()
ITEM=""
while IFS= read -r line; do
  hex=${line%% *}
  if [[ "$hex" =~ ^[0-9A-Fa-f]+$ ]]; then
    TAGS+=("$hex")
    [ -n "$ITEM" ] || ITEM=$line
  fi
done <<<"$ref_tags"
if [ "${#TAGS[@]}" -eq 0 ]; then
  printf '%s: %s lists no vehi tag for %s\n' "${0##*/}" "$OLD_CLI" "$MAP" >&2
  exit 2
fi

# The first reflexive of a tag with at least one chunk: "FIELD SIZE".
reflexive_of() {
  local out line
  out=$("$OLD_CLI" reflexives "$MAP" --tag "$1" </dev/null 2>/dev/null) || return 1
  while IFS= read -r line; do
    if [[ "$line" =~ ^([0-9]+):\ ([0-9]+)\ chunks?\ of\ ([0-9]+)\ bytes ]] && [ "${BASH_REMATCH[2]}" -ge 1 ]; then
      printf '%s %s\n' "${BASH_REMATCH[1]}" "${BASH_REMATCH[3]}"
      return 0
    fi
  done <<<"$out"
  return 1
}

T1=""
for tag in "${TAGS[@]}"; do
  if found=$(reflexive_of "$tag"); then
    T1=$tag
    read -r FIELD SIZE <<<"$found"
    break
  fi
done
if [ -z "$T1" ]; then
  printf '%s: no vehi tag of %s has a reflexive with chunks\n' "${0##*/}" "$MAP" >&2
  exit 2
fi
# The tag to copy from: another one with a reflexive of that size at that field.
T2=$T1
for tag in "${TAGS[@]}"; do
  [ "$tag" != "$T1" ] || continue
  if out=$("$OLD_CLI" reflexives "$MAP" --tag "$tag" </dev/null 2>/dev/null) &&
    grep -Eq "^$FIELD: [1-9][0-9]* chunks? of $SIZE bytes" <<<"$out"; then
    T2=$tag
    break
  fi
done
TEMPLATE=$("$OLD_CLI" templates --plugin "$PLUGIN" </dev/null 2>/dev/null | head -n 1) || TEMPLATE=""
[ -n "$TEMPLATE" ] || TEMPLATE=Seats

# ---------------------------------------------------------------------------
# Running a step: q ARGS... runs the build's program with ARGS in the request's
# folder and keeps its stdout, stderr, exit code and command line.

q() {
  STEP=$((STEP + 1))
  local log="$LOG_DIR/$STEP"
  printf '%q ' quillmark-cli "$@" >"$log.cmd"
  local rc=0
  "$CLI" "$@" >"$log.out" 2>"$log.err" </dev/null || rc=$?
  printf '%s\n' "$rc" >"$log.rc"
}

# The build's own paths, and its version where it states it, become placeholders.
normalise_text() {
  WORK="$1" CLI_PATH="$2" BIN="$3" VERSION="$4" perl -pe '
    s/\Q$ENV{WORK}\E/<WORK>/g;
    s/\Q$ENV{CLI_PATH}\E/<CLI>/g;
    s/\Q$ENV{BIN}\E/<BIN>/g;
    if (length $ENV{VERSION}) {
      s/\bQuillmark \Q$ENV{VERSION}\E(?![\w.])/Quillmark <VERSION>/g;
      s/^quillmark-cli \Q$ENV{VERSION}\E$/quillmark-cli <VERSION>/;
    }'
}

# A recipe names the version that recorded it; that alone is normalised.
normalise_recipe() {
  VERSION="$1" perl -pe '
    s/("recordedBy":\s*"Quillmark )\Q$ENV{VERSION}\E"/$1<VERSION>"/ if length $ENV{VERSION};'
}

# ---------------------------------------------------------------------------
# The requests. Each runs in its fresh folder holding in.map and plugin.xml.

PLUGIN_ARGS=(--plugin plugin.xml)

req_help() {
  q --help
  q help
  local command
  for command in info tags reflexive reflexives add remove sign dump templates apply recipe; do
    q "$command" --help
  done
  q --version
}
req_info() {
  q info in.map
  q info in.map --json
}
req_tags() {
  q tags in.map
  q tags in.map --json
  q tags in.map --class vehi --json
  q tags in.map --class weap
}
req_templates() {
  q templates "${PLUGIN_ARGS[@]}"
  q templates "${PLUGIN_ARGS[@]}" --json
  q templates
}
req_reflexive() {
  q reflexive in.map --tag "$T1" --offset "$FIELD" --size "$SIZE"
  q reflexive in.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --json
  q reflexive in.map --tag "$T1" --template "$TEMPLATE" "${PLUGIN_ARGS[@]}"
  q reflexive in.map --tag "$ITEM" --offset "$FIELD" --size "$SIZE"
}
req_reflexives() {
  local tag
  for tag in "${TAGS[@]}"; do
    q reflexives in.map --tag "$tag"
  done
  q reflexives in.map --tag "$T1" --json
  q reflexives in.map --tag "0x$T1"
  q reflexives in.map --tag "$ITEM"
}
req_add_growing() {
  q add in.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --add 0:2
  q info in.map.map
  q reflexive in.map.map --tag "$T1" --offset "$FIELD" --size "$SIZE"
}
req_add_in_place() {
  q add in.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --add 0:2 --output grown.map
  q add grown.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --add 1:1 --output in-place.map --json
  q reflexive in-place.map --tag "$T1" --offset "$FIELD" --size "$SIZE"
}
req_add_template() {
  q add in.map --tag "$T1" --template "$TEMPLATE" "${PLUGIN_ARGS[@]}" --add 0:1 --dry-run --json
  q add in.map --tag "$T1" --template "$TEMPLATE" "${PLUGIN_ARGS[@]}" --add 0:1 --add 0:1 --json
}
req_inject_as_new() {
  q add in.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --add 0:2 --output grown.map
  q add grown.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --add 0:1 --inject-as-new --output again.map
  q info again.map
}
req_from_tag() {
  q add in.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --add 0:1 --from-tag "$T2" --output from-tag.map
  q add in.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --add 0:1 --from-tag "$T2" --json --dry-run
}
req_from_map() {
  # The other map is one this request grew, so its tags lie elsewhere.
  q add in.map --tag "$T2" --offset "$FIELD" --size "$SIZE" --add 0:3 --output other.map
  q add in.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --add 0:1 --from-tag "$T2" --from-map other.map --output from-map.map
  q dump in.map --tag "$T2" --offset "$FIELD" --size "$SIZE" --chunk 0 --from-map other.map
}
req_deep() {
  q add in.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --add 0:1 --deep --output deep.map
  q add in.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --add 0:1 --deep --from-tag "$T2" --output deep-from.map --json
}
req_add_sign() {
  q add in.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --add 0:1 --sign --output signed.map
  q info signed.map
}
req_remove() {
  q remove in.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --chunk 0
  q add in.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --add 0:2 --output grown.map
  q remove grown.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --chunk 0 --chunk 1 --output fewer.map --json
  q remove grown.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --chunk 0 --dry-run
}
req_sign() {
  q sign in.map
  q sign in.map --output signed.map --json
  q sign in.map --output never.map --dry-run
  q info signed.map
  q sign signed.map --output twice.map
}
req_dump() {
  q dump in.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --chunk 0
  q dump in.map --tag "$T1" --template "$TEMPLATE" "${PLUGIN_ARGS[@]}" --chunk 0
}
req_recipe() {
  # A chain as a modder records it, then applied to the untouched map.
  q add in.map --tag "$T2" --offset "$FIELD" --size "$SIZE" --add 0:1 --output other.map
  q add in.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --add 0:2 --record mod.json
  q add in.map.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --add 0:1 --from-tag "$T2" --output step2.map --record mod.json
  q add step2.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --add 0:1 --from-tag "$T2" --from-map other.map --output step3.map --record mod.json
  q remove step3.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --chunk 1 --sign --output step4.map --record mod.json
  q apply in.map mod.json --with-map other.map=other.map --output mine.map --dry-run
  q apply in.map mod.json --with-map other.map=other.map --output mine.map
  q apply in.map mod.json --with-map other.map=other.map --output mine.json.map --json
  q apply in.map mod.json --output none.map
}
req_recipe_show() {
  q add in.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --add 0:2 --record mod.json --title 'Roomier' --note 'Two more'
  q remove in.map.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --chunk 0 --output fewer.map --record mod.json --title 'Roomier still'
  q recipe show mod.json
  q recipe show mod.json --json
}
req_recipe_check() {
  q add in.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --add 0:2 --record mod.json
  q apply in.map.map mod.json --check
  q apply in.map mod.json --output check.map --check
}
req_refuse_bad_tag() {
  q reflexive in.map --tag 'no tag' --offset "$FIELD" --size "$SIZE"
  q add in.map --tag 'vehi:no\such\tag' --offset "$FIELD" --size "$SIZE" --add 0:1 --json
  q add in.map --tag "$T1 - NOT_ITS_NAME" --offset "$FIELD" --size "$SIZE" --add 0:1
  q add in.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --add 0:1 --from-tag ''
}
req_refuse_header_field() {
  q reflexive in.map --tag 0 --offset "$FIELD" --size "$SIZE"
  q add in.map --tag 0 --offset "$FIELD" --size "$SIZE" --add 0:1
  q add in.map --tag 0 --offset "$FIELD" --size "$SIZE" --add 0:1 --json
}
req_refuse_missing_file() {
  q info missing.map
  q add missing.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --add 0:1
  q add in.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --add 0:1 --from-tag "$T2" --from-map missing.map
  q reflexive in.map --tag "$T1" --template "$TEMPLATE" --plugin missing.xml
  q apply in.map missing.json
  q recipe show missing.json
}
req_refuse_output_exists() {
  printf 'not a map\n' >in.map.map
  q add in.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --add 0:1
  q add in.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --add 0:1 --json
  q sign in.map
  q remove in.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --chunk 0 --output in.map
  q add in.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --add 0:1 --force
}
req_refuse_others() {
  q add in.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --add 999:1
  q remove in.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --chunk 999
  q dump in.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --chunk 999
  q add in.map --tag "$T1" --template 'No Such Template' "${PLUGIN_ARGS[@]}" --add 0:1
  q add in.map --tag "$T1" --offset "$FIELD" --add 0:1
  q add in.map --tag "$T1" --offset "$FIELD" --size "$SIZE" --add 0:1 --no-such-option
  q no-such-command in.map
  q
}

REQUESTS=(
  help info tags templates reflexive reflexives
  add_growing add_in_place add_template inject_as_new from_tag from_map deep add_sign
  remove sign dump recipe recipe_show recipe_check
  refuse_bad_tag refuse_header_field refuse_missing_file refuse_output_exists refuse_others
)

# ---------------------------------------------------------------------------
# Comparing.

indent() { sed 's/^/    /'; }

# run_side SIDE NUMBER NAME: the request in a fresh folder for one build.
run_side() {
  local side=$1 number=$2 name=$3 cli bin
  if [ "$side" = old ]; then cli=$OLD_CLI; else cli=$NEW_CLI; fi
  bin=$(dirname -- "$cli")
  local work="$ROOT/$side/$number-$name/work" log="$ROOT/$side/$number-$name/log"
  mkdir -p -- "$work" "$log"
  cp -- "$MAP" "$work/in.map"
  cp -- "$PLUGIN" "$work/plugin.xml"
  (
    cd -- "$work"
    CLI=$cli LOG_DIR=$log STEP=0
    "req_$name"
  )
  # Messages, with this build's paths and version as placeholders.
  local version
  if [ "$side" = old ]; then version=$OLD_VERSION; else version=$NEW_VERSION; fi
  local f
  for f in "$log"/*.out "$log"/*.err; do
    [ -e "$f" ] || continue
    normalise_text "$work" "$cli" "$bin" "$version" <"$f" >"$f.norm"
  done
  # Recipes, with the version that recorded them as a placeholder.
  (cd -- "$work" && find . -type f -print | LC_ALL=C sort) >"$log/files"
  while IFS= read -r f; do
    case "$f" in
    *.json) normalise_recipe "$version" <"$work/$f" >"$log/recipe-${f//\//_}" ;;
    esac
  done <"$log/files"
}

# compare_request NUMBER NAME: prints the request's line and what differs.
compare_request() {
  local number=$1 name=$2
  local old="$ROOT/old/$number-$name" new="$ROOT/new/$number-$name"
  local report="$ROOT/report"
  : >"$report"
  local steps n
  steps=$(find "$old/log" -name '*.rc' | wc -l)
  for ((n = 1; n <= steps; n++)); do
    local command
    command=$(cat -- "$old/log/$n.cmd")
    local orc nrc part="$ROOT/part"
    orc=$(cat -- "$old/log/$n.rc")
    nrc=$(cat -- "$new/log/$n.rc")
    : >"$part"
    if [ "$orc" != "$nrc" ]; then
      printf '  exit code: old %s, new %s\n' "$orc" "$nrc" >>"$part"
    fi
    local stream
    for stream in out err; do
      if ! cmp -s -- "$old/log/$n.$stream.norm" "$new/log/$n.$stream.norm"; then
        printf '  std%s:\n' "$stream" >>"$part"
        diff -u --label "old std$stream" --label "new std$stream" \
          -- "$old/log/$n.$stream.norm" "$new/log/$n.$stream.norm" | sed 's/^/  /' >>"$part" || true
      fi
    done
    if [ -s "$part" ]; then
      printf 'step %d: %s\n' "$n" "$command" >>"$report"
      cat -- "$part" >>"$report"
    fi
  done
  if ! cmp -s -- "$old/log/files" "$new/log/files"; then
    printf 'files written:\n' >>"$report"
    diff -u --label "old files" --label "new files" -- "$old/log/files" "$new/log/files" |
      sed 's/^/  /' >>"$report" || true
  fi
  local f
  while IFS= read -r f; do
    [ -f "$new/work/$f" ] || continue
    local a="$old/work/$f" b="$new/work/$f"
    case "$f" in
    *.json)
      a="$old/log/recipe-${f//\//_}"
      b="$new/log/recipe-${f//\//_}"
      if ! cmp -s -- "$a" "$b"; then
        printf 'file %s:\n' "${f#./}" >>"$report"
        diff -u --label "old ${f#./}" --label "new ${f#./}" -- "$a" "$b" | sed 's/^/  /' >>"$report" || true
      fi
      ;;
    *)
      if ! cmp -s -- "$a" "$b"; then
        local listing count first
        listing=$(cmp -l -- "$a" "$b" 2>/dev/null || true)
        count=$(printf '%s' "$listing" | grep -c . || true)
        first=${listing%%$'\n'*}
        first=${first#"${first%%[! ]*}"}
        first=${first%% *}
        printf 'file %s: old %s bytes, new %s bytes; %s bytes differ in their common length%s\n' \
          "${f#./}" "$(stat -c %s -- "$a")" "$(stat -c %s -- "$b")" "$count" "${first:+, the first at byte $first}" >>"$report"
      fi
      ;;
    esac
  done <"$old/log/files"
  if [ -s "$report" ]; then
    printf 'differs  %s %s\n' "$number" "$name"
    indent <"$report"
    return 1
  fi
  printf 'same     %s %s\n' "$number" "$name"
}

printf 'old: %s (%s)\nnew: %s (%s)\nmap: %s\nplugin: %s\n' \
  "$OLD_CLI" "${OLD_VERSION:-no version}" "$NEW_CLI" "${NEW_VERSION:-no version}" "$MAP" "$PLUGIN"
printf 'tags: %s; field %s, chunks of %s bytes; copies from %s; template %s\n' \
  "$T1" "$FIELD" "$SIZE" "$T2" "$TEMPLATE"

status=0
total=0
differing=0

# The files each build ships beside its program.
shipped_line() {
  local f out=""
  for f in demo.map plugin.xml; do
    if [ -f "$OLD_BIN/$f" ] && [ -f "$NEW_BIN/$f" ]; then
      cmp -s -- "$OLD_BIN/$f" "$NEW_BIN/$f" || out+="    $f beside the programs differs\n"
    elif [ -f "$OLD_BIN/$f" ] || [ -f "$NEW_BIN/$f" ]; then
      out+="    $f lies beside one program only\n"
    fi
  done
  if [ -n "$out" ]; then
    printf 'differs  00 shipped-files\n'
    printf '%b' "$out"
    return 1
  fi
  printf 'same     00 shipped-files\n'
}
total=$((total + 1))
shipped_line || { status=1; differing=$((differing + 1)); }

number=0
for name in "${REQUESTS[@]}"; do
  number=$((number + 1))
  id=$(printf '%02d' "$number")
  run_side old "$id" "$name"
  run_side new "$id" "$name"
  total=$((total + 1))
  if ! compare_request "$id" "$name"; then
    status=1
    differing=$((differing + 1))
  fi
done

printf '%d requests, %d same, %d differ\n' "$total" "$((total - differing))" "$differing"
exit "$status"
