// Writes the icon as a PNG for the desktop entry: make_icon SIZE FILE.
#include <QGuiApplication>
#include <cstdlib>

#include "app/icon.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  return quillmark::DrawIcon(std::atoi(argv[1])).save(argv[2]) ? 0 : 1;
}
