// Seed corpora for the fuzz targets, made by the fixture builder: make_seeds FOLDER.
#include <filesystem>
#include <fstream>

#include "tests/support/map_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  namespace fs = std::filesystem;
  using namespace quillmark::testing;
  const fs::path root = argv[1];
  for (const char* dir : {"map_open", "rebuild", "templates"}) fs::create_directories(root / dir);
  const auto demo = BuildMap(DemoMapLayout()).bytes;
  MapLayout small = DemoMapLayout();
  small.trailingFill = 16;
  const auto smallMap = BuildMap(small).bytes;
  WriteFile((root / "map_open" / "demo.map").string(), demo);
  WriteFile((root / "map_open" / "small.map").string(), smallMap);
  // Request bytes: field offset 240, chunk size 176, first tag, each source in turn,
  // row 0 ticked with chunk 1 and one copy.
  for (std::uint8_t source = 0; source < 3; ++source) {
    std::vector<std::uint8_t> seed = {0xF0, 0, 0xB0, 0, 1, 0, 0, 0, source, 3, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    seed.insert(seed.end(), smallMap.begin(), smallMap.end());
    WriteFile((root / "rebuild" / ("source" + std::to_string(source))).string(), seed);
  }
  const std::string xml = DemoPluginXml();
  WriteFile((root / "templates" / "plugin.xml").string(), std::vector<std::uint8_t>(xml.begin(), xml.end()));
  return 0;
}
