// The main of the window's test programs: Qt's offscreen platform unless another
// is asked for, an application that shows exceptions as the program does, and the
// window's settings in a folder of the test run's own, never the user's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <filesystem>
#include <string>

#include "app/guarded_application.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const std::string settings =
      std::filesystem::temp_directory_path() / ("quillmark-settings-" + std::to_string(::getpid()));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(settings));
  quillmark::GuardedApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Quillmark");
  QCoreApplication::setApplicationName("QuillmarkTest");
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::error_code error;
  std::filesystem::remove_all(settings, error);
  return result;
}
