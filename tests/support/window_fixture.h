// The window on the demo map's fixture, with scripted dialogs and the settings of
// a first run: what the window's test files start from.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/form1.h"
#include "tests/support/map_builder.h"
#include "tests/support/named_control.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"

namespace quillmark::testing {

// The window's control of that type and name (its objectName, as the window has
// always named it). A name the window lacks fails the test, and ends it, where the
// control is asked for.
template <typename Control>
Control* ControlOf(const QWidget& window, const QString& name) {
  // The lambda may not simply return: FindControl hands back the control right after calling it,
  // so a missing name would reach the test as a null pointer. Throwing leaves FindControl before
  // that happens.
  return FindControl<Control>(window, name, [](const std::string& why) {
    // This only records the failure and lets execution go on; ending the test is left to the
    // throw. A fatal assertion would not do it either, as its return would leave just the lambda.
    ADD_FAILURE() << why;
    throw std::logic_error(why);
  });
}

// GoogleTest builds a new fixture for each test, so the folder, the scripted answers and the
// window start fresh. The order of the members matters: they are initialised from top to bottom
// and destroyed in reverse, so the window goes first and the folder last.
class WindowFixture : public ::testing::Test {
 protected:
  TempDir dir;
  // One object serves every window a test makes, so answers still queued and messages already
  // recorded carry over a Restart.
  ScriptedDialogs dialogs;
  // Kept beside the file written from it, so a test can look up offsets and original bytes.
  // Changing these bytes later does not change the file.
  BuiltMap demo = BuildMap(DemoMapLayout());
  // Written while the fixture is constructed, before SetUp, and needs both the folder and the
  // built map above.
  std::string mapPath = dir.Write("demo.map", demo.bytes);
  // Null until SetUp calls Restart, so the accessors below, which dereference it, work only from
  // then on.
  std::unique_ptr<Form1> form;

  void SetUp() override {
    // The settings live outside the test's folder and outlast the fixture. They are cleared before
    // the window is made, so that it cannot start from what an earlier test stored.
    QSettings().clear();
    // Held in a variable because both iterators must come from one string; two calls would give
    // iterators of two different temporaries.
    const auto xml = DemoPluginXml();
    dir.Write("plugin.xml", std::vector<std::uint8_t>(xml.begin(), xml.end()));
    // Comes last, so that plugin.xml exists when the window is given its path.
    Restart();
  }

  // A new window, as a restart of the program makes it: the settings stay.
  void Restart() { form = std::make_unique<Form1>(dialogs, dir.File("plugin.xml")); }

  // File > Open with the path chosen in its dialog.
  void Open(const std::string& path) {
    // Queued before the trigger, because the dialog takes its answer while the action runs. Paths
    // are taken from the front: one left over from earlier would be used before this one.
    dialogs.paths.push_back(QString::fromStdString(path));
    OpenAction()->trigger();
  }

  // The window's controls by their names, one accessor a control.
  QGroupBox* Frame1() const { return ControlOf<QGroupBox>(*form, "Frame1"); }
  // As with Frame1, each call searches the current window again, so it stays right after a
  // Restart. A pointer kept from before a Restart dangles, since the old window is destroyed with
  // its controls.
  QGroupBox* Frame2() const { return ControlOf<QGroupBox>(*form, "Frame2"); }
  QGroupBox* Frame3() const { return ControlOf<QGroupBox>(*form, "Frame3"); }
  QGroupBox* Frame4() const { return ControlOf<QGroupBox>(*form, "Frame4"); }
  QGroupBox* Frame5() const { return ControlOf<QGroupBox>(*form, "Frame5"); }
  QGroupBox* Frame6() const { return ControlOf<QGroupBox>(*form, "Frame6"); }
  QGroupBox* Frame7() const { return ControlOf<QGroupBox>(*form, "Frame7"); }
  QGroupBox* Otherfilebox() const { return ControlOf<QGroupBox>(*form, "Otherfilebox"); }
  QLineEdit* txtfile() const { return ControlOf<QLineEdit>(*form, "txtfile"); }
  QLineEdit* chuckoffset() const { return ControlOf<QLineEdit>(*form, "chuckoffset"); }
  QLineEdit* Chucksize() const { return ControlOf<QLineEdit>(*form, "Chucksize"); }
  QLineEdit* otherfile() const { return ControlOf<QLineEdit>(*form, "otherfile"); }
  QLineEdit* Text1() const { return ControlOf<QLineEdit>(*form, "Text1"); }
  ChoiceBox* vehiList() const { return ControlOf<ChoiceBox>(*form, "vehiList"); }
  ChoiceBox* typetxt() const { return ControlOf<ChoiceBox>(*form, "typetxt"); }
  ChoiceBox* plugcombo() const { return ControlOf<ChoiceBox>(*form, "plugcombo"); }
  ChoiceBox* OtherReflexCmb() const { return ControlOf<ChoiceBox>(*form, "OtherReflexCmb"); }
  ChoiceBox* othercombofile() const { return ControlOf<ChoiceBox>(*form, "othercombofile"); }
  ChoiceBox* chunkdata() const { return ControlOf<ChoiceBox>(*form, "chunkdata"); }
  // The request rows of "Chunk To Add", 0 to kRequestRows - 1.
  ChoiceBox* seccom(int row) const { return ControlOf<ChoiceBox>(*form, "seccom" + QString::number(row)); }
  // The row is appended to the name, so row 2 looks for "threecom2". A row outside the range
  // matches no control and fails the test like any other missing name.
  ChoiceBox* threecom(int row) const { return ControlOf<ChoiceBox>(*form, "threecom" + QString::number(row)); }
  QCheckBox* addthis(int row) const { return ControlOf<QCheckBox>(*form, "addthis" + QString::number(row)); }
  QCheckBox* Check1() const { return ControlOf<QCheckBox>(*form, "Check1"); }
  QCheckBox* Check2() const { return ControlOf<QCheckBox>(*form, "Check2"); }
  QCheckBox* Check3() const { return ControlOf<QCheckBox>(*form, "Check3"); }
  QCheckBox* Closemap() const { return ControlOf<QCheckBox>(*form, "Closemap"); }
  QLabel* Label1() const { return ControlOf<QLabel>(*form, "Label1"); }
  QLabel* Label2() const { return ControlOf<QLabel>(*form, "Label2"); }
  QLabel* Label3() const { return ControlOf<QLabel>(*form, "Label3"); }
  QLabel* Label4() const { return ControlOf<QLabel>(*form, "Label4"); }
  QLabel* Label5() const { return ControlOf<QLabel>(*form, "Label5"); }
  QLabel* Label6() const { return ControlOf<QLabel>(*form, "Label6"); }
  QLabel* Label7() const { return ControlOf<QLabel>(*form, "Label7"); }
  QLabel* Label8() const { return ControlOf<QLabel>(*form, "Label8"); }
  QLabel* Label9() const { return ControlOf<QLabel>(*form, "Label9"); }
  QLabel* Label10() const { return ControlOf<QLabel>(*form, "Label10"); }
  QPushButton* LoadMap() const { return ControlOf<QPushButton>(*form, "LoadMap"); }
  QPushButton* AddSeat() const { return ControlOf<QPushButton>(*form, "AddSeat"); }
  QPushButton* Command1() const { return ControlOf<QPushButton>(*form, "Command1"); }
  QPushButton* Command2() const { return ControlOf<QPushButton>(*form, "Command2"); }
  QPushButton* Command3() const { return ControlOf<QPushButton>(*form, "Command3"); }
  QPushButton* Command4() const { return ControlOf<QPushButton>(*form, "Command4"); }
  QPlainTextEdit* chunkviewme() const { return ControlOf<QPlainTextEdit>(*form, "chunkviewme"); }
  // An action is no widget, but the search covers all QObject descendants. It is found only if the
  // window or something inside it is its parent; being listed in a menu is not enough.
  QAction* OpenAction() const { return ControlOf<QAction>(*form, "OpenAction"); }
  QAction* FindAction() const { return ControlOf<QAction>(*form, "FindAction"); }
  QAction* RemoveAction() const { return ControlOf<QAction>(*form, "RemoveAction"); }
  QAction* ApplyAction() const { return ControlOf<QAction>(*form, "ApplyAction"); }
  QAction* NextNameAction() const { return ControlOf<QAction>(*form, "NextNameAction"); }
  QAction* SignAction() const { return ControlOf<QAction>(*form, "SignAction"); }
  QAction* DeepAction() const { return ControlOf<QAction>(*form, "DeepAction"); }
  QAction* GoOnAction() const { return ControlOf<QAction>(*form, "GoOnAction"); }
  QAction* RecordAction() const { return ControlOf<QAction>(*form, "RecordAction"); }
  QAction* ExitAction() const { return ControlOf<QAction>(*form, "ExitAction"); }
  QAction* AboutAction() const { return ControlOf<QAction>(*form, "AboutAction"); }
  QAction* AboutQtAction() const { return ControlOf<QAction>(*form, "AboutQtAction"); }
  QMenu* RecentMenu() const { return ControlOf<QMenu>(*form, "RecentMenu"); }
};

}  // namespace quillmark::testing
