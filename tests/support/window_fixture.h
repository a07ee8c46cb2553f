// The window on the demo map's fixture, with scripted dialogs and the settings of
// a first run: what the window's test files start from.
#pragma once

#include <gtest/gtest.h>

#include <QSettings>
#include <memory>
#include <string>
#include <vector>

#include "app/form1.h"
#include "tests/support/map_builder.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"

namespace quillmark::testing {

class WindowFixture : public ::testing::Test {
 protected:
  TempDir dir;
  ScriptedDialogs dialogs;
  BuiltMap demo = BuildMap(DemoMapLayout());
  std::string mapPath = dir.Write("demo.map", demo.bytes);
  std::unique_ptr<Form1> form;

  void SetUp() override {
    QSettings().clear();
    const auto xml = DemoPluginXml();
    dir.Write("plugin.xml", std::vector<std::uint8_t>(xml.begin(), xml.end()));
    Restart();
  }

  // A new window, as a restart of the program makes it: the settings stay.
  void Restart() { form = std::make_unique<Form1>(dialogs, dir.File("plugin.xml")); }

  // File > Open with the path chosen in its dialog.
  void Open(const std::string& path) {
    dialogs.paths.push_back(QString::fromStdString(path));
    form->Open_Click();
  }
};

}  // namespace quillmark::testing
