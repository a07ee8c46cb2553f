// Seed corpora for the fuzz targets, made by the fixture builder: make_seeds FOLDER.
// The rebuild's seeds reach every kind of request: each source, a second map of
// its own magic, a removal, a signed write, a growth by several steps, and maps
// this program grew, whose room takes requests in place.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "editor/carry_out.h"
#include "tests/support/map_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;
using namespace quillmark::testing;

// The request bytes of fuzz_rebuild.cpp: field offset 240, the given chunk size, the
// first tag, then the kind and the rows.
Bytes Request(std::uint8_t kind, std::uint8_t ticked, std::uint8_t chunk, std::uint16_t copies,
              std::uint32_t removed = 0, std::uint32_t otherLength = 0, std::uint16_t size = 176) {
  Bytes r(34, 0);
  r[0] = 0xF0;
  r[2] = static_cast<std::uint8_t>(size);
  r[3] = static_cast<std::uint8_t>(size >> 8);
  r[4] = 1;  // the first tag of the map
  r[8] = kind;
  r[9] = 3;  // the second tag
  r[13] = ticked;
  for (int i = 0; i < 4; ++i) {
    r[14 + i] = chunk;
    r[18 + 2 * i] = static_cast<std::uint8_t>(copies);
    r[19 + 2 * i] = static_cast<std::uint8_t>(copies >> 8);
  }
  for (int i = 0; i < 4; ++i) r[26 + i] = static_cast<std::uint8_t>(removed >> (8 * i));
  for (int i = 0; i < 4; ++i) r[30 + i] = static_cast<std::uint8_t>(otherLength >> (8 * i));
  return r;
}

void Seed(const fs::path& file, Bytes request, const Bytes& map, const Bytes& other = {}) {
  request.insert(request.end(), map.begin(), map.end());
  request.insert(request.end(), other.begin(), other.end());
  WriteFile(file.string(), request);
}

// The demo map grown once by the program itself, its seats' block moved to the old end.
Bytes Grown(const Bytes& map, const fs::path& folder) {
  const std::string path = (folder / "grow.map").string();
  WriteFile(path, map);
  quillmark::MapSource source;
  if (quillmark::OpenMapFile(source, path)) return map;
  quillmark::InsertionInput input;
  input.target = {true, path, "960", "240", "176", source.magic};
  input.source = quillmark::ChunkSource::CurrentReflexive;
  input.rows = {{true, "1", "1"}};
  quillmark::WorkingCopy copy;
  if (quillmark::StageMap(copy, input.target).refusal) return map;
  auto prepared = quillmark::PrepareInsertion(input, copy, source, path + ".map", quillmark::InputFiles(path));
  if (!std::holds_alternative<quillmark::PreparedChange>(prepared)) return map;
  if (!std::holds_alternative<quillmark::WriteDone>(
          quillmark::Commit(std::move(std::get<quillmark::PreparedChange>(prepared)), false))) {
    return map;
  }
  std::ifstream in(path + ".map", std::ios::binary);
  Bytes grown{std::istreambuf_iterator<char>(in), {}};
  fs::remove(path);
  fs::remove(path + ".map");
  return grown;
}

std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}

// How many chunks of 176 bytes fit in place in the grown map: the room behind the
// seats' block at L - 65536, up to the trailing fill.
std::uint16_t RoomInChunks(const Bytes& grown) {
  std::size_t fill = 0;
  while (fill + 3 <= grown.size() && grown[grown.size() - 3 - fill] == 0xCD) ++fill;
  const std::size_t used = Get32(grown, 0x960 + 236) * 176 + fill + 2;
  return used >= 65536 ? 0 : static_cast<std::uint16_t>((65536 - used) / 176);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const fs::path root = argv[1];
  for (const char* dir : {"map_open", "rebuild", "templates"}) fs::create_directories(root / dir);
  const auto demo = BuildMap(DemoMapLayout()).bytes;
  MapLayout small = DemoMapLayout();
  small.trailingFill = 16;
  const auto smallMap = BuildMap(small).bytes;
  MapLayout otherLayout = DemoMapLayout();
  otherLayout.magic = 0x4000000;
  otherLayout.chunkByte = [](int t, int r, std::int64_t k, std::int64_t i) {
    return static_cast<std::uint8_t>(0xA0 + t + 3 * r + 7 * k + i);
  };
  const auto otherMap = BuildMap(otherLayout).bytes;
  WriteFile((root / "map_open" / "demo.map").string(), demo);
  WriteFile((root / "map_open" / "small.map").string(), smallMap);

  const fs::path rebuild = root / "rebuild";
  for (std::uint8_t source = 0; source < 3; ++source) {
    Seed(rebuild / ("source" + std::to_string(source)), Request(source, 1, 1, 1), smallMap);
  }
  Seed(rebuild / "other-map-of-its-own", Request(2, 1, 1, 2, 0, static_cast<std::uint32_t>(otherMap.size())),
       smallMap, otherMap);
  Seed(rebuild / "removal", Request(4, 0, 0, 0, 0b101), smallMap);
  Seed(rebuild / "signed", Request(16, 3, 0, 1), smallMap);
  Seed(rebuild / "two-growths", Request(0, 1, 1, 400), smallMap);
  Seed(rebuild / "inject-as-new", Request(8, 1, 0, 1), smallMap);
  const auto grown = Grown(demo, root);
  Seed(rebuild / "in-place", Request(0, 1, 0, 2), grown);
  Seed(rebuild / "in-place-to-the-room-limit", Request(0, 1, 0, RoomInChunks(grown)), grown);
  Seed(rebuild / "removal-in-a-grown-map", Request(4, 0, 0, 0, 0b11), grown);
  const std::string xml = DemoPluginXml();
  WriteFile((root / "templates" / "plugin.xml").string(), Bytes(xml.begin(), xml.end()));
  return 0;
}
