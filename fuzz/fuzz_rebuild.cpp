// Any map bytes staged and rebuilt with request values taken from the input, for
// all three sources. A request the checks accept must rebuild, and its output must
// equal the plain composition of the staged bytes, worked out here on its own.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "editor/insertion.h"
#include "editor/staging.h"
#include "mapimage/codecs.h"
#include "mapimage/map_source.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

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

void Require(bool condition) {
  if (!condition) std::abort();
}

// Bounds-checked plain helpers over byte vectors; any position outside aborts.
std::int64_t Get32(const Bytes& b, std::int64_t at) {
  Require(at >= 0 && at + 4 <= static_cast<std::int64_t>(b.size()));
  return std::int64_t{b[at]} | std::int64_t{b[at + 1]} << 8 | std::int64_t{b[at + 2]} << 16 |
         std::int64_t{b[at + 3]} << 24;
}
void Put32(Bytes& b, std::int64_t at, std::int64_t value) {
  Require(at >= 0 && at + 4 <= static_cast<std::int64_t>(b.size()));
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
}
void Append(Bytes& to, const Bytes& from, std::int64_t at, std::int64_t count) {
  if (count == 0) return;  // an empty block may point anywhere
  Require(at >= 0 && count >= 0 && at + count <= static_cast<std::int64_t>(from.size()));
  to.insert(to.end(), from.begin() + at, from.begin() + at + count);
}
void Place(Bytes& to, std::int64_t at, const Bytes& what) {
  if (what.empty()) return;
  Require(at >= 0 && at + static_cast<std::int64_t>(what.size()) <= static_cast<std::int64_t>(to.size()));
  std::copy(what.begin(), what.end(), to.begin() + at);
}

// What an accepted request must write, from the staged bytes alone.
Bytes Compose(const Bytes& staged, const Bytes& other, std::int64_t otherMagic, const quillmark::InsertionPlan& p) {
  using quillmark::ChunkSource;
  const std::int64_t l = p.length, s = p.chunkSize, k = p.count, field = p.metaOffset + p.fieldOffset;
  Require(l == static_cast<std::int64_t>(staged.size()));
  std::int64_t q = p.stagedBlock;
  if (p.source == ChunkSource::OtherTag && p.sourceMetaOffset != p.metaOffset) {
    q = Get32(staged, p.sourceMetaOffset + p.fieldOffset) - p.magic;
  }
  if (p.source == ChunkSource::OtherMap) q = Get32(other, p.sourceMetaOffset + p.fieldOffset) - otherMagic;
  const Bytes& from = p.source == ChunkSource::OtherMap ? other : staged;
  Bytes copies;
  for (const auto& row : p.rows) {
    for (std::int64_t j = 0; j < row.copies; ++j) Append(copies, from, q + row.chunk * s, s);
  }
  Require(static_cast<std::int64_t>(copies.size()) == p.added * s);

  if (p.mode == quillmark::RebuildMode::InPlace) {
    // New chunks go only into free room: the zero bytes the last expansion left
    // behind the block it moved to L - 65536.
    const std::int64_t from = p.stagedBlock + k * s;
    Require(copies.empty() || p.stagedBlock == l - 65536);
    const std::int64_t size = static_cast<std::int64_t>(copies.size());
    Require(size == 0 || (from >= 0 && from + size <= l));
    for (std::int64_t i = 0; i < size; ++i) Require(staged[from + i] == 0);
    Bytes out = staged;
    Put32(out, field - 4, k + p.added);
    Place(out, p.stagedBlock + k * s, copies);
    return out;
  }
  const std::int64_t z = l + 65536, t = p.trailingFill, tail = std::max<std::int64_t>(t, 2);
  Require(t >= 0 && t <= l);
  Bytes out(staged.begin(), staged.end() - t);
  out.resize(z, 0);
  Put32(out, 8, z);
  Put32(out, 24, Get32(staged, 24) + 65536);
  Put32(out, 28, Get32(staged, 28) + 65536);
  Put32(out, field - 4, k + p.added);
  Put32(out, field, l + p.magic);
  Bytes block;
  Append(block, staged, p.stagedBlock, k * s);
  block.insert(block.end(), copies.begin(), copies.end());
  Require(l + static_cast<std::int64_t>(block.size()) <= z - tail);
  Place(out, l, block);
  std::fill(out.end() - tail, out.end(), 0xCD);
  out.back() = 0xCE;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmark;
  if (size < kRequestBytes) return 0;
  const std::uint8_t* request = data;
  const Bytes mapBytes(data + kRequestBytes, data + size);
  {
    std::ofstream out(MapPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(mapBytes.data()), static_cast<std::streamsize>(mapBytes.size()));
  }
  MapSource map;
  if (LoadMapBytes(map, ByteImage::FromBytes(mapBytes))) return 0;
  const MapSource& other = map;

  static WorkingCopy copy;
  const std::string fieldOffset = std::to_string(Int16(request));
  const std::string chunkSize = std::to_string(Int16(request + 2) & 0x3FF);
  InsertionInput input;
  input.target = {true, MapPath(), MetaOffsetText(map, UInt32(request + 4)), fieldOffset, chunkSize, map.magic};
  if (StageMap(copy, input.target).refusal) return 0;
  input.source = static_cast<ChunkSource>(1 + request[8] % 3);
  input.otherTagText = MetaOffsetText(map, UInt32(request + 9));
  input.otherFileText = input.otherTagText;
  input.otherFileTicked = input.source == ChunkSource::OtherMap;
  input.injectAsNew = request[13] & 1;
  for (int i = 0; i < 4; ++i) {
    input.rows.push_back({(request[14] >> i & 1) != 0, std::to_string(static_cast<std::int8_t>(request[15 + 2 * i])),
                          std::to_string(request[16 + 2 * i] % 8)});
  }
  const auto checked = CheckInsertion(input, copy, other);
  const auto* plan = std::get_if<InsertionPlan>(&checked);
  if (!plan) return 0;
  // The cleared old fill held fill bytes only (the last two count whatever they hold).
  for (std::int64_t i = plan->length - plan->trailingFill; i < plan->length - 2; ++i) Require(mapBytes[i] == 0xCD);
  const Bytes expected = Compose(mapBytes, mapBytes, map.magic, *plan);
  const auto rebuilt = Rebuild(copy, *plan, other);
  Require(rebuilt.has_value());  // accepted, yet it could not be carried out
  Require(rebuilt->newSize == static_cast<std::int64_t>(expected.size()));
  Require(std::memcmp(copy.image.data(), expected.data(), expected.size()) == 0);
  return 0;
}
