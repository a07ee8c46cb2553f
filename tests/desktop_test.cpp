// The window on the desktop, on Qt's offscreen platform with scripted dialogs: the
// Help menu, the title, File > Open Recent, maps dropped on the window, a write
// that keeps the window responsive, and the way on from a folder that takes no file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <future>

#include "app/form1.h"
#include "editor/insertion.h"
#include "mapimage/map_source.h"
#include "output/output_target.h"
#include "quillmark_version.h"
#include "tests/support/map_builder.h"
#include "tests/support/run_command.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_fixture.h"

namespace quillmark {
namespace {

using testing::ScriptedDialogs;

const QString kCaption = "Quillmark V." QUILLMARK_VERSION " - by the Quillmark contributors";

class Desktop : public testing::WindowFixture {
 protected:
  // The warthog's seats staged, one copy of chunk 1 ticked.
  void StageOneCopy() {
    Open(mapPath);
    vehiList()->setCurrentIndex(0);
    emit vehiList()->activated(0);
    const int seats = plugcombo()->findText("Seats");
    plugcombo()->setCurrentIndex(seats);
    emit plugcombo()->activated(seats);
    LoadMap()->click();
    addthis(0)->setChecked(true);
    seccom(0)->setEditText("1");
    threecom(0)->setEditText("1");
  }

  QStringList RecentItems() {
    emit RecentMenu()->aboutToShow();  // the menu as it opens
    QStringList items;
    for (const QAction* action : RecentMenu()->actions()) {
      if (!action->isSeparator()) items << action->text();
    }
    return items;
  }

  // As Qt delivers a drop: to the control under it (the window itself by default).
  void Drop(QMimeData& data, QWidget* onto = nullptr) {
    QWidget* target = onto != nullptr ? onto : form.get();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDragMoveEvent move(QPoint(12, 12), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    ASSERT_TRUE(move.isAccepted());
    QDropEvent drop(QPointF(12, 12), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QCoreApplication::processEvents();  // the map opens once the drop is taken
  }
};

TEST_F(Desktop, HelpShowsAboutQuillmarkAndAboutQt) {
  AboutAction()->trigger();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].title, "About Quillmark");
  EXPECT_EQ(dialogs.shown[0].text, "Quillmark V." QUILLMARK_VERSION);
  for (const char* fact :
       {"By the Quillmark contributors", "GNU General Public License, version 3 or later", "https://quillmark.org/"}) {
    EXPECT_TRUE(dialogs.shown[0].informativeText.contains(fact)) << fact;
  }
  AboutQtAction()->trigger();
  EXPECT_EQ(dialogs.aboutQtShown, 1);
}

TEST_F(Desktop, TheTitleNamesTheOpenedMap) {
  EXPECT_EQ(form->windowTitle(), kCaption);
  Open(mapPath);
  EXPECT_EQ(form->windowTitle(), "demo.map \u2014 " + kCaption);
  Open(dir.Write("bad.map", {'a', 'b', 'c'}));  // refused: the open map stays, and its name
  EXPECT_EQ(dialogs.shown.back().text, kNotAValidMapFile);
  EXPECT_EQ(form->windowTitle(), "demo.map \u2014 " + kCaption);
}

TEST_F(Desktop, OpenRecentKeepsTheLastEightLatestFirst) {
  EXPECT_EQ(RecentItems(), QStringList({"No Recent Maps", "&Clear"}));
  std::vector<QString> full;
  for (int i = 0; i < 9; ++i) {
    const std::string path = dir.Write("map" + std::to_string(i) + ".map", demo.bytes);
    full.push_back(QFileInfo(QString::fromStdString(path)).absoluteFilePath());
    Open(path);
  }
  Open(dir.File("map3.map"));  // opened again: to the top, once
  Restart();                   // kept in the settings
  const QStringList items = RecentItems();
  ASSERT_EQ(items.size(), kRecentMaps + 1);
  EXPECT_EQ(items[0], "&1 " + full[3]);
  EXPECT_EQ(items[1], "&2 " + full[8]);
  EXPECT_EQ(items[7], "&8 " + full[1]);  // map0 fell off the end
  EXPECT_EQ(items.back(), "&Clear");

  std::filesystem::remove(dir.File("map8.map"));  // gone: dropped as the list is shown
  EXPECT_EQ(RecentItems()[1], "&2 " + full[7]);
  EXPECT_EQ(QSettings().value(kRecentSetting).toList().size(), kRecentMaps - 1);

  RecentMenu()->actions()[1]->trigger();
  EXPECT_EQ(txtfile()->text(), full[7]);
  EXPECT_TRUE(dialogs.shown.empty());

  std::filesystem::remove(dir.File("map7.map"));  // gone while the list was shown
  RecentMenu()->actions()[1]->trigger();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, kFileDoesNotExist);
  EXPECT_TRUE(dialogs.shown[0].informativeText.contains("taken off File > Open Recent"));
  EXPECT_EQ(QSettings().value(kRecentSetting).toList().size(), kRecentMaps - 2);

  RecentMenu()->actions().back()->trigger();  // Clear
  EXPECT_EQ(RecentItems(), QStringList({"No Recent Maps", "&Clear"}));
}

// A map whose name is no text in the locale comes back byte for byte, from the
// list and from a drop, not as the map its text would name (here, no map at all).
TEST_F(Desktop, ANameThatIsNoTextIsKeptByteForByte) {
  dir.Write("keep\xef\xbf\xbd.map", {1, 2, 3});
  form->OpenAtStart(dir.Write("keep\xe9.map", demo.bytes));
  Restart();
  ASSERT_EQ(RecentItems().size(), 2);
  RecentMenu()->actions()[0]->trigger();
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_GT(vehiList()->count(), 0);

  Restart();
  QMimeData map;
  map.setUrls({QUrl::fromEncoded(QByteArray("file://") +
                                 QByteArray::fromStdString(dir.File("keep\xe9.map")).toPercentEncoding("/"))});
  Drop(map);
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_GT(vehiList()->count(), 0);
}

// An address or text dropped on a text box is the box's, as it always was.
TEST_F(Desktop, TextDroppedOnATextBoxStaysTheBoxs) {
  Open(mapPath);
  QMimeData link;
  link.setUrls({QUrl("https://example.org/demo.map")});
  link.setText("https://example.org/demo.map");
  form->show();
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &link, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(chuckoffset(), &enter);
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &link, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(chuckoffset(), &drop);
  QCoreApplication::processEvents();
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(chuckoffset()->text(), "https://example.org/demo.map");
}

TEST_F(Desktop, ADroppedMapOpensAsFileOpenOpensIt) {
  QMimeData map;
  map.setUrls({QUrl::fromLocalFile(QString::fromStdString(mapPath))});
  Drop(map);
  EXPECT_EQ(txtfile()->text(), QString::fromStdString(mapPath));
  EXPECT_GT(vehiList()->count(), 0);
  EXPECT_TRUE(dialogs.shown.empty());
}

// A text box under the drop takes dropped text, not a dropped file: the file opens.
TEST_F(Desktop, AMapDroppedOnATextBoxOpensToo) {
  QMimeData map;
  map.setUrls({QUrl::fromLocalFile(QString::fromStdString(mapPath))});
  map.setText(QString::fromStdString(mapPath));  // as file managers offer it
  form->show();
  Drop(map, chuckoffset());
  EXPECT_EQ(txtfile()->text(), QString::fromStdString(mapPath));
  EXPECT_EQ(chuckoffset()->text(), "");
}

struct DropCase {
  const char* name;
  friend void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }
  std::function<void(QMimeData&, const testing::TempDir&)> fill;
  const char* message;
};

class RefusedDrop : public Desktop, public ::testing::WithParamInterface<DropCase> {};

// What is no map is refused with a message, and the window keeps its map.
TEST_P(RefusedDrop, ChangesNothing) {
  Open(mapPath);
  QMimeData data;
  GetParam().fill(data, dir);
  Drop(data);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, GetParam().message);
  EXPECT_EQ(txtfile()->text(), QString::fromStdString(mapPath));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedDrop,
    ::testing::Values(
        DropCase{"AFileThatIsNoMap",
                 [](QMimeData& data, const testing::TempDir& dir) {
                   data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir.Write("linker.map", {'L', '\n'})))});
                 },
                 kNotAValidMapFile},
        DropCase{"AMissingFile",
                 [](QMimeData& data, const testing::TempDir& dir) {
                   data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir.File("gone.map")))});
                 },
                 kFileDoesNotExist},
        DropCase{"TwoMaps",
                 [](QMimeData& data, const testing::TempDir& dir) {
                   data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir.File("demo.map"))),
                                 QUrl::fromLocalFile(QString::fromStdString(dir.File("demo.map")))});
                 },
                 "Only a Map File Can Be Dropped Here"},
        DropCase{"AnAddressOnTheWeb",
                 [](QMimeData& data, const testing::TempDir&) { data.setUrls({QUrl("https://example.org/demo.map")}); },
                 "Only a Map File Can Be Dropped Here"},
        DropCase{"Text", [](QMimeData& data, const testing::TempDir&) { data.setText("demo.map"); },
                 "Only a Map File Can Be Dropped Here"}),
    [](const auto& info) { return std::string(info.param.name); });

// The flush waits until the window has handled an event of its own during the
// write: meanwhile the window shows the busy cursor, keeps Help, locks what could
// change the write, says of File > Open and of a dropped map that they wait, and
// does not close; afterwards all of it is as before, the message says that the
// window closes, and the close asked for meanwhile is carried out, not the going on.
TEST_F(Desktop, AWriteKeepsTheWindowResponsive) {
  StageOneCopy();
  form->show();
  std::promise<void> handled;
  std::shared_future<void> seenByTheWindow = handled.get_future().share();
  FileOps held = FileOps::System();
  const auto flush = held.flushFile;
  held.flushFile = [flush, seenByTheWindow](int fd, FlushOf what) {
    // A window that handles no event while it writes would wait here for ever;
    // the test then fails instead.
    seenByTheWindow.wait_for(std::chrono::seconds(30));
    return flush(fd, what);
  };
  form->UseFileOps(held);
  GoOnAction()->setChecked(true);
  struct Seen {
    bool ran = false, busyCursor = false, busy = false, addLocked = false, recentLocked = false, helpOpen = false,
         closed = true;
    std::size_t openDialogs = 0;
  } seen;
  dialogs.beforeAnswer = [&] {
    QTimer::singleShot(0, form.get(), [&] {
      seen.ran = true;
      seen.busyCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::BusyCursor;
      seen.busy = form->Busy();
      seen.addLocked = !AddSeat()->isEnabled();
      seen.recentLocked = !RecentMenu()->menuAction()->isEnabled();
      seen.helpOpen = AboutAction()->isEnabled();
      OpenAction()->trigger();  // as Ctrl+O
      QMimeData dropped;
      dropped.setUrls({QUrl::fromLocalFile(QString::fromStdString(mapPath))});
      Drop(dropped);
      seen.openDialogs = dialogs.openTitles.size();
      seen.closed = form->close();
      handled.set_value();
    });
  };
  const std::size_t openDialogsBefore = dialogs.openTitles.size();
  dialogs.answers.push_back(MessageAnswer::Yes);
  AddSeat()->click();
  EXPECT_TRUE(seen.ran) << "no event was handled during the write";
  EXPECT_TRUE(seen.busyCursor);
  EXPECT_TRUE(seen.busy);
  EXPECT_TRUE(seen.addLocked);
  EXPECT_TRUE(seen.recentLocked);
  EXPECT_TRUE(seen.helpOpen);
  EXPECT_EQ(seen.openDialogs, openDialogsBefore);
  EXPECT_FALSE(seen.closed);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(form->Busy());
  EXPECT_TRUE(OpenAction()->isEnabled());
  ASSERT_EQ(dialogs.shown.size(), 4u);
  for (const std::size_t told : {1, 2}) {
    EXPECT_EQ(dialogs.shown[told].text, "A Map Is Being Written");
    EXPECT_TRUE(dialogs.shown[told].informativeText.startsWith("No map is opened until the write has ended: "));
  }
  EXPECT_EQ(dialogs.shown[3].text, kDone);
  EXPECT_EQ(dialogs.shown[3].informativeText,
            QString::fromStdString(mapPath + ".map") +
                "\nThe window closes once this message is dismissed: its close was asked for during the write.");
  EXPECT_TRUE(std::filesystem::exists(mapPath + ".map"));
  EXPECT_TRUE(dialogs.ended);
  EXPECT_FALSE(form->isVisible()) << "the close asked for during the write was lost";
  EXPECT_EQ(txtfile()->text(), QString::fromStdString(mapPath)) << "the written map was opened";
}

// An output folder that takes no file: the refusal names the folder in full and
// asks; Yes gives a save dialog in the home folder with the output's own name, and
// the map is written where the user chose, this once, with ".map" where the chosen
// name has no suffix.
TEST_F(Desktop, ARefusedFolderOffersToWriteElsewhere) {
  testing::TempDir elsewhere;
  const std::string folder = std::filesystem::path(mapPath).parent_path().string();
  const testing::ReadOnlyFolder readOnly(folder);
  if (!readOnly.made()) GTEST_SKIP() << "this machine cannot make a folder read-only";
  StageOneCopy();
  dialogs.answers = {MessageAnswer::Yes, MessageAnswer::Yes};
  dialogs.savePaths.push_back(QString::fromStdString(elsewhere.File("mine")));  // ".map" is added
  AddSeat()->click();
  ASSERT_EQ(dialogs.shown.size(), 3u);
  EXPECT_EQ(dialogs.shown[0].text, kOutputNotWritten);
  EXPECT_EQ(dialogs.shown[0].buttons, MessageButtons::YesNo);
  EXPECT_TRUE(dialogs.shown[0].informativeText.startsWith(QString::fromStdString(folder) + ": "));
  EXPECT_TRUE(dialogs.shown[0].informativeText.endsWith("Write this map elsewhere?"));
  ASSERT_EQ(dialogs.saveTitles.size(), 1u);
  EXPECT_EQ(dialogs.saveTitles[0], "Write the Map Elsewhere");
  EXPECT_EQ(dialogs.saveStarts[0], QDir::homePath() + "/demo.map.map");
  EXPECT_EQ(dialogs.shown[1].text, kConfirm);
  EXPECT_TRUE(dialogs.shown[1].informativeText.startsWith(QString::fromStdString(elsewhere.File("mine.map"))));
  EXPECT_TRUE(std::filesystem::exists(elsewhere.File("mine.map")));
  EXPECT_FALSE(std::filesystem::exists(mapPath + ".map"));
}

TEST_F(Desktop, ARefusedFolderDeclinedWritesNothing) {
  const testing::ReadOnlyFolder readOnly(std::filesystem::path(mapPath).parent_path().string());
  if (!readOnly.made()) GTEST_SKIP() << "this machine cannot make a folder read-only";
  StageOneCopy();
  dialogs.answers = {MessageAnswer::No};
  AddSeat()->click();
  EXPECT_EQ(dialogs.shown.size(), 1u);
  EXPECT_TRUE(dialogs.saveTitles.empty());
  EXPECT_TRUE(Frame1()->isEnabled());
}

// Only a folder that takes no file gives way: any other refusal of the output is
// shown as it is.
TEST(FolderTakingNoFile, NamesOnlyAFolderThatTakesNoFile) {
  testing::TempDir dir;
  EXPECT_EQ(FolderTakingNoFile(dir.File("out.map")), std::nullopt);
  EXPECT_EQ(FolderTakingNoFile(dir.File("gone/out.map")), dir.File("gone"));
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.File(""));
  EXPECT_EQ(FolderTakingNoFile("out.map"), std::nullopt);
  std::filesystem::current_path(before);
}

// A recipe dropped on the window is applied to the open map as Apply Recipe...
// applies it, after the same question; with no map open, the window says so.
TEST_F(Desktop, ADroppedRecipeIsApplied) {
  const std::string recipe = dir.File("walk.json");
  const auto made = testing::RunShellCommand(std::string(QUILLMARK_CLI) + " add '" + mapPath + "' --tag 960 " +
                                             "--offset 240 --size 176 --add 1:2 --output '" + dir.File("made.map") +
                                             "' --record '" + recipe + "' 2>&1");
  ASSERT_EQ(made.code, 0) << made.out;
  QMimeData dropped;
  dropped.setUrls({QUrl::fromLocalFile(QString::fromStdString(recipe))});
  Drop(dropped);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "Open a Map First");
  Open(mapPath);
  dialogs.answers.push_back(MessageAnswer::Yes);
  Drop(dropped);
  ASSERT_EQ(dialogs.shown.size(), 3u);
  EXPECT_EQ(dialogs.shown[1].text, kConfirm);
  EXPECT_TRUE(dialogs.shown[1].informativeText.contains("Applies " + QString::fromStdString(recipe)))
      << dialogs.shown[1].informativeText.toStdString();
  EXPECT_EQ(dialogs.shown[2].text, kDone);
  EXPECT_EQ(testing::ReadBytes(mapPath + ".map"), testing::ReadBytes(dir.File("made.map")));
  // A recipe under another name is one all the same (a file that is neither is
  // still no map: RefusedDrop).
  Restart();
  Open(mapPath);
  const std::string renamed = dir.File("walk.txt");
  std::filesystem::copy_file(recipe, renamed);
  dropped.setUrls({QUrl::fromLocalFile(QString::fromStdString(renamed))});
  Drop(dropped);
  EXPECT_EQ(dialogs.shown.back().text, kConfirm);
}

// The dialogs say what they work on.
TEST_F(Desktop, TheDialogsNameWhatTheyWorkOn) {
  Open(mapPath);
  EXPECT_EQ(dialogs.openTitles.back(), "Open a Map");
  Check3()->setChecked(true);
  Command4()->click();
  EXPECT_EQ(dialogs.openTitles.back(), "Open the Map to Copy From");
  vehiList()->setCurrentIndex(0);
  emit vehiList()->activated(0);
  const QString tag = vehiList()->currentText();
  FindAction()->trigger();
  ASSERT_FALSE(dialogs.subjects.empty());
  EXPECT_EQ(dialogs.subjects.back(), "tag " + tag);
  StageOneCopy();
  RemoveAction()->trigger();
  EXPECT_EQ(dialogs.subjects.back(), "the reflexive at 240 of tag " + tag);
}

}  // namespace
}  // namespace quillmark
