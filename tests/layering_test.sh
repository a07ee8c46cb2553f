#!/usr/bin/env bash
# Fails when a core folder, or the command-line tool, includes a folder that is not
# below it, or a Qt Widgets header: the cores are plain C++ that the window, the
# command-line tool and the tests all call; and when editor/, which only plans, includes a header of the
# system's files (the disk is touched in mapimage/ and output/ alone).
#   usage: layering_test.sh SOURCE_DIR QT_WIDGETS_INCLUDE_DIR
set -euo pipefail
source_dir=$1
widgets_dir=$2
declare -A allowed=(
  [mapimage]="mapimage"
  [plugins]="plugins mapimage"
  [finder]="finder mapimage"
  [editor]="editor finder mapimage"
  [recipes]="recipes editor finder mapimage"
  [output]="output recipes editor finder mapimage"
  [tools]="tools editor mapimage"
  [cli]="cli output recipes tools plugins editor finder mapimage"
)
files_headers='^(filesystem|fstream|cstdio|stdio\.h|fcntl\.h|unistd\.h|dirent\.h|sys/.*)$'
status=0
for folder in "${!allowed[@]}"; do
  while IFS= read -r line; do
    file=${line%%:*}
    header=$(sed -E 's/^[^#]*#include[[:space:]]*["<]([^">]+)[">].*/\1/' <<<"${line#*:}")
    if [[ $header == */* && ${line#*:} == *'"'* ]]; then
      top=${header%%/*}
      [[ " ${allowed[$folder]} " == *" $top "* ]] && continue
      echo "$file includes $header: $folder/ may include only ${allowed[$folder]}"
      status=1
    elif [[ $header == QtWidgets/* || -e $widgets_dir/$header ]]; then
      echo "$file includes the Qt Widgets header $header"
      status=1
    elif [[ ($folder == editor || $folder == recipes) && $header =~ $files_headers ]]; then
      echo "$file includes <$header>: $folder/ plans and touches no file"
      status=1
    fi
  done < <(grep -H -E '^[[:space:]]*#[[:space:]]*include' "$source_dir/$folder"/*.h "$source_dir/$folder"/*.cpp)
done
exit $status
