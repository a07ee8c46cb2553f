// The demo vehicles' map staged as the window stages it, or staged without the
// checks, for the tests of the editing rooms.
#include "tests/support/editor_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/byte_image.h"
#include "tests/support/little_endian.h"

namespace quillmark::testing {

// Stages a map without checking the target's placement, makes small layouts, and checks or
// composes the bytes a change should write. ExpectRoundTrip works out the expected chunks from a
// request and passes them to ExpectAdded, which compares the output with them and with the staged
// bytes; the Compose functions build a whole expected file instead. Throughout, a reflexive's
// field offset is that of its pointer, its count lies four bytes before, and a pointer less the
// magic is a file offset. A fatal assertion returns only from the function it stands in, so the
// caller carries on after it.
void Fixture::StageUnchecked(const TargetTexts& target) {
  copy = WorkingCopy();
  auto opened = OpenToStage(path);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const MapBytes>>(opened));
  ASSERT_EQ(LoadWorkingCopy(copy, std::get<std::shared_ptr<const MapBytes>>(opened)), std::nullopt);
  auto structure = ReadMapStructure(*copy.bytes, copy.length);
  ASSERT_TRUE(structure.has_value());
  const ParsedTarget parsed = ParseTarget(target);
  ASSERT_TRUE(parsed.metaOffset.value && parsed.fieldOffset.value);
  const ReflexiveRead read = ReadReflexive(*copy.bytes, copy.length, *parsed.metaOffset.value,
                                           *parsed.fieldOffset.value, parsed.chunkSizeForChecks(), *target.magic);
  ASSERT_TRUE(read.ok()) << read.fault;
  copy.staged = StagedTarget{path,
                             copy.length,
                             *parsed.metaOffset.value,
                             *parsed.fieldOffset.value,
                             parsed.chunkSize.value,
                             *target.magic,
                             *read.blockOffset,
                             *read.count,
                             std::move(*structure)};
}

MapLayout VehicleMap(std::int64_t fill) {
  MapLayout layout;
  layout.tags = {{"vehi", "objects\\warthog", 0x200, {{kField, kSize, 4}}},
                 {"vehi", "objects\\ghost", 0x200, {{kField, kSize, 3}}},
                 {"weap", "objects\\rifle", 0x200, {{kField, kSize, 2}}}};
  layout.trailingFill = fill;
  return layout;
}

std::string MessageOf(const std::optional<Refusal>& refusal) { return refusal ? refusal->message : std::string(); }

// The range is half open and unchecked, so the caller must keep the chunk inside the bytes: with
// kSize 44, chunk 1 runs from block + 44 up to, but not including, block + 88.
std::vector<std::uint8_t> Chunk(const std::vector<std::uint8_t>& bytes, std::int64_t block, std::int64_t k) {
  return {bytes.begin() + block + k * kSize, bytes.begin() + block + (k + 1) * kSize};
}

std::vector<Bytes> PresentThen(const Bytes& before, std::int64_t block, std::int64_t count,
                               const std::vector<Bytes>& added) {
  std::vector<Bytes> chunks;
  for (std::int64_t k = 0; k < count; ++k) chunks.push_back(Chunk(before, block, k));
  chunks.insert(chunks.end(), added.begin(), added.end());
  return chunks;
}

void ExpectAdded(const Bytes& before, const Bytes& out, std::int64_t field, std::int64_t magic,
                 const std::vector<Bytes>& chunks) {
  MapSource reopened;
  ASSERT_EQ(LoadMapBytes(reopened, ByteImage::FromBytes(out)), std::nullopt);
  EXPECT_EQ(Get32(out, field - 4), static_cast<std::int64_t>(chunks.size()));
  const std::int64_t block = Get32(out, field) - magic;
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    // The stride is the chunk's own size, so the offsets are right only when all the chunks have
    // one size.
    const std::int64_t at = block + static_cast<std::int64_t>(k * chunks[k].size());
    EXPECT_TRUE(std::equal(chunks[k].begin(), chunks[k].end(), out.begin() + at)) << "chunk " << k;
  }
  for (const TagEntry& tag : reopened.tags) {
    for (std::int64_t i = tag.metaOffset; i < tag.metaOffset + tag.metaSize; ++i) {
      // Only the eight bytes of the target's count and pointer may differ. The assertion is fatal
      // so that a shifted meta reports its first wrong byte and not thousands.
      if (i < field - 4 || i >= field + 4) {
        ASSERT_EQ(out[i], before[i]) << "meta byte " << i;
      }
    }
  }
  // A change that fitted in the old size leaves the header and the end alone, so the checks below
  // apply to a grown map only.
  if (out.size() == before.size()) return;
  const auto growth = static_cast<std::int64_t>(out.size() - before.size());
  EXPECT_EQ(growth % 65536, 0);
  EXPECT_EQ(Get32(out, 8), static_cast<std::int64_t>(out.size()));
  EXPECT_EQ(Get32(out, 24), Get32(before, 24) + growth);
  EXPECT_EQ(Get32(out, 28), Get32(before, 28) + growth);
  // After a growth the block starts exactly where the staged file ended.
  EXPECT_EQ(block, static_cast<std::int64_t>(before.size()));
  EXPECT_EQ(out[out.size() - 2], 0xCD);
  EXPECT_EQ(out[out.size() - 1], 0xCE);
}

void ExpectRoundTrip(const BuiltMap& built, const Bytes& before, const InsertionInput& request, const Bytes& out) {
  // The tag text is hexadecimal and the field offset decimal, and their sum is the pointer's place
  // in the file. Both texts must parse, since neither result is tested here.
  const std::int64_t field = *HexToOffset(request.target.tagText) + std::stoll(request.target.fieldOffsetText);
  const std::int64_t s = std::stoll(request.target.chunkSizeText);
  const std::int64_t stagedBlock = Get32(before, field) - built.magic;
  std::vector<Bytes> chunks;
  for (std::int64_t k = 0; k < Get32(before, field - 4); ++k) {
    chunks.push_back({&before[stagedBlock + k * s], &before[stagedBlock + (k + 1) * s]});
  }
  for (const auto& row : request.rows) {
    if (!row.ticked) continue;
    // The new chunks go behind the present ones, so the row's index still means the staged chunk.
    // With four present and a row of chunk 1 twice, the list becomes 0, 1, 2, 3, 1, 1.
    for (int j = 0; j < std::stoi(row.countText); ++j) chunks.push_back(chunks[std::stoi(row.chunkText)]);
  }
  ExpectAdded(before, out, field, built.magic, chunks);
}

Bytes ComposeExpanding(const Bytes& before, std::int64_t field, std::int64_t magic, const std::vector<Bytes>& chunks,
                       std::int64_t fill, std::int64_t growth) {
  const auto l = static_cast<std::int64_t>(before.size());
  // The tail is at least two bytes, so that a map without fill still has room for the closing 0xCD
  // and 0xCE.
  const std::int64_t z = l + growth, tail = std::max<std::int64_t>(fill, 2);
  // The old fill is cut off first and comes back as zeros from the resize; otherwise its 0xCD
  // bytes would stay in the middle of the grown map.
  Bytes out(before.begin(), before.end() - fill);
  out.resize(z, 0);
  Put32(out, 8, z);
  Put32(out, 24, Get32(before, 24) + growth);
  Put32(out, 28, Get32(before, 28) + growth);
  Put32(out, field - 4, static_cast<std::int64_t>(chunks.size()));
  Put32(out, field, l + magic);
  std::int64_t at = l;
  for (const Bytes& chunk : chunks) {
    std::copy(chunk.begin(), chunk.end(), out.begin() + at);
    at += static_cast<std::int64_t>(chunk.size());
  }
  // The chunks must end before the tail is written over them: a growth of 65536 with a fill of
  // 2048 leaves 63488 bytes for them.
  EXPECT_LE(at, z - tail);
  std::fill(out.end() - tail, out.end(), 0xCD);
  out.back() = 0xCE;
  return out;
}

// Slides the kept chunks down over the removed ones and leaves the file size and the pointer as
// they were. Of four chunks with 1 removed, chunks 0, 2 and 3 land in slots 0, 1 and 2, slot 3
// becomes zeros and the count becomes 3.
Bytes ComposeRemoval(const Bytes& before, std::int64_t field, std::int64_t block, std::int64_t size,
                     const std::set<std::int64_t>& removed) {
  const std::int64_t count = Get32(before, field - 4);
  Bytes out = before;
  std::int64_t at = block;
  for (std::int64_t k = 0; k < count; ++k) {
    if (removed.count(k)) continue;
    const auto chunk = Bytes(before.begin() + block + k * size, before.begin() + block + (k + 1) * size);
    std::copy(chunk.begin(), chunk.end(), out.begin() + at);
    at += size;
  }
  std::fill(out.begin() + at, out.begin() + block + count * size, 0);
  // The whole set is subtracted, so each number in it must be that of a present chunk.
  Put32(out, field - 4, count - static_cast<std::int64_t>(removed.size()));
  return out;
}

MapLayout LastChunkEndingInFillBytes() {
  MapLayout layout = VehicleMap();
  // Tag 2 is the rifle, whose two chunks make chunk 1 its last; there bytes 40 to 43 become 0xCD
  // and the rest keep the default pattern.
  layout.chunkByte = [](int t, int r, std::int64_t k, std::int64_t i) {
    return t == 2 && k == 1 && i >= kSize - 4 ? std::uint8_t{0xCD} : DefaultChunkByte(t, r, k, i);
  };
  return layout;
}

void FromTag(InsertionInput& in, const BuiltMap& b, int tag) {
  in.source = ChunkSource::OtherTag;
  in.otherTagText = NumberToHex(b.metaOffsets[tag]);
}

}  // namespace quillmark::testing
