#!/usr/bin/env bash
# Fails when a file of a core folder or of the command-line tool (in the folder
# or any folder below it) includes a project folder that is not below it, or a Qt
# GUI header (Qt Gui or Qt Widgets, by path or by class name): the cores are plain
# C++ that the window, the command-line tool and the tests all call. And when
# editor/, recipes/, finder/ or tools/, which plan and read only what they are
# handed, include a header of the system's files or call one of its file
# functions: the disk is touched in mapimage/ (reads) and output/ (writes) alone.
#   usage: layering_test.sh SOURCE_DIR QT_WIDGETS_INCLUDE_DIR [QT_GUI_INCLUDE_DIR]
set -euo pipefail
source_dir=$1
widgets_dir=$2
gui_dir=${3:-}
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
project_folders=" app bench cli demo editor finder fuzz mapimage output plugins recipes tests tools "
files_headers='^(filesystem|fstream|ifstream|ofstream|fcntl\.h|unistd\.h|dirent\.h|sys/.*|QFile|QDir|QFileInfo|QSaveFile|QTemporaryFile|QTemporaryDir|QStandardPaths|QtCore/QFile.*|QtCore/QDir.*)$'
# Calls of the system's file functions, and of the project's own that open,
# look at or write a file; a member named alike (reader.open) is not one.
files_calls='(^|[^._>:[:alnum:]])(::)?(open|openat|fopen|freopen|stat|lstat|fstat|access|unlink|rename|mkdir|opendir|truncate|ftruncate)[[:space:]]*\(|std::(filesystem|ifstream|ofstream|fstream)|\b(LookAtFile|OpenMapFile|LoadMapImage|OpenToStage|FileBytes::Open|OpenOutputFile)[[:space:]]*\('
# The folders that read only what they are handed and write nothing.
planners="editor recipes finder tools"
status=0

gui_header() {
  local header=$1
  [[ $header == QtWidgets || $header == QtWidgets/* || $header == QtGui || $header == QtGui/* ]] && return 0
  [[ $header == */* ]] && return 1
  [[ -e $widgets_dir/$header ]] && return 0
  [[ -n $gui_dir && -e $gui_dir/$header ]] && return 0
  return 1
}

# A file's lines without its comments: // to the line's end, and /* */ on one line.
code_of() { sed -E 's://.*$::; s:/\*.*\*/::g' "$1"; }

for folder in "${!allowed[@]}"; do
  while IFS= read -r -d '' file; do
    shown=${file#"$source_dir"/}
    while IFS= read -r include; do
      header=$(sed -E 's/^[^#]*#[[:space:]]*include[[:space:]]*["<]([^">]+)[">].*/\1/' <<<"$include")
      top=${header%%/*}
      if [[ $header == */* && $project_folders == *" $top "* ]]; then
        [[ " ${allowed[$folder]} " == *" $top "* ]] && continue
        echo "$shown includes $header: $folder/ may include only ${allowed[$folder]}"
        status=1
      elif gui_header "$header"; then
        echo "$shown includes the Qt GUI header $header: the cores draw nothing"
        status=1
      elif [[ " $planners " == *" $folder "* && $header =~ $files_headers ]]; then
        echo "$shown includes <$header>: $folder/ plans and touches no file"
        status=1
      fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include' "$file" || true)
    if [[ " $planners " == *" $folder "* ]]; then
      while IFS= read -r call; do
        echo "$shown:${call%%:*} calls a file function: $folder/ plans and touches no file"
        status=1
      done < <(code_of "$file" | grep -n -E "$files_calls" || true)
    fi
  done < <(find "$source_dir/$folder" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done
exit $status
