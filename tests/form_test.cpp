// The window on Qt's offscreen platform: real widgets, scripted dialogs.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <iostream>

#include "app/find_reflexives_dialog.h"
#include "app/form1.h"
#include "app/guarded_application.h"
#include "app/qt_dialogs.h"
#include "app/remove_chunks_dialog.h"
#include "editor/insertion.h"
#include "finder/finder.h"
#include "mapimage/codecs.h"
#include "mapimage/signature.h"
#include "output/output_file.h"
#include "output/recipe_file.h"
#include "quillmark_version.h"
#include "recipes/record.h"
#include "recipes/replay.h"
#include "tests/support/byte_image.h"
#include "tests/support/little_endian.h"
#include "tests/support/map_builder.h"
#include "tests/support/run_command.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_fixture.h"
#include "tools/chunk_dump.h"

namespace quillmark {
namespace {

// The demo vehicles' seats: a chunk of the reflexive at Offset 240.
constexpr std::int64_t kSeatSize = 176;

using testing::BuiltMap;
using testing::ReadBytes;
using testing::ScriptedDialogs;

// The question asked before a write (Yes or No), or none.
const Message* TheQuestion(const ScriptedDialogs& dialogs) {
  const auto question = std::find_if(dialogs.shown.begin(), dialogs.shown.end(),
                                     [](const Message& m) { return m.buttons == MessageButtons::YesNo; });
  return question == dialogs.shown.end() ? nullptr : &*question;
}

// The window's outer size in twips (15 to a pixel), as its fixed size gives it:
// the client area without a border of 90 by 660 twips, and the menu bar.
int WidthTwips(const QMainWindow& window) { return window.width() * 15 + 90; }
int HeightTwips(const QMainWindow& window) {
  return (window.height() - window.menuBar()->sizeHint().height()) * 15 + 660;
}

// Plays a user's pick by its text. setCurrentIndex does not emit activated, which Qt keeps for the
// user's own choices, so the signal is emitted by hand to run the window's handlers. findText
// gives -1 for a missing text; the ASSERT then leaves this helper, but not the test that called
// it.
void Choose(QComboBox* box, const QString& text) {
  const int index = box->findText(text);
  ASSERT_GE(index, 0) << text.toStdString();
  box->setCurrentIndex(index);
  emit box->activated(index);
}

// Picks by position in the list, which is not the tag's number in the demo map: with class vehi,
// item 2 of a tag list is the scorpion, while its entry in demo.metaOffsets is 3, because the
// battle rifle at 2 belongs to another class.
void ChooseIndex(QComboBox* box, int index) {
  box->setCurrentIndex(index);
  emit box->activated(index);
}

QStringList Items(const QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}

// The texts a chunk list should hold for a reflexive of count chunks, numbered from zero:
// Numbers(4) gives 0, 1, 2, 3, and Numbers(0) gives an empty list.
QStringList Numbers(int count) {
  QStringList items;
  for (int i = 0; i < count; ++i) items << QString::number(i);
  return items;
}

class Window : public testing::WindowFixture {
 protected:
  // A tag's meta offset in the form the tag lists show it. The argument indexes demo.metaOffsets:
  // 0 is the warthog, 1 the ghost, 2 the battle rifle and 3 the scorpion.
  QString Offset(int tag) const { return FromMapText(DisplayHex(demo.metaOffsets[tag])); }

  void Stage(int tagItem = 0, const QString& templ = "Seats") {
    Open(mapPath);
    ChooseIndex(vehiList(), tagItem);
    Choose(plugcombo(), templ);
    LoadMap()->click();
  }

  void Tick(int row, const QString& chunk, const QString& count) {
    addthis(row)->setChecked(true);
    seccom(row)->setEditText(chunk);
    threecom(row)->setEditText(count);
  }

  // Stages the warthog's seats and adds one copy of chunk 1, answering Yes to a
  // question that must not come: the output's refusal is the one message.
  void AddOneCopyExpectingTheOutputRefused() {
    Stage(0);
    Tick(0, "1", "1");
    dialogs.answers.push_back(MessageAnswer::Yes);
    AddSeat()->click();
    ASSERT_EQ(dialogs.Texts().size(), 1u);
    EXPECT_EQ(dialogs.shown.back().text, kOutputNotWritten);
  }
};

TEST_F(Window, StartsSmallWithEveryControlInItsInitialState) {
  EXPECT_TRUE(form->windowTitle().startsWith("Quillmark V." QUILLMARK_VERSION));
  EXPECT_EQ(WidthTwips(*form), 3765);
  EXPECT_EQ(HeightTwips(*form), 3870);
  EXPECT_EQ(txtfile()->text(), "File");
  EXPECT_FALSE(txtfile()->isEnabled());
  EXPECT_EQ(typetxt()->currentText(), "vehi");
  EXPECT_EQ(typetxt()->lineEdit()->selectedText(), "vehi");
  ASSERT_EQ(typetxt()->count(), 63);
  EXPECT_EQ(typetxt()->itemText(0), "adlg");
  EXPECT_EQ(typetxt()->itemText(18), "itmc");
  EXPECT_EQ(typetxt()->itemText(19), "hlmt");
  EXPECT_EQ(typetxt()->itemText(62), "wigl");
  EXPECT_EQ(Items(plugcombo()), (QStringList{"Seats", "Weapons"}));
  EXPECT_EQ(plugcombo()->currentText(), "Template");
  EXPECT_EQ(vehiList()->currentText(), "Meta Off Set");
  EXPECT_EQ(Tag(vehiList()), "Meta Off Set");
  EXPECT_EQ(OtherReflexCmb()->currentText(), "Other Refex");
  EXPECT_FALSE(OtherReflexCmb()->isEnabled());
  EXPECT_FALSE(othercombofile()->isEnabled());
  EXPECT_FALSE(Command4()->isEnabled());
  EXPECT_TRUE(Check1()->isChecked());
  EXPECT_FALSE(Check2()->isChecked());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(seccom(i)->currentText(), "Chunk #");
    EXPECT_EQ(threecom(i)->currentText(), "# To Add");
    EXPECT_EQ(Items(threecom(i)), (QStringList{"1", "2", "3", "4", "5", "6"}));
    EXPECT_FALSE(addthis(i)->isChecked());
  }
  EXPECT_EQ(chunkviewme()->toPlainText(), "00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(Label7()->text(), "I Love you Man Marry me - Btw why are you look at this!");
  // Only "Settings" lies inside the start-up size.
  form->show();
  const QRect client = form->centralWidget()->rect();
  EXPECT_TRUE(client.contains(Frame1()->geometry()));
  EXPECT_FALSE(client.intersects(Frame3()->geometry()));
  EXPECT_FALSE(client.intersects(Frame4()->geometry()));
  EXPECT_EQ(Frame3()->geometry().topLeft(), QPoint(248, 0));
}

TEST_F(Window, OpenCancelMissingMalformedAndGood) {
  OpenAction()->trigger();  // cancelled
  EXPECT_EQ(dialogs.filters.at(0), "Map Files (*.map)|*.map");
  EXPECT_TRUE(dialogs.shown.empty());

  Open(dir.File("missing.map"));
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "File does not exist");
  EXPECT_EQ(dialogs.shown[0].title, "File not Found");
  EXPECT_EQ(dialogs.shown[0].icon, MessageIcon::Exclamation);
  EXPECT_EQ(txtfile()->text(), "File");

  Open(mapPath);
  EXPECT_EQ(txtfile()->text(), QString::fromStdString(mapPath));
  EXPECT_EQ(Label3()->text(), "3. Map Size:" + QString::number(demo.bytes.size()));
  EXPECT_EQ(Label6()->text(), "6. Map Magic:" + FromMapText(DisplayHex(demo.magic)));
  EXPECT_EQ(Tag(Label6()), QString::number(demo.magic));
  EXPECT_EQ(Items(vehiList()),
            (QStringList{Offset(0) + " - WARTHOG", Offset(1) + " - GHOST", Offset(3) + " - SCORPION"}));
  EXPECT_EQ(vehiList()->currentText(), "Meta Off Set");

  const std::string bad = dir.Write("bad.map", std::vector<std::uint8_t>(100, 7));
  Open(bad);
  EXPECT_EQ(dialogs.shown.back().text, kNotAValidMapFile);
  EXPECT_EQ(txtfile()->text(), QString::fromStdString(mapPath));
  EXPECT_EQ(Label3()->text(), "3. Map Size:" + QString::number(demo.bytes.size()));
  EXPECT_EQ(vehiList()->count(), 3);
}

// Template names are text: "Sièges €" shows as written in the file.
TEST_F(Window, TemplateNamesAreText) {
  const std::string xml =
      "<plugin><vehi><struct><n>Si\xC3\xA8ges \xE2\x82\xAC</n><o>240</o><s>176</s></struct></vehi></plugin>";
  dir.Write("plugin.xml", std::vector<std::uint8_t>(xml.begin(), xml.end()));
  Restart();
  EXPECT_EQ(Items(plugcombo()), QStringList{QString::fromUtf8("Si\xC3\xA8ges \xE2\x82\xAC")});
}

TEST_F(Window, ClassAndTemplateChoices) {
  Choose(typetxt(), "weap");
  EXPECT_EQ(Items(plugcombo()), QStringList{"Barrels"});
  EXPECT_EQ(vehiList()->count(), 0);  // no map yet: left alone
  Choose(plugcombo(), "Barrels");
  EXPECT_EQ(chuckoffset()->text(), "64");
  EXPECT_EQ(Chucksize()->text(), "44");
  Choose(typetxt(), "bipd");
  EXPECT_EQ(plugcombo()->count(), 0);
  EXPECT_EQ(chuckoffset()->text(), "64");
  Open(mapPath);
  Choose(typetxt(), "weap");
  EXPECT_EQ(Items(vehiList()), QStringList{Offset(2) + " - BATTLE_RIFLE"});
}

TEST_F(Window, StagingShowsTheReflexiveAndGrowsTheWindow) {
  Stage(1);
  EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown[0].text.toStdString();
  EXPECT_EQ(vehiList()->currentText(), Offset(1));
  EXPECT_EQ(Label2()->text(), "1. Points To:" + QString::number(demo.blockOffsets[1][0]));
  EXPECT_EQ(Tag(Label2()), QString::number(demo.blockOffsets[1][0]));
  EXPECT_EQ(Label1()->text(), "2. Current Chunks:2");
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Items(seccom(i)), Numbers(2));
    EXPECT_EQ(seccom(i)->currentText(), "Chunk #");
  }
  EXPECT_EQ(Items(chunkdata()), Numbers(2));
  EXPECT_EQ(WidthTwips(*form), 8700);
  EXPECT_EQ(HeightTwips(*form), 6645);
  form->show();
  EXPECT_TRUE(form->centralWidget()->rect().contains(Frame3()->geometry()));
  EXPECT_FALSE(form->centralWidget()->rect().intersects(Frame5()->geometry()));
}

TEST_F(Window, StagingMessages) {
  vehiList()->setEditText("960");
  LoadMap()->click();
  EXPECT_EQ(dialogs.Texts(), std::vector<QString>{"No File Loaded"});
  Open(mapPath);
  vehiList()->setEditText("");
  LoadMap()->click();
  EXPECT_EQ(dialogs.Texts().back(), kCheckFileOrOffset);
  vehiList()->setEditText(" - WARTHOG");
  LoadMap()->click();
  EXPECT_EQ(dialogs.Texts().back(), "No Offset");
  EXPECT_EQ(vehiList()->currentText(), "");
  vehiList()->setEditText(Offset(0));
  chuckoffset()->setText("40000");
  LoadMap()->click();
  EXPECT_EQ(dialogs.Texts().back(), kCheckFileOrOffset);
  EXPECT_EQ(WidthTwips(*form), 3765);
  EXPECT_EQ(Label1()->text(), "2. Current Chunks:");
}

TEST_F(Window, SourceBoxesClearEachOtherAndSetTheEnabling) {
  Check2()->setChecked(true);  // before a map is open
  EXPECT_EQ(dialogs.Texts(), std::vector<QString>{"Load File First"});
  EXPECT_FALSE(Check1()->isChecked());
  EXPECT_TRUE(OtherReflexCmb()->isEnabled());
  EXPECT_TRUE(othercombofile()->isEnabled());
  EXPECT_TRUE(Command4()->isEnabled());

  Check3()->setChecked(true);
  EXPECT_FALSE(Check2()->isChecked());
  EXPECT_FALSE(OtherReflexCmb()->isEnabled());
  EXPECT_TRUE(othercombofile()->isEnabled());

  Stage(0);
  Check2()->setChecked(true);
  EXPECT_FALSE(Check3()->isChecked());
  EXPECT_EQ(OtherReflexCmb()->count(), 3);
  EXPECT_EQ(OtherReflexCmb()->currentText(), "Other Refex");
  ChooseIndex(OtherReflexCmb(), 2);  // the scorpion has six seats
  EXPECT_EQ(Items(seccom(0)), Numbers(6));

  Check1()->setChecked(true);
  EXPECT_FALSE(Check2()->isChecked());
  EXPECT_FALSE(OtherReflexCmb()->isEnabled());
  EXPECT_TRUE(Command4()->isEnabled());
  EXPECT_EQ(Items(seccom(3)), Numbers(4));

  Check1()->setChecked(false);  // by hand: all clear, nothing else changes
  EXPECT_FALSE(Check2()->isChecked() || Check3()->isChecked());
  EXPECT_EQ(Items(seccom(3)), Numbers(4));
}

TEST_F(Window, CurrentReflexFailureKeepsTheLists) {
  Stage(0);
  Check2()->setChecked(true);
  chuckoffset()->setText("oops");
  const auto before = dialogs.shown.size();
  Check1()->setChecked(true);
  EXPECT_EQ(dialogs.shown.size(), before + 1);
  EXPECT_EQ(dialogs.Texts().back(), kCheckFileOrOffset);
  EXPECT_EQ(Items(seccom(0)), Numbers(4));
}

TEST_F(Window, AddWritesTheMapAsTheCommandLineDoes) {
  Stage(0);
  Tick(0, "1", "2");
  Tick(3, "0", "1");
  dialogs.answers.push_back(MessageAnswer::Yes);
  AddSeat()->click();
  ASSERT_GE(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[0].text, kConfirm);
  EXPECT_EQ(dialogs.shown[0].buttons, MessageButtons::YesNo);
  const Message& done = dialogs.shown.back();
  EXPECT_EQ(done.text, "Congrats Your all Done\r\nEvery thing Went Good\r\nBut We Have To Shut Down");
  EXPECT_EQ(done.icon, MessageIcon::Information);
  EXPECT_TRUE(done.systemModal);
  EXPECT_TRUE(dialogs.ended);
  EXPECT_FALSE(Frame1()->isEnabled());
  const auto z = static_cast<std::int64_t>(demo.bytes.size()) + 65536;
  EXPECT_EQ(Label4()->text(), "4. New Size:" + QString::number(z));
  EXPECT_EQ(Label5()->text(), "5. Head Sig:" + FromMapText(SwapHex32(NumberToHex(z))));

  const auto written = ReadBytes(mapPath + ".map");
  ASSERT_EQ(written.size(), static_cast<std::size_t>(z));
  EXPECT_EQ(ReadBytes(mapPath), demo.bytes);
  const std::string cliOutput = dir.File("cli.map");
  const std::string command = std::string(QUILLMARK_CLI) + " add '" + mapPath + "' --tag " + ToMapText(Offset(0)) +
                              " --offset 240 --size 176 --add 1:2 --add 0:1 --output '" + cliOutput + "' > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadBytes(cliOutput), written);
}

TEST_F(Window, RefusedOrDeclinedAddChangesNothing) {
  Stage(0);
  Tick(0, "9", "1");
  AddSeat()->click();
  EXPECT_EQ(dialogs.Texts().back(), kCheckChunkNumber);
  seccom(0)->setEditText("1");
  Check1()->setChecked(false);
  AddSeat()->click();
  EXPECT_EQ(dialogs.Texts().back(), kNoSource);
  Check1()->setChecked(true);
  seccom(0)->setEditText("1");
  AddSeat()->click();  // the script answers No
  EXPECT_EQ(dialogs.Texts().back(), kConfirm);
  EXPECT_TRUE(Frame1()->isEnabled());
  EXPECT_TRUE(Frame3()->isEnabled());
  EXPECT_FALSE(dialogs.ended);
  EXPECT_FALSE(std::filesystem::exists(mapPath + ".map"));
}

TEST_F(Window, AddFromAnotherMap) {
  auto otherLayout = testing::DemoMapLayout();
  otherLayout.magic = 0x10000000;
  otherLayout.chunkByte = [](int, int, std::int64_t k, std::int64_t i) {
    return static_cast<std::uint8_t>(0xA0 + k + i);
  };
  const auto other = testing::BuildMap(otherLayout);
  const std::string otherPath = dir.Write("other.map", other.bytes);
  Stage(0);
  Check3()->setChecked(true);
  dialogs.paths.push_back(QString::fromStdString(otherPath));
  Command4()->click();
  EXPECT_EQ(otherfile()->text(), QString::fromStdString(otherPath));
  ASSERT_EQ(othercombofile()->count(), 3);
  ChooseIndex(othercombofile(), 2);
  EXPECT_EQ(Items(seccom(1)), Numbers(6));
  ChooseIndex(chunkdata(), 5);
  EXPECT_TRUE(chunkviewme()->toPlainText().startsWith("A5 A6 A7"));
  Tick(0, "5", "1");
  dialogs.answers.push_back(MessageAnswer::Yes);
  AddSeat()->click();
  ASSERT_TRUE(dialogs.ended) << dialogs.Texts().back().toStdString();
  const auto written = ReadBytes(mapPath + ".map");
  const auto l = static_cast<std::int64_t>(demo.bytes.size());
  const auto chunk5 = std::vector<std::uint8_t>(other.bytes.begin() + other.blockOffsets[3][0] + 5 * kSeatSize,
                                                other.bytes.begin() + other.blockOffsets[3][0] + 6 * kSeatSize);
  EXPECT_TRUE(std::equal(chunk5.begin(), chunk5.end(), written.begin() + l + 4 * kSeatSize));
}

TEST_F(Window, OtherMapFailuresKeepThePreviousOne) {
  Check3()->setChecked(true);
  dialogs.paths.push_back(QString::fromStdString(mapPath));
  Command4()->click();
  const std::string bad = dir.Write("bad.map", std::vector<std::uint8_t>(10, 1));
  dialogs.paths.push_back(QString::fromStdString(bad));
  Command4()->click();
  EXPECT_EQ(dialogs.Texts().back(), kNotAValidMapFile);
  EXPECT_EQ(otherfile()->text(), QString::fromStdString(mapPath));
  EXPECT_EQ(othercombofile()->count(), 3);
  chuckoffset()->setText("70000");
  ChooseIndex(othercombofile(), 0);
  EXPECT_EQ(dialogs.Texts().back(), kCheckOtherFileOffset);
}

TEST_F(Window, ChunkViewer) {
  Stage(0);
  ChooseIndex(chunkdata(), 1);
  const auto block = demo.blockOffsets[0][0] + 176;
  EXPECT_TRUE(chunkviewme()->toPlainText().startsWith(FromMapText(ByteText(demo.bytes[block])) + " "));
  EXPECT_EQ(chunkviewme()->toPlainText().count('\n'), 17);
  Chucksize()->setText("abc");
  ChooseIndex(chunkdata(), 1);
  EXPECT_EQ(dialogs.Texts().back(), kErrorDisplayingChunk);
  EXPECT_EQ(chunkviewme()->toPlainText(), "");
  Chucksize()->setText("0");
  ChooseIndex(chunkdata(), 1);
  EXPECT_EQ(chunkviewme()->toPlainText(), "");

  Chucksize()->setText("176");
  Check2()->setChecked(true);
  OtherReflexCmb()->setEditText(Offset(1) + " - GHOST");
  chuckoffset()->setText("70000");
  ChooseIndex(chunkdata(), 0);  // the pointer cannot be worked out
  EXPECT_EQ(dialogs.Texts().back(), kErrorDisplayingChunk);
  EXPECT_EQ(chunkviewme()->toPlainText(), "");
  EXPECT_EQ(OtherReflexCmb()->currentText(), Offset(1));
}

// The converter lies below the window at every size; hidden, it never takes the
// focus, and its buttons still convert.
TEST_F(Window, TheHiddenConverterConverts) {
  form->show();
  EXPECT_FALSE(Frame5()->isVisible());
  Text1()->setText("FFFFFFFFFFFFFFFF");
  Command3()->click();
  EXPECT_EQ(Text1()->text(), "1.84467440737096E+19");
  Text1()->setText("-1");
  Command2()->click();
  EXPECT_EQ(Text1()->text(), "FFFFFFFF");
  Text1()->setText("2147483648");
  Command2()->click();
  EXPECT_EQ(dialogs.Texts().back(), "error");
  EXPECT_EQ(Text1()->text(), "2147483648");
  Text1()->setText("ABC");
  Command1()->click();
  EXPECT_EQ(Text1()->text(), "BC0A0000");
}

// Every stop of Tab, from where the focus starts round to it again: each is a
// control the user can see, inside the window.
std::vector<QWidget*> TabStops(Form1& form) {
  // Presses Tab on the focused widget and records where the focus goes, until it is back at the
  // start. The caller must have an active window with a focus, because without one the result is
  // empty.
  std::vector<QWidget*> stops;
  QWidget* start = QApplication::focusWidget();
  // The limit of 100 ends the walk if the focus falls into a loop that leaves out the start.
  for (QWidget* at = start; at != nullptr && stops.size() < 100;) {
    stops.push_back(at);
    QTest::keyClick(at, Qt::Key_Tab);
    at = QApplication::focusWidget();
    // Leaves before the start is recorded a second time.
    if (at == start) break;
  }
  (void)form;
  return stops;
}

TEST_F(Window, TabStopsOnlyOnWhatTheUserSees) {
  form->show();
  QApplication::setActiveWindow(form.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  EXPECT_EQ(QApplication::focusWidget(), typetxt());
  for (const bool staged : {false, true}) {
    if (staged) {
      Stage(0);
      typetxt()->setFocus();
    }
    const QRect client(form->centralWidget()->mapToGlobal(QPoint(0, 0)), form->centralWidget()->size());
    const auto stops = TabStops(*form);
    EXPECT_GE(stops.size(), staged ? 20u : 6u);
    for (QWidget* stop : stops) {
      const QRect place(stop->mapToGlobal(QPoint(0, 0)), stop->size());
      EXPECT_TRUE(stop->isVisible() && client.contains(place))
          << (staged ? "staged: " : "at start-up: ") << stop->objectName().toStdString();
    }
  }
}

// No two controls of a container overlap, and each lies inside its container, so
// that a click lands on what it is seen to land on. The test runs again with the
// window at twice the scale.
TEST_F(Window, NoTwoControlsOverlap) {
  // Staged first, so that the window has its full size and the frames beyond the small one are
  // included.
  Stage(0);
  form->show();
  std::vector<std::string> faults;
  // The central widget and each frame are checked as containers of their own, because overlap
  // matters between siblings; a frame naturally covers the controls inside it.
  std::vector<QWidget*> containers{form->centralWidget()};
  for (QGroupBox* frame : form->findChildren<QGroupBox*>()) containers.push_back(frame);
  for (QWidget* container : containers) {
    if (!container->isVisible()) continue;
    std::vector<QWidget*> shown;
    // Direct children only: a grandchild's geometry is relative to another parent and would be
    // compared in the wrong coordinates.
    for (QWidget* child : container->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (child->isVisible()) shown.push_back(child);
    }
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (!container->rect().contains(shown[i]->geometry())) {
        faults.push_back(shown[i]->objectName().toStdString() + " leaves " + container->objectName().toStdString());
      }
      // Starting at i + 1 takes each pair once and spares a control the comparison with itself.
      for (std::size_t j = i + 1; j < shown.size(); ++j) {
        if (shown[i]->geometry().intersects(shown[j]->geometry())) {
          faults.push_back(shown[i]->objectName().toStdString() + " overlaps " + shown[j]->objectName().toStdString());
        }
      }
    }
  }
  // The faults are collected and checked once, so a single run names every one it found.
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// Only a failure during the write itself takes the fatal path: here the output's
// name is taken by a folder after the user said Yes.
TEST_F(Window, AWriteThatFailsAfterTheQuestionTakesTheFatalPath) {
  Stage(0);
  Tick(0, "1", "1");
  dialogs.answers.push_back(MessageAnswer::Yes);
  dialogs.beforeAnswer = [&] { std::filesystem::create_directory(mapPath + ".map"); };
  AddSeat()->click();
  EXPECT_EQ(dialogs.Texts().back(), kFatal);
  EXPECT_EQ(dialogs.shown.back().informativeText,
            QString(kOutputNotWritten) + ": " + QString::fromStdString(mapPath) + ".map: Is a directory");
  EXPECT_TRUE(dialogs.ended);
  EXPECT_TRUE(std::filesystem::is_directory(mapPath + ".map"));
  EXPECT_EQ(ReadBytes(mapPath), demo.bytes);
}

// What the write would refuse is refused before the question, and the window
// stays as it was: the output is a folder, a device, a FIFO, or lies in a folder
// that takes no new file.
struct UnwritableOutputCase {
  // Ends up in the test's name, so it may hold letters, digits and underscores alone.
  const char* name;
  // gtest finds this by argument-dependent lookup and prints the case by its name instead of as
  // raw bytes.
  friend void PrintTo(const UnwritableOutputCase& c, std::ostream* os) { *os << c.name; }
  // Given the path the window would write, puts something there that cannot be written.
  std::function<void(const std::string& output)> make;
  // The end of the expected explanation; what stands before it contains the temporary folder's
  // path.
  const char* reason;
};

// WithParamInterface adds the parameter to a fixture that is already a gtest Test, which lets the
// cases use the helpers of Window.
class UnwritableOutput : public Window, public ::testing::WithParamInterface<UnwritableOutputCase> {};

TEST_P(UnwritableOutput, IsRefusedBeforeTheQuestion) {
  GetParam().make(mapPath + ".map");
  ASSERT_NO_FATAL_FAILURE(AddOneCopyExpectingTheOutputRefused());
  EXPECT_TRUE(dialogs.shown.back().informativeText.endsWith(GetParam().reason))
      << dialogs.shown.back().informativeText.toStdString();
  EXPECT_FALSE(dialogs.ended);
  EXPECT_TRUE(Frame1()->isEnabled() && Frame3()->isEnabled());
  EXPECT_EQ(ReadBytes(mapPath), demo.bytes);
}

// Three kinds of obstacle. Opening a FIFO for writing normally waits for a reader, so a window
// that went on to open it could hang. The link points at its own name with .gone added, which is
// not there. The last argument names the tests by case and not by number.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnwritableOutput,
    ::testing::Values(
        UnwritableOutputCase{"AFolder", [](const std::string& out) { std::filesystem::create_directory(out); },
                             ".map: Is a directory"},
        UnwritableOutputCase{"AFifo", [](const std::string& out) { ::mkfifo(out.c_str(), 0600); },
                             ".map is not a regular file"},
        UnwritableOutputCase{"ADanglingLink",
                             [](const std::string& out) { std::filesystem::create_symlink(out + ".gone", out); },
                             "which does not exist"}),
    [](const auto& info) { return std::string(info.param.name); });

// A map in a folder that takes no new file, as the installed demo map is: the
// refusal comes before the question.
TEST_F(Window, AMapInAReadOnlyFolderIsRefusedBeforeTheQuestion) {
  // Held in a variable so that it lasts to the end of the test; a temporary would be gone after
  // this statement.
  const testing::ReadOnlyFolder readOnly(std::filesystem::path(mapPath).parent_path().string());
  // Some users, such as root, can write to a folder whatever its permissions, and for them the
  // refusal cannot be brought about.
  if (!readOnly.made()) GTEST_SKIP() << "this machine cannot make a folder read-only";
  ASSERT_NO_FATAL_FAILURE(AddOneCopyExpectingTheOutputRefused());
  // The explanation starts with the folder and not the output file, since it is the folder that
  // takes no new file.
  EXPECT_TRUE(dialogs.shown.back().informativeText.startsWith(
      QString::fromStdString(std::filesystem::path(mapPath).parent_path().string() + ": ")));
  EXPECT_FALSE(dialogs.ended);
}

// The file chosen to write elsewhere is held to the write's rules as the output's
// own name is: never a file the change reads (the other map, the recipe applied,
// an other map of its steps), nor the recipe the change is recorded to. It is
// refused, and stays as it was.
struct ChosenInputCase {
  const char* name;
  friend void PrintTo(const ChosenInputCase& c, std::ostream* os) { *os << c.name; }
  enum Change { AddFromTheOtherMap, ApplyTheRecipe, ApplyWithTheOtherMap, AddRecorded } change;
  bool chooseTheRecipe;  // or the other map
};

class ChosenElsewhere : public Window, public ::testing::WithParamInterface<ChosenInputCase> {};

TEST_P(ChosenElsewhere, IsNoFileTheChangeReadsOrRecordsTo) {
  const ChosenInputCase& row = GetParam();
  testing::TempDir elsewhere;
  const std::string other = elsewhere.Write("other.map", demo.bytes);
  const std::string recipe = elsewhere.File("mod.json");
  const std::string fromOther = row.change == ChosenInputCase::ApplyWithTheOtherMap
                                    ? " --from-tag " + ToMapText(Offset(1)) + " --from-map '" + other + "'"
                                    : "";
  ASSERT_EQ(testing::RunShellCommand(std::string(QUILLMARK_CLI) + " add '" + mapPath + "' --tag " +
                                     ToMapText(Offset(0)) + " --offset 240 --size 176 --add 1:1" + fromOther +
                                     " --output '" + elsewhere.File("made.map") + "' --record '" + recipe + "'")
                .code,
            0);
  const std::string chosen = row.chooseTheRecipe ? recipe : other;
  const auto before = ReadBytes(chosen);
  const testing::ReadOnlyFolder readOnly(std::filesystem::path(mapPath).parent_path().string());
  if (!readOnly.made()) GTEST_SKIP() << "this machine cannot make a folder read-only";
  if (row.change == ChosenInputCase::AddRecorded) {
    dialogs.savePaths.push_back(QString::fromStdString(recipe));
    dialogs.textAnswers.push_back("");  // no title
    RecordAction()->trigger();
    ASSERT_TRUE(RecordAction()->isChecked());
  }
  dialogs.answers = {MessageAnswer::Yes, MessageAnswer::Yes};
  dialogs.savePaths.push_back(QString::fromStdString(chosen));
  if (row.change == ChosenInputCase::AddFromTheOtherMap || row.change == ChosenInputCase::AddRecorded) {
    Stage(0);
    if (row.change == ChosenInputCase::AddFromTheOtherMap) {
      Check3()->setChecked(true);
      dialogs.paths.push_back(QString::fromStdString(other));
      Command4()->click();
      ChooseIndex(othercombofile(), 1);
    }
    Tick(0, "1", "1");
    AddSeat()->click();
  } else {
    Open(mapPath);
    dialogs.paths.push_back(QString::fromStdString(recipe));
    dialogs.paths.push_back(QString::fromStdString(other));
    ApplyAction()->trigger();
  }
  ASSERT_FALSE(dialogs.saveTitles.empty());
  EXPECT_EQ(dialogs.saveTitles.back(), "Write the Map Elsewhere");
  ASSERT_FALSE(dialogs.shown.empty());
  EXPECT_EQ(dialogs.shown.back().text.toStdString(), kOutputIsAnInput);
  EXPECT_TRUE(
      std::none_of(dialogs.shown.begin(), dialogs.shown.end(), [](const Message& m) { return m.text == kConfirm; }));
  EXPECT_EQ(ReadBytes(chosen), before);
  EXPECT_FALSE(dialogs.ended);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ChosenElsewhere,
    ::testing::Values(ChosenInputCase{"TheOtherMapOfAnAdd", ChosenInputCase::AddFromTheOtherMap, false},
                      ChosenInputCase{"TheRecipeApplied", ChosenInputCase::ApplyTheRecipe, true},
                      ChosenInputCase{"AnOtherMapOfTheRecipe", ChosenInputCase::ApplyWithTheOtherMap, false},
                      ChosenInputCase{"TheRecipeRecordedTo", ChosenInputCase::AddRecorded, true}),
    [](const auto& info) { return std::string(info.param.name); });

// quillmark-cli dump prints what the Chunk View shows for the same values: both
// come from one function.
struct SharedViewCase {
  const char* name;
  friend void PrintTo(const SharedViewCase& c, std::ostream* os) { *os << c.name; }
  // Picks the source on both sides: Check3 and --from-map when true, Check2 and the opened map
  // alone when false.
  bool fromOtherMap;
  int tagItem;  // of OtherReflexCmb or othercombofile
  const char* templ;
  // Counted from zero within the chosen tag's reflexive.
  int chunk;
};

class SharedView : public Window, public ::testing::WithParamInterface<SharedViewCase> {};

TEST_P(SharedView, DumpPrintsWhatTheWindowShows) {
  const auto& c = GetParam();
  Stage(0);
  QComboBox* list = c.fromOtherMap ? othercombofile() : OtherReflexCmb();
  if (c.fromOtherMap) {
    Check3()->setChecked(true);
    dialogs.paths.push_back(QString::fromStdString(mapPath));
    Command4()->click();
  } else {
    Check2()->setChecked(true);
  }
  Choose(plugcombo(), c.templ);
  ChooseIndex(list, c.tagItem);
  const std::string tag = ToMapText(list->currentText());
  ChooseIndex(chunkdata(), c.chunk);
  std::string shown = chunkviewme()->toPlainText().toStdString();
  shown.erase(std::remove(shown.begin(), shown.end(), '\r'), shown.end());
  if (!shown.empty() && shown.back() != '\n') shown += '\n';

  const auto dump =
      testing::RunShellCommand(std::string(QUILLMARK_CLI) + " dump " + mapPath + " --tag '" + tag + "' --template " +
                               c.templ + " --plugin " + dir.File("plugin.xml") + " --chunk " + std::to_string(c.chunk) +
                               (c.fromOtherMap ? " --from-map " + mapPath : "") + " 2>&1");
  ASSERT_EQ(dump.code, 0) << dump.out;
  EXPECT_EQ(dump.out, shown);
  EXPECT_TRUE(dialogs.shown.empty());
}

// Pairs both sources with both templates. OtherMapSeats takes item 2, the scorpion, and its chunk
// 5, the last of six.
INSTANTIATE_TEST_SUITE_P(Cases, SharedView,
                         ::testing::Values(SharedViewCase{"OtherTagSeats", false, 1, "Seats", 1},
                                           SharedViewCase{"OtherTagWeapons", false, 2, "Weapons", 0},
                                           SharedViewCase{"OtherMapSeats", true, 2, "Seats", 5},
                                           SharedViewCase{"OtherMapWeapons", true, 0, "Weapons", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every caption is wholly visible at the size the layout gives it, in the window's
// font; the full window, as after "All Done Here".
TEST_F(Window, EveryCaptionFits) {
  // Measures each caption and compares it with the width its widget was given. How much room is
  // needed beside the text depends on the kind of widget, so each kind has its own branch; widgets
  // of other kinds are passed over.
  Stage(0);
  form->show();
  std::vector<std::string> clipped;
  for (QWidget* widget : form->findChildren<QWidget*>()) {
    const QFontMetrics metrics(widget->font());
    int needed = 0;
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      // A wrapped label may be narrower than its text, so its width says nothing about clipping.
      if (label->wordWrap()) continue;
      text = label->text();
      needed = metrics.horizontalAdvance(text);
    } else if (auto* check = qobject_cast<QCheckBox*>(widget)) {
      text = check->text();
      // The size hint is used because it includes the tick box and the gap beside the text.
      needed = check->sizeHint().width();
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
      text = button->text();
      needed = metrics.horizontalAdvance(text) + 2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin);
    } else if (auto* frame = qobject_cast<QGroupBox*>(widget)) {
      text = frame->title();
      // A fixed 16 pixels are allowed for the frame's own drawing around its title.
      needed = metrics.horizontalAdvance(text) + 16;
    } else {
      continue;
    }
    if (!text.isEmpty() && needed > widget->width()) {
      clipped.push_back(widget->objectName().toStdString() + " \"" + text.toStdString() + "\" needs " +
                        std::to_string(needed) + ", has " + std::to_string(widget->width()));
    }
  }
  EXPECT_TRUE(clipped.empty()) << ::testing::PrintToString(clipped);
}

// What assistive technology reads for each control is what a sighted user reads.
TEST_F(Window, AccessibleNamesAreWhatTheUserReads) {
  form->show();
  const std::vector<std::pair<QWidget*, QString>> expected = {{chuckoffset(), "Offset"},
                                                              {Chucksize(), "Size"},
                                                              {txtfile(), "Map file"},
                                                              {otherfile(), "Other map file"},
                                                              {vehiList(), "Tag"},
                                                              {typetxt(), "Class"},
                                                              {plugcombo(), "Template"},
                                                              {seccom(0), "Chunk number, row 1"},
                                                              {threecom(3), "Number to add, row 4"},
                                                              {addthis(2), "Add Chunk, row 3"},
                                                              {LoadMap(), "All Done Here"},
                                                              {Closemap(), "Inject As New"},
                                                              {chunkviewme(), "Chunk View"}};
  for (const auto& [widget, name] : expected) {
    const QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(accessible, nullptr) << widget->objectName().toStdString();
    EXPECT_EQ(accessible->text(QAccessible::Name), name) << widget->objectName().toStdString();
  }
}

// A frame is read by its own caption as it reads (without its mnemonic's "&"),
// and every list box inside it is labelled by that frame.
TEST_F(Window, FramesAreReadByTheirOwnCaptions) {
  Stage(0);
  form->show();
  for (QGroupBox* frame : form->findChildren<QGroupBox*>()) {
    EXPECT_EQ(QAccessible::queryAccessibleInterface(frame)->text(QAccessible::Name), WithoutMnemonic(frame->title()))
        << frame->objectName().toStdString();
  }
  for (QComboBox* box : form->findChildren<QComboBox*>()) {
    const auto* frame = qobject_cast<QGroupBox*>(box->parentWidget());
    if (!frame) continue;
    const auto labels = QAccessible::queryAccessibleInterface(box)->relations(QAccessible::Label);
    ASSERT_FALSE(labels.isEmpty()) << box->objectName().toStdString();
    EXPECT_EQ(labels.back().first->text(QAccessible::Name), WithoutMnemonic(frame->title()))
        << box->objectName().toStdString();
  }
}

// The box that takes the focus carries the list's name and its current text, so
// that moving through the window reads "Template, Seats".
TEST_F(Window, AListBoxReadsItsNameAndItsText) {
  form->show();
  Choose(plugcombo(), "Seats");
  QAccessibleInterface* box = QAccessible::queryAccessibleInterface(plugcombo());
  EXPECT_EQ(box->role(), QAccessible::ComboBox);
  EXPECT_EQ(box->text(QAccessible::Name), "Template");
  EXPECT_EQ(box->text(QAccessible::Value), "Seats");
  ASSERT_NE(box->textInterface(), nullptr);
  EXPECT_EQ(box->textInterface()->text(0, box->textInterface()->characterCount()), "Seats");
}

// "Sign Written Maps" reads as a checkable item that says whether it is ticked.
TEST_F(Window, TheSigningItemReadsAsCheckable) {
  form->show();
  QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(SignAction()->associatedObjects().back());
  ASSERT_NE(menu, nullptr);
  QAccessibleInterface* item = nullptr;
  for (int i = 0; i < menu->childCount(); ++i) {
    if (menu->child(i)->text(QAccessible::Name) == "Sign Written Maps") item = menu->child(i);
  }
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->role(), QAccessible::CheckBox);
  EXPECT_TRUE(item->state().checkable);
  EXPECT_FALSE(item->state().checked);
  item->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(SignAction()->isChecked());
  EXPECT_TRUE(item->state().checked);
  SignAction()->setChecked(false);
}

// Typed text stays as typed and runs no handler: not on typing, Enter or leaving.
TEST_F(Window, TypedTextIsNeitherCompletedNorChosen) {
  Open(mapPath);
  form->show();
  QApplication::setActiveWindow(form.get());
  vehiList()->setFocus();
  vehiList()->lineEdit()->clear();
  QTest::keyClicks(vehiList()->lineEdit(), Offset(0).left(2));
  EXPECT_EQ(vehiList()->currentText(), Offset(0).left(2));

  const auto templates = Items(plugcombo());
  typetxt()->setFocus();
  typetxt()->lineEdit()->clear();
  QTest::keyClicks(typetxt()->lineEdit(), "w");
  EXPECT_EQ(typetxt()->currentText(), "w");
  typetxt()->lineEdit()->setText("weap");
  QTest::keyClick(typetxt()->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(Items(plugcombo()), templates);  // still the vehi templates
  typetxt()->lineEdit()->setText("vehi");    // typed back, for the staging below

  Stage(0);
  chunkdata()->setFocus();
  chunkdata()->lineEdit()->setText("2");
  const QString before = chunkviewme()->toPlainText();
  Chucksize()->setFocus();  // leaves the viewer's list
  EXPECT_EQ(chunkviewme()->toPlainText(), before);
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(Window, TheChunkViewIsReadOnlyAndTabLeavesIt) {
  Stage(0);
  form->show();
  QApplication::setActiveWindow(form.get());
  chunkviewme()->setFocus();
  QTest::keyClick(chunkviewme(), Qt::Key_Tab);
  EXPECT_NE(QApplication::focusWidget(), chunkviewme());
  EXPECT_TRUE(chunkviewme()->isReadOnly());
  EXPECT_FALSE(chunkviewme()->toPlainText().contains('\t'));
}

// The prompt of the other file's list is checked before its text is tidied.
TEST_F(Window, TheOtherFilePromptIsCheckedBeforeTidying) {
  Stage(0);
  Check3()->setChecked(true);
  dialogs.paths.push_back(QString::fromStdString(mapPath));
  Command4()->click();
  othercombofile()->setEditText("Other Refex - X");
  Tick(0, "1", "1");
  AddSeat()->click();
  ASSERT_FALSE(dialogs.shown.empty());
  EXPECT_NE(dialogs.Texts().front(), kCheckOtherFileOffset);
  EXPECT_EQ(othercombofile()->currentText(), "Other Refex");
}

TEST_F(Window, AMapNamedAtStartUpIsOpened) {
  form->OpenAtStart(mapPath);
  EXPECT_EQ(txtfile()->text().toStdString(), mapPath);
  EXPECT_EQ(vehiList()->count(), 3);
  Restart();
  form->OpenAtStart(dir.Write("bad.map", {1, 2, 3}));
  EXPECT_EQ(dialogs.Texts().back(), kNotAValidMapFile);
  EXPECT_EQ(txtfile()->text(), "File");
}

// A map named on the command line with bytes that are no text in the locale is
// opened, staged and written under exactly those bytes.
TEST_F(Window, AMapNameIsKeptByteForByte) {
  mapPath = dir.Write("keep\xe9.map", demo.bytes);
  const std::string unrelated = dir.Write("keep\xef\xbf\xbd.map.map", {1, 2, 3});
  form->OpenAtStart(mapPath);
  ChooseIndex(vehiList(), 0);
  Choose(plugcombo(), "Seats");
  LoadMap()->click();
  Tick(0, "1", "1");
  dialogs.answers.push_back(MessageAnswer::Yes);
  AddSeat()->click();
  ASSERT_EQ(dialogs.Texts().back(), kDone);
  EXPECT_EQ(ReadBytes(mapPath + ".map").size(), demo.bytes.size() + 65536);
  EXPECT_EQ(ReadBytes(unrelated), (std::vector<std::uint8_t>{1, 2, 3}));
}

// "Sign Written Maps" signs what "Add" writes, says so before, and is remembered.
TEST_F(Window, SignWrittenMapsSignsAndIsRemembered) {
  EXPECT_FALSE(SignAction()->isChecked());
  SignAction()->setChecked(true);
  Restart();
  ASSERT_TRUE(SignAction()->isChecked());
  Stage(0);
  Tick(0, "1", "1");
  dialogs.answers.push_back(MessageAnswer::Yes);
  AddSeat()->click();
  ASSERT_EQ(dialogs.Texts().back(), kDone);
  const QString output = QString::fromStdString(mapPath + ".map");
  EXPECT_EQ(dialogs.shown.back().informativeText, output);
  EXPECT_EQ(dialogs.shown[dialogs.shown.size() - 2].informativeText,
            output + "\nThe map grows by 65536 bytes.\nThe written map is signed for the console.");
  const MemoryBytes written(ByteImage::FromBytes(ReadBytes(mapPath + ".map")));
  EXPECT_EQ(StoredSignature(written, written.size()), ComputeSignature(written, written.size()));
  SignAction()->setChecked(false);
  Restart();
  EXPECT_FALSE(SignAction()->isChecked());
}

// The removal dialog on its real widgets: the chunks are ticked by keyboard, and
// Remove stays greyed until one is.
TEST(FindReflexivesDialog, EnterTakesTheCurrentLine) {
  FindReflexivesDialog dialog("tag 3364 - SCORPION",
                              {"240: 4 chunks of 176 bytes", "    396: 2 chunks of 16 bytes (in chunk 2 of 240)"});
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Find Reflexives in tag 3364 - SCORPION");
  EXPECT_EQ(dialog.buttons->button(QDialogButtonBox::Ok)->text(), "Use");
  // The first line is current from the start, so Enter alone would take it.
  EXPECT_EQ(dialog.Chosen(), 0);
  // Down moves to the second line and Return accepts the dialog. It was opened with show() and not
  // exec(), so the test goes on and can read the result.
  QTest::keyClick(dialog.found, Qt::Key_Down);
  QTest::keyClick(dialog.found, Qt::Key_Return);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.Chosen(), 1);
}

// "Find Reflexives..." scans the chosen tag; the chosen line fills Offset and Size,
// and staging takes them as it takes a template's.
TEST_F(Window, FindReflexivesFillsOffsetAndSize) {
  EXPECT_FALSE(FindAction()->isEnabled());
  Open(mapPath);
  EXPECT_FALSE(FindAction()->isEnabled());  // no tag chosen yet
  ChooseIndex(vehiList(), 0);
  ASSERT_TRUE(FindAction()->isEnabled());
  dialogs.reflexiveChoices.push_back(1);
  FindAction()->trigger();
  ASSERT_EQ(dialogs.offeredReflexives.size(), 1u);
  EXPECT_EQ(dialogs.offeredReflexives[0], (QStringList{"240: 4 chunks of 176 bytes", "312: 2 chunks of 32 bytes"}));
  EXPECT_EQ(chuckoffset()->text(), "312");
  EXPECT_EQ(Chucksize()->text(), "32");
  LoadMap()->click();
  EXPECT_EQ(Label1()->text(), "2. Current Chunks:2");
  // Cancelled, it changes nothing.
  FindAction()->trigger();
  EXPECT_EQ(chuckoffset()->text(), "312");
  EXPECT_TRUE(dialogs.shown.empty());
}

// Use fills Offset and Size and clears the template box: they no longer come
// from the template, which then holds the staging to its class no more.
TEST_F(Window, UseClearsTheTemplateBox) {
  Open(mapPath);
  ChooseIndex(vehiList(), 0);
  Choose(plugcombo(), "Seats");
  dialogs.reflexiveChoices.push_back(1);
  FindAction()->trigger();
  EXPECT_EQ(plugcombo()->currentText(), "Template");
  EXPECT_EQ(chuckoffset()->text(), "312");
}

// A template's tag is of the template's class, and the count and pointer lie in
// the chosen tag: the battle rifle's meta is 388 bytes long, and 628 lies in the
// scorpion's. Each is refused before anything is read, and changes nothing.
TEST_F(Window, StagingIsBoundToTheChosenTag) {
  Stage(0);
  ASSERT_EQ(Label1()->text(), "2. Current Chunks:4");
  const QString rifle = Offset(2);
  vehiList()->setEditText(rifle);
  LoadMap()->click();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown.back().text, kCheckFileOrOffset);
  EXPECT_EQ(dialogs.shown.back().informativeText,
            "the tag " + rifle +
                " is of class weap, and the template Seats is for class vehi: choose a vehi tag, or a template of "
                "class weap");
  chuckoffset()->setText("628");
  chuckoffset()->textEdited("628");  // typed: the template is left behind
  Chucksize()->setText("176");
  LoadMap()->click();
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_TRUE(dialogs.shown.back().informativeText.startsWith("the reflexive's count and pointer ("))
      << dialogs.shown.back().informativeText.toStdString();
  // What was staged before stays staged and shown.
  EXPECT_EQ(Label1()->text(), "2. Current Chunks:4");
  EXPECT_EQ(Label2()->text(), "1. Points To:" + QString::number(demo.blockOffsets[0][0]));
  EXPECT_TRUE(RemoveAction()->isEnabled());
  EXPECT_TRUE(form->Working().staged.has_value());
}

// Opening another map ends the staging where it shows: the captions of the
// design, empty chunk lists, and Add and Remove Chunks refused until All Done Here.
TEST_F(Window, OpeningAnotherMapEndsTheStaging) {
  Stage(0);
  seccom(0)->setEditText("1");
  const std::string other = dir.Write("other.map", demo.bytes);
  Open(other);
  EXPECT_EQ(Label1()->text(), "2. Current Chunks:");
  EXPECT_EQ(Label2()->text(), "1. Points To:");
  EXPECT_EQ(Tag(Label2()), "");
  EXPECT_EQ(Label4()->text(), "4. New Size:");
  EXPECT_EQ(Label5()->text(), "5. Head Sig:");
  EXPECT_EQ(Label3()->text(), "3. Map Size:" + QString::number(demo.bytes.size()));
  EXPECT_EQ(seccom(0)->count(), 0);
  EXPECT_EQ(seccom(0)->currentText(), "Chunk #");
  EXPECT_EQ(chunkdata()->count(), 0);
  EXPECT_FALSE(RemoveAction()->isEnabled());
  vehiList()->setEditText(Offset(0));
  AddSeat()->click();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown.back().text, kStageAgain);
  EXPECT_FALSE(std::filesystem::exists(other + ".map"));
}

// Add with no row ticked still grows the map, and its question says so.
TEST_F(Window, AnAddWithNoRowSaysThatTheMapOnlyGrows) {
  Stage(0);
  AddSeat()->click();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown.back().text, kConfirm);
  EXPECT_TRUE(dialogs.shown.back().informativeText.contains("No chunk is added: the map only grows by 65536 bytes."))
      << dialogs.shown.back().informativeText.toStdString();
  // Ticked rows of 0 copies add nothing either, and the question says so.
  Tick(0, "1", "0");
  Tick(1, "2", "0");
  AddSeat()->click();
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_TRUE(dialogs.shown.back().informativeText.contains("No chunk is added: the map only grows by 65536 bytes."))
      << dialogs.shown.back().informativeText.toStdString();
}

TEST_F(Window, FindReflexivesSaysWhenThereAreNone) {
  Open(mapPath);
  typetxt()->setEditText("scnr");
  emit typetxt()->activated(typetxt()->currentIndex());
  ChooseIndex(vehiList(), 0);
  FindAction()->trigger();
  EXPECT_TRUE(dialogs.offeredReflexives.empty());
  ASSERT_EQ(dialogs.Texts(), std::vector<QString>{kNoReflexivesFound});
  // A typed offset that is no tag's meta is refused with the reason.
  vehiList()->setEditText("961");
  FindAction()->trigger();
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[1].text, kCheckFileOrOffset);
  EXPECT_EQ(dialogs.shown[1].informativeText,
            "no tag of the map's index has its meta at 961: choose a tag from the tag list");
}

// Ticks 3 before 1 and expects 1, 3 back: the result is in chunk order, whatever order the user
// ticked in.
TEST(RemoveChunksDialog, ReturnsTheTickedChunksInOrder) {
  RemoveChunksDialog dialog("the reflexive at 240 of tag 3364 - SCORPION", 4);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Remove Chunks from the reflexive at 240 of tag 3364 - SCORPION");
  auto* remove = dialog.buttons->button(QDialogButtonBox::Ok);
  EXPECT_EQ(remove->text(), "Remove");
  EXPECT_FALSE(remove->isEnabled());
  ASSERT_EQ(dialog.chunks->model()->rowCount(), 4);
  EXPECT_EQ(dialog.chunks->model()->index(3, 0).data().toString(), "3");
  for (const int row : {3, 1}) {
    dialog.chunks->setCurrentIndex(dialog.chunks->model()->index(row, 0));
    // Space ticks the current line, as it does for a keyboard user.
    QTest::keyClick(dialog.chunks, Qt::Key_Space);
  }
  EXPECT_TRUE(remove->isEnabled());
  EXPECT_EQ(dialog.Chosen(), (std::vector<std::int64_t>{1, 3}));
}

// "Remove Chunks..." works on the staged reflexive: the chosen chunks go, the
// question names them and the file, and the written map is the composition.
TEST_F(Window, RemoveChunksWritesTheMapWithoutThem) {
  EXPECT_FALSE(RemoveAction()->isEnabled());
  Stage(0);
  ASSERT_TRUE(RemoveAction()->isEnabled());
  dialogs.chunkChoices.push_back(std::vector<std::int64_t>{1, 3});
  dialogs.answers.push_back(MessageAnswer::Yes);
  RemoveAction()->trigger();
  EXPECT_EQ(dialogs.offeredChunks, std::vector<std::int64_t>{4});
  ASSERT_GE(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[0].text, kConfirm);
  EXPECT_EQ(dialogs.shown[0].informativeText, QString::fromStdString(mapPath + ".map") + "\nRemoves chunks 1 and 3.");
  EXPECT_EQ(dialogs.Texts().back(), kDone);
  EXPECT_TRUE(dialogs.ended);
  const auto written = ReadBytes(mapPath + ".map");
  ASSERT_EQ(written.size(), demo.bytes.size());
  const std::int64_t block = demo.blockOffsets[0][0], field = demo.metaOffsets[0] + 240;
  EXPECT_EQ(testing::Get32(written, field - 4), 2);
  EXPECT_TRUE(std::equal(demo.bytes.begin() + block + 2 * kSeatSize, demo.bytes.begin() + block + 3 * kSeatSize,
                         written.begin() + block + 176));
  EXPECT_TRUE(std::all_of(written.begin() + block + 2 * kSeatSize, written.begin() + block + 4 * kSeatSize,
                          [](auto b) { return b == 0; }));
  const std::string cli = dir.File("cli.map");
  const auto run =
      testing::RunShellCommand(std::string(QUILLMARK_CLI) + " remove '" + mapPath + "' --tag " + ToMapText(Offset(0)) +
                               " --offset 240 --size 176 --chunk 3 --chunk 1 --output '" + cli + "' 2>&1");
  ASSERT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(ReadBytes(cli), written);
}

TEST_F(Window, RemoveChunksCancelledChangesNothing) {
  Stage(0);
  RemoveAction()->trigger();  // the dialog is cancelled
  EXPECT_TRUE(dialogs.shown.empty());
  dialogs.chunkChoices.push_back(std::vector<std::int64_t>{0});
  RemoveAction()->trigger();  // the question is answered No
  EXPECT_EQ(dialogs.Texts().back(), kConfirm);
  EXPECT_FALSE(dialogs.ended);
  EXPECT_FALSE(std::filesystem::exists(mapPath + ".map"));
}

// "Open the Written Map After Add": the window goes on with the written map,
// staged with the same choices, and the next change writes the next map.
TEST_F(Window, GoesOnWithTheWrittenMap) {
  GoOnAction()->setChecked(true);
  Stage(0);
  Check2()->setChecked(true);
  Check1()->setChecked(true);
  Tick(0, "1", "2");
  dialogs.answers.push_back(MessageAnswer::Yes);
  AddSeat()->click();
  ASSERT_EQ(dialogs.Texts().back(), kDoneGoingOn);
  EXPECT_EQ(dialogs.shown.back().informativeText,
            QString::fromStdString(mapPath + ".map") + "\nThe window stays open: the written map is opened next.");
  EXPECT_FALSE(dialogs.ended);
  EXPECT_EQ(txtfile()->text().toStdString(), mapPath + ".map");
  EXPECT_EQ(Label1()->text(), "2. Current Chunks:6");
  EXPECT_EQ(plugcombo()->currentText(), "Seats");
  EXPECT_EQ(chuckoffset()->text(), "240");
  EXPECT_TRUE(Frame1()->isEnabled() && Frame3()->isEnabled());
  EXPECT_TRUE(Check1()->isChecked());
  EXPECT_FALSE(addthis(0)->isChecked());
  EXPECT_EQ(seccom(0)->currentText(), "Chunk #");
  EXPECT_EQ(Items(seccom(0)), Numbers(6));
  EXPECT_TRUE(RemoveAction()->isEnabled());

  Tick(0, "0", "1");
  dialogs.answers.push_back(MessageAnswer::Yes);
  AddSeat()->click();
  ASSERT_EQ(dialogs.Texts().back(), kDoneGoingOn);
  EXPECT_EQ(Label1()->text(), "2. Current Chunks:7");
  EXPECT_EQ(ReadBytes(mapPath + ".map.map").size(), demo.bytes.size() + 65536);
  GoOnAction()->setChecked(false);
  Restart();
  EXPECT_FALSE(GoOnAction()->isChecked());
}

// The question names the file it writes, and whether one is replaced.
TEST_F(Window, TheQuestionSaysWhichFileIsWritten) {
  testing::WriteFile(mapPath + ".map", {1, 2, 3});
  Stage(0);
  Tick(0, "1", "1");
  dialogs.answers.push_back(MessageAnswer::No);
  AddSeat()->click();
  ASSERT_EQ(dialogs.Texts().back(), kConfirm);
  EXPECT_EQ(dialogs.shown.back().informativeText,
            QString::fromStdString(mapPath + ".map") + " (replaces the existing file)\nThe map grows by 65536 bytes.");
  EXPECT_EQ(ReadBytes(mapPath + ".map"), (std::vector<std::uint8_t>{1, 2, 3}));
}

// A Size beyond any chunk's is refused at once, for every chunk: the view stays
// empty and the window never fills it with the rest of the map.
TEST_F(Window, AHugeSizeInTheViewerIsRefused) {
  Stage(0);
  for (const char* size : {"1000000000000000", "32768"}) {
    for (const int chunk : {0, 1}) {
      Chucksize()->setText(size);
      ChooseIndex(chunkdata(), chunk);
      EXPECT_EQ(dialogs.Texts().back(), kErrorDisplayingChunk);
      EXPECT_EQ(dialogs.shown.back().informativeText,
                QString("the Size \"%1\" is larger than 32767, the most a chunk can have").arg(size));
      EXPECT_TRUE(chunkviewme()->toPlainText().isEmpty());
    }
  }
  const auto messages = dialogs.shown.size();
  Chucksize()->setText("32767");
  ChooseIndex(chunkdata(), 0);
  EXPECT_EQ(dialogs.shown.size(), messages);
  EXPECT_EQ(chunkviewme()->toPlainText().count(' ') + chunkviewme()->toPlainText().count('\n'), 32767);
}

// Every refusal says what to do next beneath its message: the value at fault and
// what would be accepted.
TEST_F(Window, RefusalsSayWhatToDoNext) {
  LoadMap()->click();
  EXPECT_EQ(dialogs.shown.back().informativeText, "no map is open: open one with File > Open");
  Open(dir.File("gone.map"));
  EXPECT_EQ(dialogs.shown.back().text, "File does not exist");
  EXPECT_EQ(dialogs.shown.back().informativeText, QString::fromStdString(dir.File("gone.map")));
  Open(dir.Write("short.map", {1, 2, 3}));
  EXPECT_EQ(dialogs.shown.back().text, kNotAValidMapFile);
  EXPECT_EQ(dialogs.shown.back().informativeText,
            QString::fromStdString(dir.File("short.map") + ": it has 3 bytes, too few for the header's field at 16"));
  Stage(0);
  Tick(0, "9", "1");
  AddSeat()->click();
  EXPECT_EQ(dialogs.shown.back().text, kCheckChunkNumber);
  EXPECT_EQ(dialogs.shown.back().informativeText,
            "row 1: chunk \"9\" does not exist: this reflexive has 4 chunks: 0 to 3");
  seccom(0)->setEditText("1");
  chuckoffset()->setText("244");
  AddSeat()->click();
  EXPECT_EQ(dialogs.shown.back().text, kStageAgain);
  EXPECT_EQ(dialogs.shown.back().informativeText, "the Offset is 244 now; it was 240 when the map was staged");
  // What the user typed is quoted as typed, whatever its letters.
  chuckoffset()->setText(QString::fromUtf8("24\u00e9"));
  LoadMap()->click();
  EXPECT_EQ(dialogs.shown.back().informativeText,
            QString::fromUtf8("the Offset \"24\u00e9\" is not a whole number from -32768 to 32767"));
}

// An exception that reaches the event loop is a message, and the window goes on.
TEST_F(Window, AnExceptionThatReachesTheEventLoopIsShown) {
  // An object that throws on whatever event it receives, as a faulty handler would.
  class Throwing : public QObject {
   public:
    bool event(QEvent*) override { throw std::runtime_error("out of luck"); }
  } throwing;
  // The test program's application is a GuardedApplication, which this cast relies on. It is given
  // the scripted dialogs so that its message can be checked.
  static_cast<GuardedApplication*>(QCoreApplication::instance())->SetDialogs(&dialogs);
  // On the stack, since sendEvent delivers at once and does not take ownership, as postEvent
  // would.
  QEvent event(QEvent::User);
  // False means that the event was not handled: the exception was caught on the way and did not
  // reach this call.
  EXPECT_FALSE(QCoreApplication::sendEvent(&throwing, &event));
  // The application outlives this test's dialogs, so it must not keep the pointer to them.
  static_cast<GuardedApplication*>(QCoreApplication::instance())->SetDialogs(nullptr);
  ASSERT_FALSE(dialogs.shown.empty());
  EXPECT_EQ(dialogs.Texts().back(), kUnexpectedFailure);
  EXPECT_EQ(dialogs.shown.back().informativeText, "out of luck");
  EXPECT_TRUE(form->isEnabled());
}

// Every operation of the window and of the command-line tool, one after another:
// the opened map keeps every byte.
TEST_F(Window, TheOpenedMapIsNeverWritten) {
  const auto before = ReadBytes(mapPath);
  Stage(0);
  Choose(typetxt(), "weap");
  Choose(typetxt(), "vehi");
  ChooseIndex(vehiList(), 1);
  LoadMap()->click();
  ChooseIndex(chunkdata(), 1);
  Check2()->setChecked(true);
  ChooseIndex(OtherReflexCmb(), 0);
  ChooseIndex(chunkdata(), 0);
  Check3()->setChecked(true);
  dialogs.paths.push_back(QString::fromStdString(mapPath));
  Command4()->click();
  ChooseIndex(othercombofile(), 2);
  ChooseIndex(chunkdata(), 3);
  Text1()->setText("FF");
  Command1()->click();
  Command2()->click();
  Command3()->click();
  Tick(0, "1", "1");
  Closemap()->setChecked(true);
  dialogs.answers.push_back(MessageAnswer::Yes);
  AddSeat()->click();
  ASSERT_TRUE(dialogs.ended);
  // The command-line tool on the same map: each command ran (an add onto the map
  // itself is refused), and none wrote the map.
  const std::string target = " --tag " + ToMapText(Offset(0)) + " --offset 240 --size 176";
  const std::vector<std::pair<std::string, int>> commands = {
      {"info '" + mapPath + "'", 0},
      {"tags '" + mapPath + "'", 0},
      {"reflexive '" + mapPath + "'" + target, 0},
      {"reflexives '" + mapPath + "' --tag " + ToMapText(Offset(0)), 0},
      {"dump '" + mapPath + "'" + target + " --chunk 0", 0},
      {"add '" + mapPath + "'" + target + " --add 0:1 --force", 0},
      {"remove '" + mapPath + "'" + target + " --chunk 0 --force", 0},
      {"sign '" + mapPath + "' --force", 0},
      {"add '" + mapPath + "'" + target + " --add 0:1 --output '" + mapPath + "'", 1}};
  for (const auto& [command, code] : commands) {
    const auto run = testing::RunShellCommand(std::string(QUILLMARK_CLI) + " " + command + " 2>&1");
    EXPECT_EQ(run.code, code) << command << ": " << run.out;
  }
  EXPECT_EQ(ReadBytes(mapPath), before);
}

// File > Record Edits To... names a recipe, which the question mentions and each
// write appends its step to; it is remembered until unticked.
// File > Copy Nested Blocks: Add's copies take their nested blocks along, as add
// --deep does; the question says how many and how many bytes; the toggle is
// remembered.
TEST_F(Window, CopyNestedBlocksWritesWhatTheToolWrites) {
  const auto nested = testing::BuildMap(testing::NestedVehiclesLayout());
  const std::string map = dir.Write("nested.map", nested.bytes);
  const std::string tag = DisplayHex(nested.metaOffsets[0]);
  ASSERT_EQ(testing::RunShellCommand(std::string(QUILLMARK_CLI) + " add '" + map + "' --tag " + tag +
                                     " --offset 32 --size 48 --add 0:2 --deep --output '" + dir.File("cli.map") + "'")
                .code,
            0);
  DeepAction()->setChecked(true);
  EXPECT_TRUE(QSettings().value("copyNestedBlocks").toBool());
  Open(map);
  ChooseIndex(vehiList(), 0);
  chuckoffset()->setText("32");
  Chucksize()->setText("48");
  LoadMap()->click();
  Tick(0, "0", "2");
  dialogs.answers.push_back(MessageAnswer::Yes);
  AddSeat()->click();
  ASSERT_TRUE(dialogs.ended) << ::testing::PrintToString(dialogs.Texts());
  const Message* question = TheQuestion(dialogs);
  ASSERT_NE(question, nullptr);
  EXPECT_TRUE(question->informativeText.contains(
      "Copy Nested Blocks: 4 nested reflexives get a block of their own, 96 bytes in all"))
      << question->informativeText.toStdString();
  EXPECT_EQ(ReadBytes(map + ".map"), ReadBytes(dir.File("cli.map")));
}

TEST_F(Window, RecordingAppendsTheStepOfEachWrite) {
  const std::string recipe = dir.File("mod.json");
  dialogs.savePaths.push_back(QString::fromStdString(recipe));
  dialogs.textAnswers.push_back("A roomier warthog");
  RecordAction()->trigger();
  ASSERT_TRUE(RecordAction()->isChecked());
  EXPECT_EQ(QSettings().value(kRecordSetting).toString(), QString::fromStdString(recipe));
  // The menu names the recipe while it is recorded.
  EXPECT_EQ(RecordAction()->text(), "Record &Edits To mod.json");
  Stage(0);
  Tick(0, "1", "2");
  dialogs.answers.push_back(MessageAnswer::Yes);
  // The step is in the recipe as soon as the map is: a close at the last box
  // loses nothing.
  bool recordedAtTheBox = false;
  dialogs.whenShown = [&](const Message& m) {
    if (m.text.startsWith("Congrats")) recordedAtTheBox = std::filesystem::exists(recipe);
  };
  AddSeat()->click();
  ASSERT_TRUE(dialogs.ended);
  EXPECT_TRUE(recordedAtTheBox);
  EXPECT_TRUE(
      dialogs.shown.back().informativeText.contains("Its step is recorded in " + QString::fromStdString(recipe) + "."));
  const Message* question = TheQuestion(dialogs);
  ASSERT_NE(question, nullptr);
  EXPECT_TRUE(question->informativeText.endsWith("The step is recorded in " + QString::fromStdString(recipe) + "."))
      << question->informativeText.toStdString();
  const auto read = ReadRecipeFile(recipe);
  ASSERT_TRUE(std::holds_alternative<Recipe>(read));
  EXPECT_EQ(std::get<Recipe>(read).title, "A roomier warthog");
  EXPECT_EQ(std::get<Recipe>(read).steps.at(0).grew, 1);
  // The recipe, applied to the map, writes what the window wrote.
  const auto applied = testing::RunShellCommand(std::string(QUILLMARK_CLI) + " apply '" + mapPath + "' '" + recipe +
                                                "' --output '" + dir.File("applied.map") + "' 2>&1");
  ASSERT_EQ(applied.code, 0) << applied.out;
  EXPECT_EQ(ReadBytes(dir.File("applied.map")), ReadBytes(mapPath + ".map"));
  // Unticked, the recipe is forgotten.
  RecordAction()->trigger();
  EXPECT_FALSE(RecordAction()->isChecked());
  EXPECT_FALSE(QSettings().contains(kRecordSetting));
  EXPECT_EQ(RecordAction()->text(), "Record &Edits To\u2026");
}

// A recipe recorded to under the output's own name is never written over by the
// map: the write is refused before the question.
TEST_F(Window, TheRecipeRecordedToIsNoOutput) {
  const std::string recipe = mapPath + ".map";
  ASSERT_EQ(testing::RunShellCommand(std::string(QUILLMARK_CLI) + " add '" + mapPath + "' --tag " +
                                     ToMapText(Offset(0)) + " --offset 240 --size 176 --add 1:1 --output '" +
                                     dir.File("made.map") + "' --record '" + recipe + "'")
                .code,
            0);
  const auto before = ReadBytes(recipe);
  dialogs.savePaths.push_back(QString::fromStdString(recipe));
  dialogs.textAnswers.push_back("");  // no title
  RecordAction()->trigger();
  Stage(0);
  Tick(0, "1", "1");
  dialogs.answers.push_back(MessageAnswer::Yes);
  AddSeat()->click();
  ASSERT_EQ(dialogs.Texts().size(), 1u);
  EXPECT_EQ(dialogs.shown.back().text.toStdString(), kOutputIsAnInput);
  EXPECT_FALSE(dialogs.ended);
  EXPECT_EQ(ReadBytes(recipe), before);
}

// Going on with the written map ("Open the Written Map After Add"), each write is
// recorded all the same: the recipe of an add and a removal, applied to the first
// map, writes what the second write wrote.
TEST_F(Window, RecordingGoesOnWithTheWrittenMap) {
  const std::string recipe = dir.File("mod.json");
  dialogs.savePaths.push_back(QString::fromStdString(recipe));
  dialogs.textAnswers.push_back("");  // no title
  RecordAction()->trigger();
  GoOnAction()->setChecked(true);
  Stage(0);
  Tick(0, "1", "2");
  dialogs.answers.push_back(MessageAnswer::Yes);
  AddSeat()->click();
  ASSERT_EQ(dialogs.Texts().back(), kDoneGoingOn);
  dialogs.chunkChoices.push_back(std::vector<std::int64_t>{0});
  dialogs.answers.push_back(MessageAnswer::Yes);
  RemoveAction()->trigger();
  ASSERT_EQ(dialogs.Texts().back(), kDoneGoingOn);
  EXPECT_FALSE(dialogs.ended);
  const auto applied = testing::RunShellCommand(std::string(QUILLMARK_CLI) + " apply '" + mapPath + "' '" + recipe +
                                                "' --output '" + dir.File("applied.map") + "' 2>&1");
  ASSERT_EQ(applied.code, 0) << applied.out;
  EXPECT_NE(applied.out.find(", 2 steps"), std::string::npos) << applied.out;
  EXPECT_EQ(ReadBytes(dir.File("applied.map")), ReadBytes(mapPath + ".map.map"));
}

// A recipe that cannot be written is said to be one, never the output map: the map
// is written, and the step is not recorded.
TEST_F(Window, ARecipeIntoAMissingFolderIsNoMapThatFailed) {
  const std::string recipe = dir.File("missing/mod.json");
  dialogs.savePaths.push_back(QString::fromStdString(recipe));
  dialogs.textAnswers.push_back("");  // no title
  RecordAction()->trigger();
  Stage(0);
  Tick(0, "1", "1");
  dialogs.answers.push_back(MessageAnswer::Yes);
  AddSeat()->click();
  // Refused before the question: a map is written only with its step.
  EXPECT_FALSE(dialogs.ended);
  EXPECT_EQ(dialogs.Texts().back(), kRecipeNotWritten);
  EXPECT_EQ(dialogs.shown.back().informativeText,
            QString::fromStdString(dir.File("missing") + ": No such file or directory"));
  EXPECT_FALSE(std::filesystem::exists(mapPath + ".map"));
}

// An output that is the opened map by another name is refused, naming both.
TEST_F(Window, TheOpenedMapAsTheOutputIsNamed) {
  std::filesystem::create_hard_link(mapPath, mapPath + ".map");
  Stage(0);
  Tick(0, "1", "1");
  AddSeat()->click();
  EXPECT_EQ(dialogs.Texts().back(), kOutputIsOpenedMap);
  EXPECT_EQ(dialogs.shown.back().informativeText,
            QString::fromStdString(mapPath + ".map is the opened map " + mapPath +
                                   " by another name, and the opened map is never written"));
}

// File > Apply Recipe... on the open map: the question lists the steps, and the
// map written is the command-line tool's for the same recipe.
// A step that worked in place on the recording map and finds no room on this one:
// the window asks whether to grow the map, shows the recipe in words and what each
// step does here, and then writes what apply --grow writes.
TEST_F(Window, ApplyRecipeAsksToGrowWhereAStepFindsNoRoom) {
  const std::string recipe = dir.File("inplace.json");
  const std::string target = " --tag " + ToMapText(Offset(0)) + " --offset 240 --size 176";
  ASSERT_EQ(testing::RunShellCommand(std::string(QUILLMARK_CLI) + " add '" + mapPath + "'" + target +
                                     " --add 1:1 --output '" + dir.File("one.map") + "'")
                .code,
            0);
  ASSERT_EQ(testing::RunShellCommand(std::string(QUILLMARK_CLI) + " add '" + dir.File("one.map") + "'" + target +
                                     " --add 0:1 --output '" + dir.File("two.map") + "' --record '" + recipe +
                                     "' --title Seat")
                .code,
            0);
  ASSERT_EQ(testing::RunShellCommand(std::string(QUILLMARK_CLI) + " apply '" + mapPath + "' '" + recipe +
                                     "' --grow --output '" + dir.File("grown.map") + "'")
                .code,
            0);
  for (const MessageAnswer answer : {MessageAnswer::No, MessageAnswer::Yes}) {
    Open(mapPath);
    dialogs.shown.clear();
    dialogs.paths.push_back(QString::fromStdString(recipe));
    dialogs.answers = {answer, MessageAnswer::Yes};
    ApplyAction()->trigger();
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.front().text, kNoRoomForStep);
    EXPECT_TRUE(dialogs.shown.front().informativeText.contains("it worked in place on the recording map"));
    if (answer == MessageAnswer::No) {
      EXPECT_EQ(dialogs.shown.size(), 1u);
      EXPECT_FALSE(std::filesystem::exists(mapPath + ".map"));
      continue;
    }
    ASSERT_GE(dialogs.shown.size(), 2u);
    const QString& question = dialogs.shown[1].informativeText;
    EXPECT_TRUE(question.contains("Recipe: Seat\n")) << question.toStdString();
    EXPECT_TRUE(
        question.contains("note: it worked in place on the recording map; this map has no room for it, so "
                          "it grows the map"))
        << question.toStdString();
    ASSERT_TRUE(dialogs.ended);
    EXPECT_EQ(ReadBytes(mapPath + ".map"), ReadBytes(dir.File("grown.map")));
  }
}

TEST_F(Window, ApplyRecipeWritesWhatTheToolWrites) {
  const std::string recipe = dir.File("mod.json");
  const std::string target = " --tag " + ToMapText(Offset(0)) + " --offset 240 --size 176";
  ASSERT_EQ(testing::RunShellCommand(std::string(QUILLMARK_CLI) + " add '" + mapPath + "'" + target +
                                     " --add 1:1 --output '" + dir.File("one.map") + "' --record '" + recipe + "'")
                .code,
            0);
  ASSERT_EQ(testing::RunShellCommand(std::string(QUILLMARK_CLI) + " remove '" + dir.File("one.map") + "'" + target +
                                     " --chunk 0 --output '" + dir.File("two.map") + "' --record '" + recipe + "'")
                .code,
            0);
  Open(mapPath);
  dialogs.paths.push_back(QString::fromStdString(recipe));
  dialogs.answers.push_back(MessageAnswer::Yes);
  ApplyAction()->trigger();
  ASSERT_TRUE(dialogs.ended) << ::testing::PrintToString(dialogs.Texts());
  const Message* question = TheQuestion(dialogs);
  ASSERT_NE(question, nullptr);
  EXPECT_TRUE(question->informativeText.contains(
      "step 1: add to vehi objects\\vehicles\\warthog\\warthog at 240, 4 -> 5 chunks\n"
      "step 2: remove from vehi objects\\vehicles\\warthog\\warthog at 240, 5 -> 4 chunks"))
      << question->informativeText.toStdString();
  EXPECT_EQ(ReadBytes(mapPath + ".map"), ReadBytes(dir.File("two.map")));
}

// A step that copies from another map: the window asks for that map by the name
// the recipe gives it.
TEST_F(Window, ApplyRecipeAsksForTheOtherMap) {
  const std::string other = dir.Write("other.map", demo.bytes);
  const std::string recipe = dir.File("mod.json");
  ASSERT_EQ(testing::RunShellCommand(std::string(QUILLMARK_CLI) + " add '" + mapPath + "' --tag " +
                                     ToMapText(Offset(0)) + " --offset 240 --size 176 --add 1:1 --from-tag " +
                                     ToMapText(Offset(1)) + " --from-map '" + other + "' --output '" +
                                     dir.File("made.map") + "' --record '" + recipe + "'")
                .code,
            0);
  Open(mapPath);
  dialogs.paths.push_back(QString::fromStdString(recipe));
  dialogs.paths.push_back(QString::fromStdString(other));
  dialogs.answers.push_back(MessageAnswer::Yes);
  ApplyAction()->trigger();
  const auto asked = std::find_if(dialogs.shown.begin(), dialogs.shown.end(),
                                  [](const Message& m) { return m.text == "Choose the Other Map of the Recipe"; });
  ASSERT_NE(asked, dialogs.shown.end());
  EXPECT_TRUE(asked->informativeText.startsWith(
      "The recipe copies from the map it calls other.map: choose that map.\nIt was recorded with " +
      QString::number(demo.bytes.size()) + " bytes, SHA-256 "))
      << asked->informativeText.toStdString();
  ASSERT_TRUE(dialogs.ended);
  EXPECT_EQ(ReadBytes(mapPath + ".map"), ReadBytes(dir.File("made.map")));
}

// A recipe the map refuses is refused before the question, naming the step.
TEST_F(Window, ARefusedRecipeWritesNothing) {
  const std::string recipe = dir.Write("bad.json", [] {
    const std::string json = R"({"quillmarkRecipe": 1, "steps": [{"operation": "remove", "title": "Gone",
          "tag": {"class": "vehi", "name": "objects\\vehicles\\warthog\\warthog"},
          "fieldOffset": 240, "chunkSize": 176, "chunks": [9]}]})";
    return std::vector<std::uint8_t>(json.begin(), json.end());
  }());
  Open(mapPath);
  dialogs.paths.push_back(QString::fromStdString(recipe));
  ApplyAction()->trigger();
  EXPECT_EQ(dialogs.Texts().back(), kStepRefused);
  EXPECT_TRUE(dialogs.shown.back().informativeText.startsWith("step 1 (Gone): "));
  EXPECT_FALSE(dialogs.ended);
  EXPECT_FALSE(std::filesystem::exists(mapPath + ".map"));
}

TEST_F(Window, ExitEndsAtOnce) {
  ExitAction()->trigger();
  EXPECT_TRUE(dialogs.ended);
  EXPECT_TRUE(dialogs.shown.empty());
}

// Names and titles from maps, templates and recipes are text: markup in them shows
// as it is written, in the message box, its informative text, the dialogs' labels,
// the window's labels and the file boxes' tips.
TEST(QtDialogs, ShowTextFromFilesAsText) {
  const QString markup = "<h1 style='color:red'>MAP DAMAGED</h1><a href='x'>x</a>";
  QtDialogs dialogs;
  QStringList shown;
  QList<Qt::TextFormat> formats;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    for (const QLabel* label : box->findChildren<QLabel*>()) {
      if (label->text().isEmpty() || label->pixmap().isNull() == false) continue;
      shown << label->text();
      formats << label->textFormat();
    }
    box->accept();
  });
  Message message("step 1 " + markup, QString(), MessageButtons::Ok, MessageIcon::None);
  message.informativeText = "reason " + markup;
  dialogs.ShowMessage(message);
  EXPECT_TRUE(shown.contains("step 1 " + markup)) << shown.join(" | ").toStdString();
  EXPECT_TRUE(shown.contains("reason " + markup)) << shown.join(" | ").toStdString();
  for (const Qt::TextFormat format : formats) EXPECT_EQ(format, Qt::PlainText);

  FindReflexivesDialog found("tag 960 - " + markup, {"240: 4 chunks of 176 bytes"});
  const auto* subject = found.findChild<QLabel*>("subject");
  ASSERT_NE(subject, nullptr);
  EXPECT_EQ(subject->textFormat(), Qt::PlainText);
  EXPECT_TRUE(subject->text().contains(markup));
  RemoveChunksDialog removal("the reflexive at 240 of tag " + markup, 2);
  for (const QLabel* label : removal.findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST_F(Window, ShowsNamesFromFilesAsText) {
  for (const QLabel* label : form->findChildren<QLabel*>()) {
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
  }
  testing::TempDir dir;
  const std::string path = dir.Write("<b>x<i>.map", BuildMap(testing::DemoMapLayout()).bytes);
  Open(path);
  EXPECT_TRUE(txtfile()->toolTip().contains("&lt;b&gt;x&lt;i&gt;.map")) << txtfile()->toolTip().toStdString();
}

// The tag texts of staging are read by one core: the window's All Done Here and
// quillmark-cli reflexive stage the same reflexive, or refuse it with the same
// message and reason. A row names the map, the tag text and the Offset and Size.
struct SharedStagingCase {
  const char* name;
  friend void PrintTo(const SharedStagingCase& c, std::ostream* os) { *os << c.name; }
  bool nested;  // the map of nested reflexives; else the demo map
  std::function<std::pair<std::string, std::string>(const BuiltMap&)> tagAndOffset;
  const char* size;
  const char* refusedBecause;  // a part of the reason; none: staged by both
};

// The first place in the index that reads as a reflexive of no chunks (a zero
// count before it), which any pointer then lets through the read.
std::int64_t EmptyReflexiveInTheIndex(const BuiltMap& b) {
  std::int64_t at = b.indexOffset + 4;
  while (testing::Get32(b.bytes, at - 4) != 0) at += 4;
  return at;
}

std::string Hex(std::int64_t value) { return DisplayHex(value); }

class SharedStaging : public Window, public ::testing::WithParamInterface<SharedStagingCase> {};

TEST_P(SharedStaging, TheWindowAndTheToolAgree) {
  const auto& c = GetParam();
  const BuiltMap built = c.nested ? BuildMap(testing::NestedVehiclesLayout()) : demo;
  const std::string path = c.nested ? dir.Write("nested.map", built.bytes) : mapPath;
  const auto [tag, offset] = c.tagAndOffset(built);
  Open(path);
  vehiList()->setEditText(FromMapText(tag));
  chuckoffset()->setText(QString::fromStdString(offset));
  Chucksize()->setText(c.size);
  LoadMap()->click();
  const bool staged = dialogs.shown.empty();
  const std::string windowSays =
      staged ? "points to: " + ToText(Tag(Label2())) + "\nchunks: " + ToText(Label1()->text().mid(18))
             : ToText(dialogs.shown.back().text + ": " + dialogs.shown.back().informativeText);

  const auto run = testing::RunShellCommand(std::string(QUILLMARK_CLI) + " reflexive '" + path + "' --tag '" + tag +
                                            "' --offset " + offset + " --size " + c.size + " 2>&1");
  std::string toolSays = run.out;
  // Staged, the tool goes on with the room; refused, it ends the line.
  toolSays.erase(run.code == 0 ? toolSays.find('\n', toolSays.find('\n') + 1) : toolSays.size() - 1);
  EXPECT_EQ(windowSays, toolSays);
  EXPECT_EQ(staged, c.refusedBecause == nullptr) << windowSays;
  EXPECT_EQ(run.code, staged ? 0 : 1) << run.out;
  if (c.refusedBecause) {
    EXPECT_NE(windowSays.find(c.refusedBecause), std::string::npos) << windowSays;
    EXPECT_EQ(Label1()->text(), "2. Current Chunks:");
    EXPECT_FALSE(RemoveAction()->isEnabled());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedStaging,
    ::testing::Values(
        SharedStagingCase{"AMetaOffset", false,
                          [](const BuiltMap& b) { return std::pair(Hex(b.metaOffsets[0]), "240"); }, "176", nullptr},
        SharedStagingCase{"AWholeListItem", false,
                          [](const BuiltMap& b) { return std::pair(Hex(b.metaOffsets[0]) + " - WARTHOG", "240"); },
                          "176", nullptr},
        // What Find Reflexives' Use puts in the boxes for a reflexive inside a chunk.
        SharedStagingCase{"AChunkOfANestedReflexive", true,
                          [](const BuiltMap& b) { return std::pair(Hex(b.blockOffsets[0][0]), "16"); }, "20", nullptr},
        SharedStagingCase{"MetaOffsetZeroInTheHeader", false, [](const BuiltMap&) { return std::pair("0", "240"); },
                          "176", "lie in the map's header (0 to 2047)"},
        SharedStagingCase{"TwelveIsHexadecimalInTheHeader", false,
                          [](const BuiltMap&) { return std::pair("12", "240"); }, "176",
                          "count and pointer (254 to 261) lie in the map's header"},
        SharedStagingCase{"AnIndexEntry", false,
                          [](const BuiltMap& b) {
                            return std::pair(Hex(b.indexOffset),
                                             std::to_string(EmptyReflexiveInTheIndex(b) - b.indexOffset));
                          },
                          "176", "lie in the map's index"},
        // The battle rifle's meta is 388 bytes long; 628 lies in the scorpion's.
        SharedStagingCase{"AnotherTagsBytes", false,
                          [](const BuiltMap& b) { return std::pair(Hex(b.metaOffsets[2]), "628"); }, "176",
                          "lie outside the tag's meta"}),
    [](const auto& info) { return std::string(info.param.name); });

// The tag list's own prompt and a typed word are no hexadecimal offset: both read
// as 0, and staging refuses them as the tool refuses --tag 0.
TEST_F(Window, TheListsPromptAndATypedWordAreRefusedAsTheHeader) {
  const auto run = testing::RunShellCommand(std::string(QUILLMARK_CLI) + " reflexive '" + mapPath +
                                            "' --tag 0 --offset 240 --size 176 2>&1");
  ASSERT_EQ(run.code, 1);
  Open(mapPath);
  Choose(plugcombo(), "Seats");
  for (const QString& text : {QString("Meta Off Set"), QString("zzz")}) {
    vehiList()->setEditText(text);
    LoadMap()->click();
    ASSERT_FALSE(dialogs.shown.empty()) << text.toStdString();
    EXPECT_EQ(ToText(dialogs.shown.back().text + ": " + dialogs.shown.back().informativeText) + "\n", run.out);
    EXPECT_EQ(WidthTwips(*form), 3765);
  }
}

// Apply Recipe... with the written map opened next: a map that was not staged is
// opened and not staged, so that the list's prompt stages nothing.
TEST_F(Window, ApplyingARecipeGoesOnWithoutStagingTheHeader) {
  const std::string recipe = dir.File("mod.json");
  ASSERT_EQ(testing::RunShellCommand(std::string(QUILLMARK_CLI) + " add '" + mapPath + "' --tag " +
                                     ToMapText(Offset(0)) + " --offset 240 --size 176 --add 1:1 --output '" +
                                     dir.File("one.map") + "' --record '" + recipe + "'")
                .code,
            0);
  GoOnAction()->setChecked(true);
  Open(mapPath);
  dialogs.paths.push_back(QString::fromStdString(recipe));
  dialogs.answers.push_back(MessageAnswer::Yes);
  ApplyAction()->trigger();
  ASSERT_EQ(dialogs.Texts().back(), kDoneGoingOn);
  EXPECT_EQ(txtfile()->text().toStdString(), mapPath + ".map");
  EXPECT_EQ(Label1()->text(), "2. Current Chunks:");
  EXPECT_EQ(vehiList()->currentText(), "Meta Off Set");
}

// Remove Chunks... names the staged reflexive's tag as its list does; a tag chosen
// since the staging is refused before the dialog opens, and says so.
TEST_F(Window, RemoveChunksNamesTheStagedTag) {
  Stage(0);
  ChooseIndex(vehiList(), 2);  // the scorpion, chosen and not staged
  RemoveAction()->trigger();
  EXPECT_TRUE(dialogs.subjects.empty());
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, kStageAgain);
  EXPECT_EQ(dialogs.shown[0].informativeText,
            "the tag is " + Offset(3) + " now; it was " + Offset(0) + " when the map was staged");
  vehiList()->setEditText(Offset(0));
  RemoveAction()->trigger();
  ASSERT_EQ(dialogs.subjects.size(), 1u);
  EXPECT_EQ(dialogs.subjects[0], "the reflexive at 240 of tag " + Offset(0) + " - WARTHOG");
  EXPECT_EQ(dialogs.offeredChunks, std::vector<std::int64_t>{4});
}

// A template is of the class it was listed for: a class typed into the box
// afterwards, or before, chooses nothing and binds the template to nothing.
TEST_F(Window, ATemplateIsOfTheClassItWasListedFor) {
  Open(mapPath);
  typetxt()->lineEdit()->setText("vehix");
  ChooseIndex(vehiList(), 0);
  Choose(plugcombo(), "Seats");
  typetxt()->lineEdit()->setText("vehi");
  LoadMap()->click();
  EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown.back().informativeText.toStdString();
  EXPECT_EQ(Label1()->text(), "2. Current Chunks:4");
  // A template listed for weap binds the staging to weap tags.
  Choose(typetxt(), "weap");
  Choose(plugcombo(), "Barrels");
  vehiList()->setEditText(Offset(0));
  LoadMap()->click();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_TRUE(dialogs.shown[0].informativeText.contains("the template Barrels is for class weap"))
      << dialogs.shown[0].informativeText.toStdString();
}

// With edits recorded, Add on a map not staged says so, not why the step cannot
// be recorded.
TEST_F(Window, RecordingAnUnstagedAddSaysThatTheMapIsNotStaged) {
  dialogs.savePaths.push_back(QString::fromStdString(dir.File("mod.json")));
  RecordAction()->trigger();
  Open(mapPath);
  ChooseIndex(vehiList(), 0);
  Choose(plugcombo(), "Seats");
  Tick(0, "1", "1");
  AddSeat()->click();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, kStageAgain);
  EXPECT_EQ(dialogs.shown[0].informativeText, "the map is not staged yet: click All Done Here");
  EXPECT_FALSE(std::filesystem::exists(dir.File("mod.json")));
}

// Opening a map keeps the rows and the other map, but not a tick of the Reflexive
// File frame's box while the frame holds no map.
TEST_F(Window, OpeningUnticksTheFrameThatHoldsNoMap) {
  Stage(0);
  Tick(0, "1", "2");
  Check3()->setChecked(true);
  const std::string other = dir.Write("other.map", demo.bytes);
  Open(other);
  EXPECT_FALSE(Check3()->isChecked());
  EXPECT_TRUE(addthis(0)->isChecked());
  Check3()->setChecked(true);
  dialogs.paths.push_back(QString::fromStdString(mapPath));
  Command4()->click();
  Open(mapPath);
  EXPECT_TRUE(Check3()->isChecked());
  EXPECT_EQ(otherfile()->text(), QString::fromStdString(mapPath));
}

// The save dialogs add the suffix their filter shows where the name has none.
TEST(WithSuffix, AddsTheSuffixWhereTheNameHasNone) {
  const std::vector<std::pair<QString, QString>> names = {{"walk", "walk.json"},
                                                          {"/home/me/walk", "/home/me/walk.json"},
                                                          {"walk.json", "walk.json"},
                                                          {"walk.v2", "walk.v2"},
                                                          {"walk.", "walk.json"},
                                                          {"/home/me.d/walk", "/home/me.d/walk.json"},
                                                          {"/home/me/.walk", "/home/me/.walk.json"}};
  for (const auto& [name, named] : names) EXPECT_EQ(WithSuffix(name, "json"), named) << name.toStdString();
}

TEST_F(Window, RecordEditsToAddsTheSuffix) {
  dialogs.savePaths.push_back(QString::fromStdString(dir.File("walk")));
  dialogs.textAnswers.push_back("");  // no title
  RecordAction()->trigger();
  EXPECT_EQ(QSettings().value(kRecordSetting).toString(), QString::fromStdString(dir.File("walk.json")));
  EXPECT_EQ(dialogs.saveFilters.back(), "Recipes (*.json)|*.json");
}

// File > Write Next Map As... names the next output, with ".map" where the name
// has none; the question names it, and the write after it takes the rule again.
TEST_F(Window, WriteNextMapAsNamesTheNextWriteOnly) {
  EXPECT_FALSE(NextNameAction()->isEnabled());
  GoOnAction()->setChecked(true);
  Stage(0);
  ASSERT_TRUE(NextNameAction()->isEnabled());
  dialogs.savePaths.push_back(QString::fromStdString(dir.File("seats")));
  NextNameAction()->trigger();
  EXPECT_EQ(dialogs.saveTitles.back(), "Write the Next Map As");
  EXPECT_EQ(dialogs.saveStarts.back(), QString::fromStdString(mapPath + ".map"));
  Tick(0, "1", "1");
  dialogs.answers.push_back(MessageAnswer::Yes);
  AddSeat()->click();
  ASSERT_EQ(dialogs.Texts().back(), kDoneGoingOn);
  const auto question = dialogs.shown[dialogs.shown.size() - 2];
  EXPECT_TRUE(question.informativeText.startsWith(QString::fromStdString(dir.File("seats.map") + "\n")))
      << question.informativeText.toStdString();
  EXPECT_EQ(ReadBytes(dir.File("seats.map")).size(), demo.bytes.size() + 65536);
  EXPECT_FALSE(std::filesystem::exists(mapPath + ".map"));
  EXPECT_EQ(txtfile()->text().toStdString(), dir.File("seats.map"));
  Tick(0, "1", "1");
  dialogs.answers.push_back(MessageAnswer::Yes);
  AddSeat()->click();
  ASSERT_EQ(dialogs.Texts().back(), kDoneGoingOn);
  EXPECT_TRUE(std::filesystem::exists(dir.File("seats.map.map")));
}

// The next map's name is never the opened map's: the write is refused before the
// question, and the map keeps every byte.
TEST_F(Window, WriteNextMapAsNeverNamesTheOpenedMap) {
  Stage(0);
  dialogs.savePaths.push_back(QString::fromStdString(mapPath));
  NextNameAction()->trigger();
  Tick(0, "1", "1");
  dialogs.answers.push_back(MessageAnswer::Yes);
  AddSeat()->click();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, kOutputIsOpenedMap);
  EXPECT_FALSE(dialogs.ended);
  EXPECT_EQ(ReadBytes(mapPath), demo.bytes);
}

// A map grown for one reflexive has no room in place for another's: the refusal
// says why, and that Inject As New grows it for this one.
TEST_F(Window, NoRoomInPlaceSaysWhy) {
  GoOnAction()->setChecked(true);
  Stage(0);
  Tick(0, "1", "1");
  dialogs.answers.push_back(MessageAnswer::Yes);
  AddSeat()->click();
  ASSERT_EQ(dialogs.Texts().back(), kDoneGoingOn);
  ChooseIndex(vehiList(), 1);
  LoadMap()->click();
  Tick(0, "0", "1");
  AddSeat()->click();
  EXPECT_EQ(dialogs.Texts().back(), kNoRoomInPlace);
  EXPECT_TRUE(dialogs.shown.back().informativeText.startsWith(
      "At most 0 more chunks fit: chunks are added in place only in the room the last growth made, from " +
      QString::number(demo.bytes.size()) + ", and it follows the block of another reflexive"))
      << dialogs.shown.back().informativeText.toStdString();
  Closemap()->setChecked(true);
  dialogs.answers.push_back(MessageAnswer::Yes);
  AddSeat()->click();
  EXPECT_EQ(dialogs.Texts().back(), kDoneGoingOn);
}

// Each button and source box has a mnemonic, its caption reading as before, none
// shared with another or with the menus; Ctrl+Return presses Add from anywhere,
// while Add is in view.
TEST_F(Window, MnemonicsAndCtrlReturn) {
  const std::vector<std::tuple<QWidget*, QString, QString>> mnemonics = {
      {LoadMap(), "All Done Here", "Alt+D"},      {AddSeat(), "Add", "Alt+A"},
      {Closemap(), "Inject As New", "Alt+I"},     {Check1(), "Current Reflex", "Alt+C"},
      {Check2(), "Other Reflex", "Alt+O"},        {Command4(), "Open", "Alt+P"},
      {Otherfilebox(), "Reflexive File", "Alt+R"}};
  QStringList keys{"Alt+F", "Alt+H"};  // the menus'
  for (const auto& [control, caption, key] : mnemonics) {
    const auto* frame = qobject_cast<QGroupBox*>(control);
    const QString text = frame ? frame->title() : qobject_cast<QAbstractButton*>(control)->text();
    EXPECT_EQ(WithoutMnemonic(text), caption);
    EXPECT_EQ(QKeySequence::mnemonic(text).toString(), key) << caption.toStdString();
    EXPECT_FALSE(keys.contains(key)) << key.toStdString();
    keys << key;
  }
  form->show();
  QApplication::setActiveWindow(form.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  Open(mapPath);
  vehiList()->setFocus();
  QTest::keyClick(vehiList()->lineEdit(), Qt::Key_Return, Qt::ControlModifier);  // Add is not in view yet
  EXPECT_TRUE(dialogs.shown.empty());
  Stage(0);
  Tick(0, "1", "1");
  seccom(0)->setFocus();
  QTest::keyClick(seccom(0)->lineEdit(), Qt::Key_Return, Qt::ControlModifier);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, kConfirm);  // answered No
}

// Apply Recipe... waits for a map, as Find Reflexives... and Remove Chunks... do.
TEST_F(Window, ApplyRecipeNeedsAnOpenMap) {
  EXPECT_FALSE(ApplyAction()->isEnabled());
  Open(mapPath);
  EXPECT_TRUE(ApplyAction()->isEnabled());
}

// The About box shows the program's icon.
TEST(QtDialogs, TheAboutBoxShowsTheIcon) {
  QtDialogs dialogs;
  bool iconShown = false;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    iconShown = !box->iconPixmap().isNull();
    box->accept();
  });
  dialogs.ShowMessage(Message("Quillmark", "About Quillmark", MessageButtons::Ok, MessageIcon::Program));
  EXPECT_TRUE(iconShown);
}

// Turns pairs of name and pattern, joined by bars, into Qt's form with ";;" between the filters. A
// name that already ends in its pattern, as in the first case, does not get it twice.
TEST(QtDialogs, FilterInQtForm) {
  EXPECT_EQ(QtFileFilter("Map Files (*.map)|*.map"), "Map Files (*.map)");
  EXPECT_EQ(QtFileFilter("Maps|*.map|All|*"), "Maps (*.map);;All (*)");
}

}  // namespace
}  // namespace quillmark
