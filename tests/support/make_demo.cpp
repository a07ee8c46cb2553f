// Writes the demo map and its plugin.xml into a folder: make_demo <folder>.
#include <fstream>
#include <iostream>

#include "tests/support/map_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_demo FOLDER\n";
    return 2;
  }
  const std::string folder = argv[1];
  quillmark::testing::WriteFile(folder + "/demo.map",
                                quillmark::testing::BuildMap(quillmark::testing::DemoMapLayout()).bytes);
  std::ofstream(folder + "/plugin.xml") << quillmark::testing::DemoPluginXml();
  return 0;
}
