// Shows the window at start-up and after staging the demo map and saves both as
// PNG files: quillmark_screenshots FOLDER [MAP] (run by docs/make_screenshots.sh).
// MAP is the demo map to open, by default the one beside the program; the window
// shows its path.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "app/form1.h"

namespace {

class DemoDialogs : public quillmark::Dialogs {
 public:
  std::deque<QString> paths;
  quillmark::MessageAnswer ShowMessage(const quillmark::Message&) override { return quillmark::MessageAnswer::No; }
  QString GetOpenFileName(const QString&, const QString&) override {
    if (paths.empty()) return {};
    QString path = paths.front();
    paths.pop_front();
    return path;
  }
  QString GetSaveFileName(const QString&, const QString&, const QString&) override { return {}; }
  std::optional<std::vector<std::int64_t>> ChooseChunksToRemove(const QString&, std::int64_t) override {
    return std::nullopt;
  }
  std::optional<int> ChooseReflexive(const QString&, const QStringList&) override { return std::nullopt; }
  std::optional<QString> AskText(const QString&, const QString&, const QString&) override { return std::nullopt; }
  void ShowAboutQt() override {}
  void EndProgram() override {}
};

// The window's control by its name; a name the window lacks ends the program.
template <typename Control>
Control* Named(const QWidget& window, const QString& name) {
  auto* control = window.findChild<Control*>(name);
  if (control == nullptr) {
    std::fprintf(stderr, "quillmark_screenshots: the window has no control named %s\n", qPrintable(name));
    std::exit(1);
  }
  return control;
}

bool Save(QWidget& window, const QString& file) {
  // Pending layout and paint events run first, so the picture shows the current state.
  QApplication::processEvents();
  return window.grab().save(file);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2 && argc != 3) return 2;
  const QDir out(argv[1]);
  const QDir programs(QCoreApplication::applicationDirPath());
  DemoDialogs dialogs;
  quillmark::Form1 form(dialogs, programs.filePath("plugin.xml").toStdString());
  form.show();
  bool saved = Save(form, out.filePath("start-up.png"));
  dialogs.paths.push_back(argc == 3 ? QString::fromLocal8Bit(argv[2]) : programs.filePath("demo.map"));
  Named<QAction>(form, "OpenAction")->trigger();
  Named<QComboBox>(form, "vehiList")->setCurrentIndex(0);
  auto* plugcombo = Named<QComboBox>(form, "plugcombo");
  plugcombo->setCurrentIndex(0);
  emit plugcombo->activated(0);
  Named<QPushButton>(form, "LoadMap")->click();
  Named<QCheckBox>(form, "addthis0")->setChecked(true);
  Named<QComboBox>(form, "seccom0")->setCurrentIndex(1);
  Named<QComboBox>(form, "threecom0")->setCurrentIndex(1);
  auto* chunkdata = Named<QComboBox>(form, "chunkdata");
  chunkdata->setCurrentIndex(1);
  emit chunkdata->activated(1);
  saved = Save(form, out.filePath("staged.png")) && saved;
  return saved ? 0 : 1;
}
