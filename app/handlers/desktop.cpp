// Form1's handlers of the desktop: the Help menu, File > Open Recent, maps dropped
// on the window, and a window that cannot be closed while it writes.
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenuBar>
#include <QSettings>
#include <QUrl>
#include <algorithm>

#include "app/form1.h"
#include "quillmark_version.h"

namespace quillmark {
namespace {

constexpr char kAboutTitle[] = "About Quillmark";
constexpr char kHomePage[] = "https://quillmark.org/";
constexpr char kNotAMapDropped[] = "Only a Map File Can Be Dropped Here";

QStringList RecentMaps() { return QSettings().value(kRecentSetting).toStringList(); }

}  // namespace

void Form1::BuildHelpMenu() {
  auto* helpMenu = menuBar()->addMenu("&Help");
  AboutAction = helpMenu->addAction("&About Quillmark");
  AboutQtAction = helpMenu->addAction("About &Qt");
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

// The latest first, each map once, by its full name. A name the settings' text
// cannot hold byte for byte (not in the system's encoding) is not kept.
void Form1::RememberOpened(const std::string& path) {
  if (ToPath(FromPath(path)) != path) return;
  const QString full = QFileInfo(FromPath(path)).absoluteFilePath();
  QStringList maps = RecentMaps();
  maps.removeAll(full);
  maps.prepend(full);
  while (maps.size() > kRecentMaps) maps.removeLast();
  QSettings().setValue(kRecentSetting, maps);
}

// A map that is gone is dropped from the list as the list is shown.
void Form1::RecentMenu_Show() {
  RecentMenu->clear();
  QStringList maps = RecentMaps();
  maps.erase(std::remove_if(maps.begin(), maps.end(), [](const QString& map) { return !QFileInfo::exists(map); }),
             maps.end());
  QSettings().setValue(kRecentSetting, maps);
  for (int i = 0; i < maps.size(); ++i) {
    const QString map = maps[i];
    QAction* open = RecentMenu->addAction(QString("&%1 %2").arg(i + 1).arg(map));
    connect(open, &QAction::triggered, this, [this, map] {
      OpenRecent(map);
      if (handlerObserver_) handlerObserver_("OpenRecent");
    });
  }
  if (maps.isEmpty()) RecentMenu->addAction("No Recent Maps")->setEnabled(false);
  RecentMenu->addSeparator();
  QAction* clear = RecentMenu->addAction("&Clear");
  clear->setEnabled(!maps.isEmpty());
  connect(clear, &QAction::triggered, this, [] { QSettings().remove(kRecentSetting); });
}

void Form1::OpenRecent(const QString& path) { OpenAtStart(ToPath(path)); }

void Form1::OpenDropped(const QMimeData& dropped) {
  const QList<QUrl> urls = dropped.urls();
  if (urls.size() == 1 && urls.front().isLocalFile()) {
    OpenAtStart(ToPath(urls.front().toLocalFile()));
    return;
  }
  Message refused(kNotAMapDropped, QString(), MessageButtons::Ok, MessageIcon::Exclamation);
  refused.informativeText =
      urls.size() > 1
          ? QString("%1 files were dropped: drop one map file at a time.").arg(urls.size())
          : "What was dropped is no file on this computer: drop a map file from a folder, or use File > Open.";
  dialogs_.ShowMessage(refused);
}

void Form1::closeEvent(QCloseEvent* event) {
  // The write on its way ends first: the window closes after it.
  if (busy_) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

// Anything may be dragged in; what is no map is refused with a message on the drop.
void Form1::dragEnterEvent(QDragEnterEvent* event) {
  if (!busy_ && (event->mimeData()->hasUrls() || event->mimeData()->hasText())) event->acceptProposedAction();
}

void Form1::dragMoveEvent(QDragMoveEvent* event) {
  if (!busy_ && (event->mimeData()->hasUrls() || event->mimeData()->hasText())) event->acceptProposedAction();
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
  if (!drag->mimeData()->hasUrls()) return QMainWindow::eventFilter(watched, event);
  if (type == QEvent::Drop) {
    dropEvent(drag);
  } else if (busy_) {
    drag->ignore();
  } else {
    drag->acceptProposedAction();
  }
  return true;
}

void Form1::dropEvent(QDropEvent* event) {
  if (busy_) return;
  event->acceptProposedAction();
  OpenDropped(*event->mimeData());
  if (handlerObserver_) handlerObserver_("OpenDropped");
}

}  // namespace quillmark
