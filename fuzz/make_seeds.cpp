// Seed corpora for the fuzz targets, made by the fixture builder: make_seeds FOLDER.
// The rebuild's seeds reach every kind of request: each source, a second map of
// its own magic, a removal, a signed write, a growth by several steps, and maps
// this program grew, whose room takes requests in place.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "output/carry_out.h"
#include "recipes/recipe.h"
#include "tests/support/map_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;
using namespace quillmark::testing;

// The request bytes of fuzz_rebuild.cpp: by default field offset 240 and chunk
// size 176 of the first tag, copying from the fourth.
struct Request {
  std::uint8_t kind = 0;
  std::uint8_t ticked = 0;
  std::uint8_t chunk = 0;
  std::uint16_t copies = 0;
  std::uint32_t removed = 0;
  std::uint32_t otherLength = 0;
  std::uint16_t field = 240;
  std::uint16_t size = 176;
  std::uint8_t target = 1;  // selector of the first tag
  std::uint8_t other = 7;   // selector of the fourth tag

  Bytes Encoded() const {
    Bytes r(34, 0);
    r[0] = static_cast<std::uint8_t>(field);
    r[1] = static_cast<std::uint8_t>(field >> 8);
    r[2] = static_cast<std::uint8_t>(size);
    r[3] = static_cast<std::uint8_t>(size >> 8);
    r[4] = target;
    r[8] = kind;
    r[9] = other;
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
};

// Kinds: the source in bits 0-1, then removal, Inject As New and sign.
constexpr std::uint8_t kCurrent = 0, kOtherTag = 1, kOtherMap = 2, kRemoval = 4, kInject = 8, kSign = 16, kDeep = 32;

Request Rows(std::uint8_t kind, std::uint8_t ticked, std::uint8_t chunk, std::uint16_t copies) {
  Request r;
  r.kind = kind;
  r.ticked = ticked;
  r.chunk = chunk;
  r.copies = copies;
  return r;
}

Request Removing(std::uint32_t removed) {
  Request r;
  r.kind = kRemoval;
  r.removed = removed;
  return r;
}

void Seed(const fs::path& file, const Request& r, const Bytes& map, const Bytes& other = {}) {
  Bytes request = r.Encoded();
  request.insert(request.end(), map.begin(), map.end());
  request.insert(request.end(), other.begin(), other.end());
  WriteFile(file.string(), request);
}

// The demo map grown once by the program itself, its seats' block moved to the old end.
Bytes Grown(const Bytes& map, const fs::path& folder, const std::string& tag = "960", const std::string& field = "240",
            const std::string& size = "176") {
  const std::string path = (folder / "grow.map").string();
  WriteFile(path, map);
  quillmark::MapSource source;
  if (quillmark::OpenMapFile(source, path)) return map;
  quillmark::InsertionInput input;
  input.target = {true, path, tag, field, size, source.magic};
  input.source = quillmark::ChunkSource::CurrentReflexive;
  input.rows = {{true, "1", "1"}};
  quillmark::WorkingCopy copy;
  if (quillmark::StageMap(copy, input.target, quillmark::OpenToStage).refusal) return map;
  auto prepared = quillmark::PrepareInsertion(quillmark::ParseInsertion(input), copy, source, path + ".map",
                                              quillmark::InputFiles(path));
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

void Put32(Bytes& b, std::size_t at, std::int64_t value) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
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
  for (const char* dir : {"map_open", "rebuild", "templates", "finder", "recipe"}) fs::create_directories(root / dir);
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
    Seed(rebuild / ("source" + std::to_string(source)), Rows(source, 1, 1, 1), smallMap);
  }
  Request fromOtherMap = Rows(kOtherMap, 1, 1, 2);
  fromOtherMap.otherLength = static_cast<std::uint32_t>(otherMap.size());
  Seed(rebuild / "other-map-of-its-own", fromOtherMap, smallMap, otherMap);
  Seed(rebuild / "removal", Removing(0b101), smallMap);
  Seed(rebuild / "signed", Rows(kSign, 3, 0, 1), smallMap);
  Seed(rebuild / "two-growths", Rows(kCurrent, 1, 1, 400), smallMap);
  Seed(rebuild / "inject-as-new", Rows(kInject, 1, 0, 1), smallMap);

  // Blocks after the metas: the scorpion's weapons (one chunk of 32 bytes) lie last.
  MapLayout blocksLast = DemoMapLayout();
  blocksLast.blocksInMetas = false;
  Request weapons = Rows(kInject, 1, 0, 2047);
  weapons.field = 312;
  weapons.size = 32;
  weapons.target = 7;  // the scorpion
  // No fill, the target block last: 2048 chunks fill one growth but for the marker.
  MapLayout noFill = blocksLast;
  noFill.trailingFill = 0;
  Seed(rebuild / "no-fill-one-growth-full", weapons, BuildMap(noFill).bytes);
  // The scorpion's weapon chunk ends in 0xCD bytes next to the fill, copied by the
  // first tag's weapons.
  MapLayout cdBeforeFill = blocksLast;
  cdBeforeFill.chunkByte = [](int t, int r, std::int64_t k, std::int64_t i) {
    return t == 3 && r == 1 && i >= 28 ? std::uint8_t{0xCD} : DefaultChunkByte(t, r, k, i);
  };
  Request copyLast = Rows(kOtherTag, 1, 0, 2);
  copyLast.field = 312;
  copyLast.size = 32;
  Seed(rebuild / "source-chunk-ending-in-fill-bytes", copyLast, BuildMap(cdBeforeFill).bytes);

  const auto built = BuildMap(DemoMapLayout());
  const auto grown = Grown(demo, root);
  Seed(rebuild / "in-place", Rows(kCurrent, 1, 0, 2), grown);
  Seed(rebuild / "in-place-to-the-room-limit", Rows(kCurrent, 1, 0, RoomInChunks(grown)), grown);
  Seed(rebuild / "removal-in-a-grown-map", Removing(0b11), grown);
  // The scorpion's seats moved into the grown room, ten chunks behind the free
  // room's start: copying from them in place must stop before them.
  Bytes sourceInRoom = grown;
  const std::size_t room = grown.size() - 65536 + 5 * 176;
  Put32(sourceInRoom, built.metaOffsets[3] + 240, room + 10 * 176 + built.magic);
  Seed(rebuild / "in-place-up-to-a-source-in-the-room", Rows(kOtherTag, 1, 0, 11), sourceInRoom);
  // Deep copies of vehicles whose chunks hold reflexives: from the reflexive
  // itself, from another tag, and in the room of a growth.
  const Bytes nested = BuildMap(NestedVehiclesLayout()).bytes;
  const auto deepRows = [](std::uint8_t kind, std::uint8_t chunk, std::uint16_t copies) {
    Request r = Rows(kind | kDeep, 1, chunk, copies);
    r.field = 32;
    r.size = 48;
    r.other = 5;  // the third tag
    return r;
  };
  Seed(rebuild / "deep", deepRows(kCurrent, 0, 1), nested);
  Seed(rebuild / "deep-two-copies", deepRows(kCurrent, 2, 2), nested);
  Seed(rebuild / "deep-from-another-tag", deepRows(kOtherTag, 0, 1), nested);
  Seed(rebuild / "deep-from-another-map", deepRows(kOtherMap, 0, 1), nested, nested);
  Seed(rebuild / "deep-in-place", deepRows(kCurrent, 1, 3), Grown(nested, root, "880", "32", "48"));
  // The finder's: a layout seed, a chain seed and a chain length each; a tenth
  // byte that is odd asks for a map shaped like the game's.
  for (std::uint32_t seed = 1; seed <= 16; ++seed) {
    Bytes input(seed <= 8 ? 9 : 10, 1);
    for (int i = 0; i < 4; ++i) input[i] = static_cast<std::uint8_t>((seed * 2654435761u) >> (8 * i));
    for (int i = 0; i < 4; ++i) input[4 + i] = static_cast<std::uint8_t>(seed >> (8 * i));
    input[8] = static_cast<std::uint8_t>(seed + 2);
    const std::string name = seed <= 8 ? "chain" : "shaped";
    WriteFile((root / "finder" / (name + std::to_string(seed))).string(), input);
  }
  const std::string xml = DemoPluginXml();
  WriteFile((root / "templates" / "plugin.xml").string(), Bytes(xml.begin(), xml.end()));
  // A recipe of each kind of step.
  quillmark::Recipe recipe;
  recipe.title = "Seats";
  quillmark::RecipeStep add;
  add.tag = {"vehi", "objects\\vehicles\\warthog\\warthog", 2400};
  add.fieldOffset = 240;
  add.chunkSize = 176;
  add.rows = {{1, 2}};
  quillmark::RecipeStep fromMap = add;
  fromMap.source = {quillmark::RecipeSource::Kind::Map, {"vehi", "objects\\ghost", std::nullopt}, "other.map"};
  fromMap.injectAsNew = true;
  quillmark::RecipeStep remove = add;
  remove.operation = quillmark::RecipeStep::Operation::Remove;
  remove.chunks = {0, 2};
  remove.sign = true;
  recipe.steps = {add, fromMap, remove};
  const std::string json = quillmark::RecipeJson(recipe);
  WriteFile((root / "recipe" / "recipe.json").string(), Bytes(json.begin(), json.end()));
  // Version 2: a growth, steps in its room, a copy from the other map, many steps.
  quillmark::Recipe travelled;
  travelled.recordingMap = quillmark::MapFingerprint{"demo.map", 8804, std::string(64, '0')};
  quillmark::RecipeStep grows = add;
  grows.grew = 1;
  grows.countBefore = 4;
  quillmark::RecipeStep inPlace = add;
  inPlace.grew = 0;
  inPlace.rows = {{0, 1}};
  quillmark::RecipeStep other = inPlace;
  other.source = {
      quillmark::RecipeSource::Kind::Map, {"vehi", "objects\\vehicles\\ghost\\ghost", std::nullopt}, "shared.map"};
  travelled.steps = {grows, inPlace, other, remove};
  const std::string two = quillmark::RecipeJson(travelled);
  WriteFile((root / "recipe" / "grown.json").string(), Bytes(two.begin(), two.end()));
  travelled.steps.assign(40, inPlace);
  travelled.steps.front() = grows;
  const std::string many = quillmark::RecipeJson(travelled);
  WriteFile((root / "recipe" / "many.json").string(), Bytes(many.begin(), many.end()));
  return 0;
}
