// window_probe MAP TAG RESULT: the real window on Qt's offscreen platform opens MAP
// and stages the reflexive at Offset 240, Size 44 of TAG, and writes to RESULT how
// much memory each step added at its peak (KiB) and how long it took (seconds):
//   open_kib open_seconds stage_kib stage_seconds
// A process of its own, so that its peak memory is the window's alone.
//
// window_probe paint MAP: the window shown, then MAP opened as quillmark MAP opens
// it once the window is on the screen, and painted with its tags; the process ends
// right after that paint, so its run is the time to the first paint of the map.
#include <sys/resource.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/form1.h"
#include "tests/support/named_control.h"
#include "tests/support/scripted_dialogs.h"

namespace {

long PeakKib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

using quillmark::testing::NamedControl;

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 3 && std::string(argv[1]) == "paint")) return 2;
  // Offscreen unless told otherwise (QT_QPA_PLATFORM=xcb under an X server, say).
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  quillmark::testing::ScriptedDialogs dialogs;
  quillmark::Form1 form(dialogs, std::string());
  form.show();
  QApplication::processEvents();
  if (argc == 3) {
    form.OpenAtStart(argv[2]);
    form.repaint();
    const bool opened = dialogs.shown.empty() && NamedControl<QComboBox>(form, "vehiList")->count() > 0;
    std::_Exit(opened ? 0 : 1);  // the run ends at the paint, not at Qt's clean-up
  }

  const long beforeOpen = PeakKib();
  auto start = std::chrono::steady_clock::now();
  form.OpenAtStart(argv[1]);
  const double openSeconds = SecondsSince(start);
  const long afterOpen = PeakKib();

  NamedControl<QComboBox>(form, "vehiList")->setEditText(argv[2]);
  NamedControl<QLineEdit>(form, "chuckoffset")->setText("240");
  NamedControl<QLineEdit>(form, "Chucksize")->setText("44");
  QPushButton* loadMap = NamedControl<QPushButton>(form, "LoadMap");
  start = std::chrono::steady_clock::now();
  loadMap->click();
  const double stageSeconds = SecondsSince(start);
  const long afterStage = PeakKib();
  if (!dialogs.shown.empty() || NamedControl<QLabel>(form, "Label1")->text() == "2. Current Chunks:") return 1;

  std::ofstream(argv[3]) << afterOpen - beforeOpen << ' ' << openSeconds << ' ' << afterStage - afterOpen << ' '
                         << stageSeconds << '\n';
  return 0;
}
