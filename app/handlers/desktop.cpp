// Form1's handlers of the desktop: the Help menu, File > Open Recent, maps dropped
// on the window, and a window that cannot be closed while it writes.
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenuBar>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/form1.h"
#include "output/recipe_file.h"
#include "quillmark_version.h"

namespace quillmark {
namespace {

constexpr char kAboutTitle[] = "About Quillmark";
constexpr char kHomePage[] = "https://quillmark.org/";
constexpr char kNotAMapDropped[] = "Only a Map File Can Be Dropped Here";
constexpr char kWriteGoingOn[] = "A Map Is Being Written";
constexpr char kWorkGoingOn[] = "Quillmark Is Busy";

// The maps as the bytes of their names: the settings hold them as byte arrays,
// so that a name which is no text in the system's encoding comes back whole.
std::vector<std::string> RecentMaps() {
  std::vector<std::string> maps;
  for (const QVariant& map : QSettings().value(kRecentSetting).toList())
    maps.push_back(map.toByteArray().toStdString());
  return maps;
}

void KeepRecentMaps(const std::vector<std::string>& maps) {
  QVariantList kept;
  for (const std::string& map : maps) kept << QByteArray::fromStdString(map);
  QSettings().setValue(kRecentSetting, kept);
}

bool Exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// A dropped file's name as its bytes: the address keeps them percent-encoded,
// where the text of toLocalFile would lose those that are no UTF-8.
std::string LocalPathOf(const QUrl& url) {
  return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

bool AnyLocalFile(const QMimeData& data) {
  const QList<QUrl> urls = data.urls();
  return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

}  // namespace

void Form1::BuildHelpMenu() {
  auto* helpMenu = menuBar()->addMenu("&Help");
  AboutAction = helpMenu->addAction("&About Quillmark");
  AboutAction->setObjectName("AboutAction");
  AboutQtAction = helpMenu->addAction("About &Qt");
  AboutQtAction->setObjectName("AboutQtAction");
}

void Form1::AboutAction_Click() {
  Message about("Quillmark V." QUILLMARK_VERSION, kAboutTitle, MessageButtons::Ok, MessageIcon::Program);
  about.informativeText = QString(
                              "Adds chunks to the reflexives of Halo 2 map files.\n"
                              "By the Quillmark contributors.\n"
                              "Licence: the GNU General Public License, version 3 or later.\n"
                              "Home page: ") +
                          kHomePage;
  dialogs_.ShowMessage(about);
}

void Form1::AboutQtAction_Click() { dialogs_.ShowAboutQt(); }

// The latest first, each map once, by its full name.
void Form1::RememberOpened(const std::string& path) {
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(path, error);
  const std::string name = error ? path : full.lexically_normal().string();
  std::vector<std::string> maps = RecentMaps();
  maps.erase(std::remove(maps.begin(), maps.end(), name), maps.end());
  maps.insert(maps.begin(), name);
  if (maps.size() > static_cast<std::size_t>(kRecentMaps)) maps.resize(kRecentMaps);
  KeepRecentMaps(maps);
}

// A map that is gone is dropped from the list as the list is shown.
void Form1::RecentMenu_Show() {
  RecentMenu->clear();
  std::vector<std::string> maps = RecentMaps();
  maps.erase(std::remove_if(maps.begin(), maps.end(), [](const std::string& map) { return !Exists(map); }), maps.end());
  KeepRecentMaps(maps);
  for (std::size_t i = 0; i < maps.size(); ++i) {
    const std::string map = maps[i];
    QAction* open = RecentMenu->addAction(QString("&%1 %2").arg(i + 1).arg(FromPath(map)));
    connect(open, &QAction::triggered, this, [this, map] {
      OpenRecent(map);
      if (handlerObserver_) handlerObserver_("OpenRecent");
    });
  }
  if (maps.empty()) RecentMenu->addAction("No Recent Maps")->setEnabled(false);
  RecentMenu->addSeparator();
  QAction* clear = RecentMenu->addAction("&Clear");
  clear->setEnabled(!maps.empty());
  connect(clear, &QAction::triggered, this, [] { QSettings().remove(kRecentSetting); });
}

// A map gone since the list was shown is taken off it, and the message says so.
void Form1::OpenRecent(const std::string& path) {
  if (!Exists(path)) {
    std::vector<std::string> maps = RecentMaps();
    maps.erase(std::remove(maps.begin(), maps.end(), path), maps.end());
    KeepRecentMaps(maps);
    ShowRefusal(Refusal(kFileDoesNotExist, path + ": it was moved or deleted since it was opened, and is taken off "
                                                  "File > Open Recent; open it with File > Open where it is now"));
    return;
  }
  OpenAtStart(path);
}

// A file that is no map but a recipe (or is named as one) is applied to the open
// map as Apply Recipe... applies it, after the same question.
void Form1::OpenDropped(const QList<QUrl>& urls) {
  if (RefusedWhileBusy("drop the map again")) return;
  if (urls.size() == 1 && urls.front().isLocalFile()) {
    const std::string path = LocalPathOf(urls.front());
    MapSource loaded;
    if (auto refusal = OpenMapFile(loaded, path)) {
      if (QFileInfo(FromPath(path)).suffix() == "json" || std::holds_alternative<Recipe>(ReadRecipeFile(path))) {
        ApplyRecipeFile(path);
      } else {
        ShowRefusal(*refusal);
      }
      return;
    }
    ShowOpenedMap(path, std::move(loaded));
    return;
  }
  Message refused(kNotAMapDropped, QString(), MessageButtons::Ok, MessageIcon::Exclamation);
  refused.informativeText =
      urls.size() > 1
          ? QString("%1 files were dropped: drop one map file at a time.").arg(urls.size())
          : "What was dropped is no file on this computer: drop a map file from a folder, or use File > Open.";
  dialogs_.ShowMessage(refused);
}

// A close asked for while a write runs waits for it: the handler closes the
// window once it has ended (see BindEvents).
void Form1::closeEvent(QCloseEvent* event) {
  if (busy_) {
    closeWanted_ = true;
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

// What asks for a map during the busy work is told that it waits, and opens
// nothing: the work's result, and its question, come first.
bool Form1::RefusedWhileBusy(const QString& again) {
  if (!busy_) return false;
  Message told(writing_ ? kWriteGoingOn : kWorkGoingOn, QString(), MessageButtons::Ok, MessageIcon::Exclamation);
  told.informativeText = QString("No map is opened until ") + (writing_ ? "the write" : "the work in hand") +
                         " has ended: " + again + " then.";
  dialogs_.ShowMessage(told);
  return true;
}

void Form1::CloseIfWanted() {
  if (!closeWanted_ || busy_) return;
  closeWanted_ = false;
  close();
}

// Anything may be dragged in, during a write too; what is no map, or comes while
// the window is busy, is refused with a message on the drop.
void Form1::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls() || event->mimeData()->hasText()) event->acceptProposedAction();
}

void Form1::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls() || event->mimeData()->hasText()) event->acceptProposedAction();
}

// The text boxes take dropped text, as they always have; a dropped file opens
// wherever on the window it lands.
void Form1::TakeFileDropsOfTheControls() {
  for (QWidget* control : findChildren<QWidget*>()) control->installEventFilter(this);
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) {
    return QMainWindow::eventFilter(watched, event);
  }
  auto* drag = static_cast<QDropEvent*>(event);
  // A text box keeps what is no file of this computer (an address, text).
  if (!AnyLocalFile(*drag->mimeData())) return QMainWindow::eventFilter(watched, event);
  if (type == QEvent::Drop) {
    dropEvent(drag);
  } else {
    drag->acceptProposedAction();
  }
  return true;
}

// The drop is taken at once and the map opened afterwards: the program the map
// was dragged from waits until the drop is taken, and the open may show a message.
void Form1::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  const QList<QUrl> urls = event->mimeData()->urls();
  QTimer::singleShot(0, this, [this, urls] {
    OpenDropped(urls);
    if (handlerObserver_) handlerObserver_("OpenDropped");
  });
}

}  // namespace quillmark
