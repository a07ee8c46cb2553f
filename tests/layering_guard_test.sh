#!/usr/bin/env bash
# The layering test fails on each break it guards against, made in a tree of its
# own: a subfolder, a Qt GUI header by path and by class name, a file header and a
# file call where only planning belongs; and passes what is allowed (a Qt Core
# header, a member named open, a call in a comment).
#   usage: layering_guard_test.sh LAYERING_TEST QT_WIDGETS_INCLUDE_DIR QT_GUI_INCLUDE_DIR
set -euo pipefail
layering=$1
widgets_dir=$2
gui_dir=$3
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
for folder in mapimage plugins finder editor recipes output tools cli; do
  mkdir -p "$tree/$folder"
  printf '#include "mapimage/map_bytes.h"\n#include <QString>\n' >"$tree/$folder/fine.cpp"
done
printf 'int x = reader.open(path);  // stat(path)\n#include <QJsonDocument>\n' >"$tree/editor/allowed.cpp"
bash "$layering" "$tree" "$widgets_dir" "$gui_dir" || { echo "a tree without breaks was refused"; exit 1; }

status=0
expect() {  # expect FILE TEXT WORDS: writing TEXT to FILE makes the test fail, naming WORDS
  local file=$1 text=$2 words=$3 out
  mkdir -p "$(dirname "$tree/$file")"
  printf '%s\n' "$text" >"$tree/$file"
  if out=$(bash "$layering" "$tree" "$widgets_dir" "$gui_dir"); then
    echo "not refused: $file holding $text"
    status=1
  elif [[ $out != *"$words"* ]]; then
    echo "refused without naming $words: $out"
    status=1
  fi
  rm -f "$tree/$file"
}
expect editor/sub/deep.cpp '#include "output/output_map.h"' "editor/sub/deep.cpp includes output/output_map.h"
expect recipes/gui.cpp '#include <QtGui/QImage>' "Qt GUI header QtGui/QImage"
expect mapimage/paint.cpp '#include <QPainter>' "Qt GUI header QPainter"
expect finder/widget.cpp '#include <QWidget>' "Qt GUI header QWidget"
expect tools/files.cpp '#include <fstream>' "tools/files.cpp includes <fstream>"
expect recipes/dir.cpp '#include <QDir>' "recipes/dir.cpp includes <QDir>"
expect editor/look.cpp '  const auto file = LookAtFile(path);' "editor/look.cpp:1 calls a file function"
expect recipes/open.cpp '  const int fd = ::open(path, O_RDONLY);' "recipes/open.cpp:1 calls a file function"
expect editor/stream.cpp '  std::ifstream in(path);' "editor/stream.cpp:1 calls a file function"
exit $status
