// Any map bytes staged, and a request taken from the input carried out through the
// real output file: an insertion from each of the three sources (growing by one or
// several steps, or in place), or a removal, signed or not. A request the checks
// accept must be written, and the written file must equal the plain composition of
// the staged bytes, worked out here on its own: the mode and the fill come from the
// bytes and the Inject As New flag, never from the plan.
//
// Input: kRequestBytes of request, then the map, then (its length given in the
// request) a second map to copy from, with a magic of its own.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "editor/insertion.h"
#include "editor/removal.h"
#include "editor/staging.h"
#include "finder/finder.h"
#include "fuzz/run_folder.h"
#include "mapimage/codecs.h"
#include "mapimage/map_source.h"
#include "output/carry_out.h"
#include "tests/support/byte_image.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Request bytes:
//   0  field offset (int16)       2  chunk size (low 15 bits)    4  target (selector)
//   8  kind: bits 0-1 source, bit 2 removal, bit 3 Inject As New, bit 4 sign, bit 5 a deep copy
//   9  other tag (selector)      13  ticked rows (bits 0-3)      14 chunk numbers (4 x int8)
//  18  copies (4 x 12 bits in 16)                               26 chunks to remove (bits 0-31)
//  30  length of the second map (uint32)
constexpr std::size_t kRequestBytes = 34;
// A request that would write more than this is skipped, to keep runs quick. It is
// above the writer's piece of 1 MiB, so that repeats and copies of more than one
// piece are reached.
constexpr std::int64_t kLargestBlock = std::int64_t{3} << 20;

const fs::path& Folder() { return quillmark::fuzzing::RunFolder("quillmark-fuzz"); }

std::string MapPath() { return (Folder() / "staged.map").string(); }
std::string OutputPath() { return (Folder() / "staged.map.map").string(); }

std::int64_t Int16(const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] | p[1] << 8); }
std::uint32_t UInt16(const std::uint8_t* p) { return p[0] | p[1] << 8; }
std::uint32_t UInt32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }

std::string MetaOffsetText(const quillmark::MapSource& map, std::uint32_t selector) {
  if (!map.tags.empty() && (selector & 1)) {
    return quillmark::NumberToHex(map.tags[(selector >> 1) % map.tags.size()].metaOffset);
  }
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
Bytes Slice(const Bytes& from, std::int64_t at, std::int64_t count) {
  if (count == 0) return {};  // an empty block may point anywhere
  Require(at >= 0 && count >= 0 && at + count <= static_cast<std::int64_t>(from.size()));
  return Bytes(from.begin() + at, from.begin() + at + count);
}
void Place(Bytes& to, std::int64_t at, const Bytes& what) {
  if (what.empty()) return;
  Require(at >= 0 && at + static_cast<std::int64_t>(what.size()) <= static_cast<std::int64_t>(to.size()));
  std::copy(what.begin(), what.end(), to.begin() + at);
}

struct Range {
  std::int64_t begin, end;
  bool Overlaps(const Range& other) const { return begin < other.end && other.begin < end && begin < end; }
};

// The target and the request as the contract names them: from the texts and the
// staged bytes, not from the plan.
struct Request {
  std::int64_t l = 0, m = 0, r = 0, s = 0, magic = 0, b = 0, k = 0;
  quillmark::ChunkSource source = quillmark::ChunkSource::CurrentReflexive;
  std::int64_t otherMeta = 0;                               // the other tag's or other map's meta offset
  std::vector<std::pair<std::int64_t, std::int64_t>> rows;  // chunk, copies
  bool injectAsNew = false;
};

// The chunks the rows copy, from the staged bytes or the second map's, and the
// ranges they are read from (for the fill and the room).
Bytes Copies(const Request& q, const Bytes& staged, const Bytes& other, std::int64_t otherMagic,
             std::vector<Range>& sourceRanges) {
  using quillmark::ChunkSource;
  std::int64_t from = q.b;
  const bool otherTag = q.source == ChunkSource::OtherTag && q.otherMeta != q.m;
  if (otherTag) {
    from = Get32(staged, q.otherMeta + q.r) - q.magic;
    sourceRanges.push_back({q.otherMeta + q.r - 4, q.otherMeta + q.r + 4});
  }
  if (q.source == ChunkSource::OtherMap) from = Get32(other, q.otherMeta + q.r) - otherMagic;
  const Bytes& bytes = q.source == ChunkSource::OtherMap ? other : staged;
  Bytes copies;
  for (const auto& [chunk, count] : q.rows) {
    if (count == 0) continue;
    if (otherTag) sourceRanges.push_back({from + chunk * q.s, from + (chunk + 1) * q.s});
    const Bytes one = Slice(bytes, from + chunk * q.s, q.s);
    for (std::int64_t j = 0; j < count; ++j) copies.insert(copies.end(), one.begin(), one.end());
  }
  return copies;
}

// The trailing fill as the bytes give it: 0xCD bytes from L - 3 down, the last two
// counted whatever they hold, cut back to start after every byte that must live.
std::int64_t Fill(const Request& q, const Bytes& staged, const quillmark::MapStructure& structure,
                  const std::vector<Range>& sourceRanges) {
  std::int64_t i = q.l - 3;
  while (i >= 0 && staged[i] == 0xCD) --i;
  std::int64_t t = i < 0 ? 0 : q.l - 1 - i;
  std::int64_t highest = 2048;
  const auto keep = [&](std::int64_t begin, std::int64_t end) {
    if (end > begin) highest = std::max(highest, end);
  };
  keep(structure.index.begin, structure.index.end);
  keep(q.m + q.r - 4, q.m + q.r + 4);
  keep(q.b, q.b + q.k * q.s);
  for (const Range& range : sourceRanges) keep(range.begin, range.end);
  for (const auto& meta : structure.metas) keep(meta.begin, meta.end);
  return std::min(t, std::max<std::int64_t>(0, q.l - highest));
}

// `extra`: the bytes a deep copy lays behind the chunks (0 for a plain copy).
Bytes ComposeInsertion(const Request& q, const Bytes& staged, const Bytes& other, std::int64_t otherMagic,
                       const quillmark::MapStructure& structure, std::int64_t extra = 0) {
  std::vector<Range> sourceRanges;
  const Bytes copies = Copies(q, staged, other, otherMagic, sourceRanges);
  const std::int64_t n = static_cast<std::int64_t>(copies.size()) / std::max<std::int64_t>(q.s, 1);
  const std::int64_t field = q.m + q.r;
  const bool fill = staged[q.l - 2] == 0xCD && staged[q.l - 1] == 0xCD;
  const bool marker = staged[q.l - 2] == 0xCD && staged[q.l - 1] == 0xCE;
  Require(q.injectAsNew || fill || marker);  // anything else is refused
  if (!q.injectAsNew && !fill) {
    // In place: only into the zero room behind the block the last growth of 65536
    // bytes moved to L - 65536, before the fill, clear of every meta and source.
    const std::int64_t from = q.b + q.k * q.s, size = static_cast<std::int64_t>(copies.size()) + extra;
    if (size > 0) {
      Require(q.b == q.l - 65536);
      const Range written{from, from + size};
      Require(from >= 0 && written.end <= q.l - Fill(q, staged, structure, sourceRanges));
      for (std::int64_t i = from; i < written.end; ++i) Require(staged[i] == 0);
      for (const auto& meta : structure.metas) Require(!written.Overlaps({meta.begin, meta.end}));
      for (const Range& range : sourceRanges) Require(!written.Overlaps(range));
    }
    Bytes out = staged;
    Put32(out, field - 4, q.k + n);
    Place(out, from, copies);
    return out;
  }
  const std::int64_t t = Fill(q, staged, structure, sourceRanges), tail = std::max<std::int64_t>(t, 2);
  const std::int64_t block = (q.k + n) * q.s + extra;
  const std::int64_t g = std::max<std::int64_t>(1, (block + tail + 65535) / 65536) * 65536;
  const std::int64_t z = q.l + g;
  Bytes out(staged.begin(), staged.end() - t);
  out.resize(z, 0);
  Put32(out, 8, z);
  Put32(out, 24, Get32(staged, 24) + g);
  Put32(out, 28, Get32(staged, 28) + g);
  Put32(out, field - 4, q.k + n);
  Put32(out, field, q.l + q.magic);
  Bytes grown = Slice(staged, q.b, q.k * q.s);
  grown.insert(grown.end(), copies.begin(), copies.end());
  Require(q.l + static_cast<std::int64_t>(grown.size()) + extra <= z - tail);
  Place(out, q.l, grown);
  std::fill(out.end() - tail, out.end(), 0xCD);
  out.back() = 0xCE;
  return out;
}

// A deep copy's nested blocks, from the finder's listing of the source tag: the
// fields it lists in a copied chunk (and in theirs), each laid behind the chunks,
// depth first, with the copy's pointer set to it.
struct Nested {
  std::int64_t field = 0;  // in the chunk that holds it
  std::int64_t from = 0, bytes = 0, size = 0, count = 0;
  std::vector<std::vector<Nested>> in;
};

// The nested fields of the chunk at `chunk` of the listed reflexive at `holder`;
// false where one has no exact size (the copy is refused then).
bool NestedIn(const std::vector<quillmark::FoundReflexive>& listed, std::int64_t meta, std::int64_t holder,
              std::int64_t k, std::int64_t chunk, std::int64_t size, int depth, std::vector<Nested>& out) {
  for (const auto& found : listed) {
    if (!found.inside || found.inside->fieldOffset != holder || found.inside->chunk != k) continue;
    const std::int64_t field = meta + found.fieldOffset - chunk;
    if (field < 4 || field + 4 > size || found.count == 0) continue;
    if (!found.sizeExact || !found.chunkSize) return false;
    Nested nested{field, found.blockOffset, found.count * *found.chunkSize, *found.chunkSize, found.count, {}};
    if (depth < quillmark::kDeepestNesting) {
      for (std::int64_t j = 0; j < found.count; ++j) {
        nested.in.emplace_back();
        if (!NestedIn(listed, meta, found.fieldOffset, j, found.blockOffset + j * nested.size, nested.size, depth + 1,
                      nested.in.back())) {
          return false;
        }
      }
    }
    out.push_back(std::move(nested));
  }
  std::sort(out.begin(), out.end(), [](const Nested& a, const Nested& b) { return a.field < b.field; });
  return true;
}

std::int64_t BytesOf(const std::vector<Nested>& blocks) {
  std::int64_t bytes = 0;
  for (const Nested& block : blocks) {
    bytes += block.bytes;
    for (const auto& inner : block.in) bytes += BytesOf(inner);
  }
  return bytes;
}

std::int64_t Lay(Bytes& out, const Bytes& from, const std::vector<Nested>& blocks, std::int64_t copy, std::int64_t next,
                 std::int64_t magic) {
  for (const Nested& block : blocks) {
    Place(out, next, Slice(from, block.from, block.bytes));
    Put32(out, copy + block.field, next + magic);
    const std::int64_t at = next;
    next += block.bytes;
    for (std::size_t j = 0; j < block.in.size(); ++j) {
      next = Lay(out, from, block.in[j], at + static_cast<std::int64_t>(j) * block.size, next, magic);
    }
  }
  return next;
}

// The reflexive at meta + r of a map, as a source: its block and count, where its
// fields and a non-empty block lie wholly in the map.
struct SourceReflexive {
  bool found = false;
  std::int64_t block = 0, count = 0;
};

SourceReflexive SourceAt(const Bytes& bytes, std::int64_t meta, std::int64_t r, std::int64_t s, std::int64_t magic) {
  const std::int64_t field = meta + r, size = static_cast<std::int64_t>(bytes.size());
  if (field - 4 < 0 || field + 4 > size) return {};
  const std::int64_t count = Get32(bytes, field - 4), block = Get32(bytes, field) - magic;
  if (count > 0 && (block < 0 || block + count * s > size)) return {};
  return {true, block, count};
}

// Whether the contract takes a growing request, worked out from the bytes alone:
// the map ends with its fill (or Inject As New); every row names a chunk the
// source has; the target's fields and present chunks, and another tag's fields
// and copied chunks, lie clear of the header (the first 2048 bytes), the index
// and the target's own fields; and the grown map stays within 70,000,000 bytes
// with its new pointer in 32 bits. Such a request must never be refused.
bool TakenWhenGrowing(const Request& q, const Bytes& staged, const Bytes& other, std::int64_t otherMagic,
                      const quillmark::MapStructure& structure) {
  using quillmark::ChunkSource;
  const bool fill = staged[q.l - 2] == 0xCD && staged[q.l - 1] == 0xCD;
  if (!q.injectAsNew && !fill) return false;
  const Range header{0, 2048}, index{structure.index.begin, structure.index.end};
  const Range fields{q.m + q.r - 4, q.m + q.r + 4}, present{q.b, q.b + q.k * q.s};
  const auto clear = [&](const Range& range) {
    return !range.Overlaps(header) && !range.Overlaps(index) && !range.Overlaps(fields);
  };
  if (fields.Overlaps(header) || fields.Overlaps(index) || !clear(present)) return false;
  SourceReflexive source{true, q.b, q.k};
  const bool otherTag = q.source == ChunkSource::OtherTag && q.otherMeta != q.m;
  if (q.source == ChunkSource::OtherMap) source = SourceAt(other, q.otherMeta, q.r, q.s, otherMagic);
  if (otherTag) {
    source = SourceAt(staged, q.otherMeta, q.r, q.s, q.magic);
    if (!clear({q.otherMeta + q.r - 4, q.otherMeta + q.r + 4})) return false;
  }
  if (!source.found) return false;
  std::int64_t added = 0;
  for (const auto& [chunk, copies] : q.rows) {
    if (chunk < 0 || chunk >= source.count) return false;
    if (otherTag && copies > 0 && !clear({source.block + chunk * q.s, source.block + (chunk + 1) * q.s})) return false;
    added += copies;
  }
  std::vector<Range> sourceRanges;
  if (otherTag) {
    sourceRanges.push_back({q.otherMeta + q.r - 4, q.otherMeta + q.r + 4});
    for (const auto& [chunk, copies] : q.rows) {
      if (copies > 0) sourceRanges.push_back({source.block + chunk * q.s, source.block + (chunk + 1) * q.s});
    }
  }
  const std::int64_t tail = std::max<std::int64_t>(Fill(q, staged, structure, sourceRanges), 2);
  const std::int64_t g = std::max<std::int64_t>(1, ((q.k + added) * q.s + tail + 65535) / 65536) * 65536;
  return q.l + g <= 70'000'000 && q.l + q.magic >= 0 && q.l + q.magic < (std::int64_t{1} << 32);
}

Bytes ComposeRemoval(const Request& q, const Bytes& staged, const std::set<std::int64_t>& removed) {
  Bytes out = staged;
  std::int64_t at = q.b;
  for (std::int64_t k = 0; k < q.k; ++k) {
    if (removed.count(k)) continue;
    Place(out, at, Slice(staged, q.b + k * q.s, q.s));
    at += q.s;
  }
  std::fill(out.begin() + at, out.begin() + q.b + q.k * q.s, 0);
  Put32(out, q.m + q.r - 4, q.k - static_cast<std::int64_t>(removed.size()));
  return out;
}

Bytes Signed(Bytes bytes) {
  std::uint32_t signature = 0;
  for (std::size_t at = 2048; at + 4 <= bytes.size(); at += 4)
    signature ^= static_cast<std::uint32_t>(Get32(bytes, at));
  if (bytes.size() >= 724) Put32(bytes, 720, signature);
  return bytes;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// No flush to disk: runs stay quick, and flushing changes no byte.
quillmark::FileOps Quick() {
  quillmark::FileOps ops = quillmark::FileOps::System();
  ops.flushFile = [](int, quillmark::FlushOf) { return true; };
  ops.flushFolder = [](const std::string&) { return true; };
  return ops;
}

// An accepted change must be written, as the composition says and nothing else.
void ExpectWritten(std::variant<quillmark::Refusal, quillmark::PreparedChange> prepared, Bytes expected, bool sign,
                   const Bytes& opened) {
  if (!std::holds_alternative<quillmark::PreparedChange>(prepared)) return;
  const auto done = quillmark::Commit(std::move(std::get<quillmark::PreparedChange>(prepared)), sign);
  Require(std::holds_alternative<quillmark::WriteDone>(done));  // accepted, yet it could not be written
  if (sign) expected = Signed(expected);
  Require(ReadFile(OutputPath()) == expected);
  Require(ReadFile(MapPath()) == opened);  // the opened map is never written
}

}  // namespace

// The folder is made, and those of gone runs removed, before the first input:
// what other runs left there is no input's coverage.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)Folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmark;
  if (size < kRequestBytes) return 0;
  const std::uint8_t* request = data;
  const std::size_t otherLength = std::min<std::size_t>(UInt32(request + 30), size - kRequestBytes);
  const Bytes mapBytes(data + kRequestBytes, data + size - otherLength);
  const Bytes otherBytes(data + size - otherLength, data + size);
  {
    std::ofstream out(MapPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(mapBytes.data()), static_cast<std::streamsize>(mapBytes.size()));
  }
  MapSource map;
  if (LoadMapBytes(map, ByteImage::FromBytes(mapBytes))) return 0;
  MapSource other;
  const Bytes& fromBytes = otherLength > 0 ? otherBytes : mapBytes;
  if (LoadMapBytes(other, ByteImage::FromBytes(fromBytes))) return 0;

  const std::string fieldOffset = std::to_string(Int16(request));
  const std::string chunkSize = std::to_string(UInt16(request + 2) & 0x7FFF);
  TargetTexts target{true, MapPath(), MetaOffsetText(map, UInt32(request + 4)), fieldOffset, chunkSize, map.magic};
  WorkingCopy copy;
  if (StageMap(copy, target, OpenToStage).refusal) return 0;
  const StagedTarget staged = *copy.staged;
  target.tagText = OffsetPart(target.tagText);

  Request q;
  q.l = staged.length;
  q.m = staged.metaOffset;
  q.r = staged.fieldOffset;
  q.s = staged.chunkSize.value_or(0);
  q.magic = staged.magic;
  q.b = staged.blockOffset;
  q.k = staged.count;
  const bool removal = request[8] & 4, sign = request[8] & 16, deep = request[8] & 32;
  q.injectAsNew = request[8] & 8;
  std::error_code ignored;
  fs::remove(OutputPath(), ignored);

  if (removal) {
    RemovalInput input{target, {}};
    std::set<std::int64_t> removed;
    for (int k = 0; k < 32; ++k) {
      if (UInt32(request + 26) >> k & 1) {
        input.chunks.push_back(ChunkToRemove::Of(k));
        removed.insert(k);
      }
    }
    auto prepared = PrepareRemoval(input, copy, OutputPath(), InputFiles(MapPath()), Quick());
    if (std::holds_alternative<PreparedChange>(prepared)) {
      for (const std::int64_t k : removed) Require(k < q.k);
      ExpectWritten(std::move(prepared), ComposeRemoval(q, mapBytes, removed), sign, mapBytes);
    }
  } else {
    InsertionInput input;
    input.target = target;
    input.source = static_cast<ChunkSource>(1 + (request[8] & 3) % 3);
    input.otherTagText = MetaOffsetText(input.source == ChunkSource::OtherMap ? other : map, UInt32(request + 9));
    input.otherFileText = input.otherTagText;
    input.otherFileTicked = input.source == ChunkSource::OtherMap;
    input.injectAsNew = q.injectAsNew;
    input.deep = deep;
    std::int64_t added = 0;
    for (int i = 0; i < 4; ++i) {
      const bool ticked = request[13] >> i & 1;
      const std::int64_t chunk = static_cast<std::int8_t>(request[14 + i]);
      const std::int64_t copies = UInt16(request + 18 + 2 * i) & 0x0FFF;
      input.rows.push_back({ticked, std::to_string(chunk), std::to_string(copies)});
      if (ticked) {
        q.rows.emplace_back(chunk, copies);
        added += copies;
      }
    }
    if ((q.k + added) * std::max<std::int64_t>(q.s, 1) > kLargestBlock) return 0;
    q.source = input.source;
    q.otherMeta = HexToOffset(input.otherTagText).value_or(0);
    auto prepared = PrepareInsertion(ParseInsertion(input), copy, other, OutputPath(), InputFiles(MapPath()), Quick());
    if (deep) {
      if (!std::holds_alternative<PreparedChange>(prepared)) return 0;
      const bool fromOther = q.source == ChunkSource::OtherMap;
      const std::int64_t meta = q.source == ChunkSource::CurrentReflexive ? q.m : q.otherMeta;
      const MapView view = fromOther ? MapView::Of(other) : MapView::Of(map);
      const auto tag = TagAt(view.tags, meta);
      Require(tag.has_value());  // a deep copy names its source by a tag
      const auto listed = FindReflexivesOfTag(view, *tag);
      Require(std::holds_alternative<std::vector<FoundReflexive>>(listed));
      const Bytes& from = fromOther ? fromBytes : mapBytes;
      const std::int64_t block = Get32(from, meta + q.r) - (fromOther ? other.magic : q.magic);
      std::vector<std::pair<std::vector<Nested>, std::int64_t>> copied;  // a row's blocks, its copies
      std::int64_t extra = 0;
      for (const auto& [chunk, copies] : q.rows) {
        std::vector<Nested> nested;
        Require(NestedIn(std::get<std::vector<FoundReflexive>>(listed), meta, q.r, chunk, block + chunk * q.s, q.s, 1,
                         nested));  // accepted, yet a listed size is not exact
        extra += BytesOf(nested) * copies;
        copied.emplace_back(std::move(nested), copies);
      }
      Bytes expected = ComposeInsertion(q, mapBytes, fromBytes, other.magic, staged.structure, extra);
      const bool inPlace = static_cast<std::int64_t>(expected.size()) == q.l;
      const std::int64_t at = inPlace ? q.b : q.l;
      std::int64_t added = 0;
      for (const auto& [nested, copies] : copied) added += copies;
      std::int64_t next = at + (q.k + added) * q.s, copyAt = at + q.k * q.s;
      for (const auto& [nested, copies] : copied) {
        for (std::int64_t i = 0; i < copies; ++i, copyAt += q.s)
          next = Lay(expected, from, nested, copyAt, next, q.magic);
      }
      ExpectWritten(std::move(prepared), expected, sign, mapBytes);
      return 0;
    }
    if (std::holds_alternative<PreparedChange>(prepared)) {
      ExpectWritten(std::move(prepared), ComposeInsertion(q, mapBytes, fromBytes, other.magic, staged.structure), sign,
                    mapBytes);
    } else if (TakenWhenGrowing(q, mapBytes, fromBytes, other.magic, staged.structure)) {
      const auto& refusal = std::get<Refusal>(prepared);
      std::fprintf(stderr, "refused: %s: %s\n", refusal.message.c_str(), refusal.reason.c_str());
      std::abort();  // a request the contract takes was refused
    }
  }
  return 0;
}
