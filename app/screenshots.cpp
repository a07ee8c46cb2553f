// Shows the window at start-up and after staging the demo map and saves both as
// PNG files: quillmark_screenshots FOLDER [MAP] (run by docs/make_screenshots.sh).
// MAP is the demo map to open, by default the one beside the program; the window
// shows its path.
#include <QApplication>
#include <QDir>
#include <QTimer>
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

bool Save(QWidget& window, const QString& file) {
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
  form.Open_Click();
  form.vehiList->setCurrentIndex(0);
  form.plugcombo->setCurrentIndex(0);
  emit form.plugcombo->activated(0);
  form.LoadMap->click();
  form.addthis[0]->setChecked(true);
  form.seccom[0]->setCurrentIndex(1);
  form.threecom[0]->setCurrentIndex(1);
  form.chunkdata->setCurrentIndex(1);
  emit form.chunkdata->activated(1);
  saved = Save(form, out.filePath("staged.png")) && saved;
  return saved ? 0 : 1;
}
