// Any map bytes staged and rebuilt with request values taken from the input, for
// all three sources. A request the checks accept must rebuild without a fault.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "editor/insertion.h"
#include "editor/staging.h"
#include "mapimage/codecs.h"
#include "mapimage/map_source.h"

namespace {

constexpr std::size_t kRequestBytes = 24;

std::string MapPath() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("quillmark-fuzz-" + std::to_string(::getpid()) + ".map")).string();
  return path;
}

std::int64_t Int16(const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] | p[1] << 8); }
std::uint32_t UInt32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }

std::string MetaOffsetText(const quillmark::MapSource& map, std::uint32_t selector) {
  if (!map.tags.empty() && (selector & 1)) return quillmark::NumberToHex(map.tags[(selector >> 1) % map.tags.size()].metaOffset);
  return quillmark::NumberToHex(selector >> 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmark;
  if (size < kRequestBytes) return 0;
  const std::uint8_t* request = data;
  const std::uint8_t* mapBytes = data + kRequestBytes;
  const std::size_t mapSize = size - kRequestBytes;
  {
    std::ofstream out(MapPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(mapBytes), static_cast<std::streamsize>(mapSize));
  }
  MapSource map;
  if (LoadMapBytes(map, ByteImage::FromBytes({mapBytes, mapBytes + mapSize}))) return 0;
  const MapSource& other = map;

  static WorkingCopy copy;
  const std::string fieldOffset = std::to_string(Int16(request));
  const std::string chunkSize = std::to_string(Int16(request + 2) & 0x3FF);
  StagingInput staging{true, MapPath(), MetaOffsetText(map, UInt32(request + 4)), fieldOffset, chunkSize, map.magic};
  if (StageMap(copy, staging).error) return 0;

  InsertionInput input;
  input.mapOpened = true;
  input.mapPath = MapPath();
  input.metaOffsetText = staging.metaOffsetText;
  input.fieldOffsetText = fieldOffset;
  input.chunkSizeText = chunkSize;
  input.source = static_cast<ChunkSource>(1 + request[8] % 3);
  input.otherTagText = MetaOffsetText(map, UInt32(request + 9));
  input.otherFileText = input.otherTagText;
  input.otherFileTicked = input.source == ChunkSource::OtherMap;
  input.injectAsNew = request[13] & 1;
  for (int i = 0; i < 4; ++i) {
    input.rows.push_back({(request[14] >> i & 1) != 0, std::to_string(static_cast<std::int8_t>(request[15 + 2 * i])),
                          std::to_string(request[16 + 2 * i] % 8)});
  }
  input.magic = map.magic;
  const auto checked = CheckInsertion(input, copy, other);
  if (const auto* plan = std::get_if<InsertionPlan>(&checked)) {
    if (!Rebuild(copy, *plan, other)) std::abort();  // accepted, yet it could not be carried out
  }
  return 0;
}
