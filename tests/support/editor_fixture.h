// What the tests of staging, insertion, removal, the output write and the other
// sources share: a small map of vehicles on disk, staged as the window stages it,
// and the plain compositions of the staged bytes that each change must write.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "editor/insertion.h"
#include "editor/staging.h"
#include "mapimage/codecs.h"
#include "mapimage/refusal.h"
#include "output/carry_out.h"
#include "tests/support/map_builder.h"
#include "tests/support/temp_dir.h"

namespace quillmark::testing {

using Bytes = std::vector<std::uint8_t>;

// The target reflexive of every tag of VehicleMap.
inline constexpr std::int64_t kField = 0xF0;
inline constexpr std::int64_t kSize = 0x2C;

// Two vehicles and a weapon, each with one reflexive at kField of kSize-byte chunks
// (4, 3 and 2 of them), and `fill` bytes of 0xCD after the last meta.
MapLayout VehicleMap(std::int64_t fill = 0x800);

// The message of a refusal, or nothing.
std::string MessageOf(const std::optional<Refusal>& refusal);

// Chunk k of the block of kSize-byte chunks at `block`.
std::vector<std::uint8_t> Chunk(const std::vector<std::uint8_t>& bytes, std::int64_t block, std::int64_t k);

// The present chunks of a block as staged, then `added`.
std::vector<Bytes> PresentThen(const Bytes& before, std::int64_t block, std::int64_t count,
                               const std::vector<Bytes>& added);

// What an accepted request wrote, checked from the output alone: a map again, the
// count, the chunks at the pointer (the present ones, then the new ones), every
// meta as it was but for the target's own fields and, after a growth, the header's
// size and the marker at the end.
void ExpectAdded(const Bytes& before, const Bytes& out, std::int64_t field, std::int64_t magic,
                 const std::vector<Bytes>& chunks);

// ExpectAdded for a request from the current reflexive: the rows' chunks come
// from the present ones.
void ExpectRoundTrip(const BuiltMap& built, const Bytes& before, const InsertionInput& request, const Bytes& out);

// The expanding rebuild's output, composed from the staged bytes as the contract
// states it: the map grown by G, the block at L with all its chunks, the fill T
// (here the whole measured fill) at the new end and the marker last.
Bytes ComposeExpanding(const Bytes& before, std::int64_t field, std::int64_t magic, const std::vector<Bytes>& chunks,
                       std::int64_t fill, std::int64_t growth);

// A removal's output, composed from the staged bytes as the contract states it.
Bytes ComposeRemoval(const Bytes& before, std::int64_t field, std::int64_t block, std::int64_t size,
                     const std::set<std::int64_t>& removed);

// The last chunk of the last block ends in 0xCD bytes, right before the fill.
MapLayout LastChunkEndingInFillBytes();

// The request copies from tag `tag`'s reflexive at the same field offset.
void FromTag(InsertionInput& in, const BuiltMap& b, int tag);

// A map on disk, opened and staged as the window does it.
struct Fixture {
  TempDir dir;
  BuiltMap built;
  std::string path;
  WorkingCopy copy;
  MapSource other;

  explicit Fixture(const MapLayout& layout = VehicleMap())
      : built(BuildMap(layout)), path(dir.Write("a.map", built.bytes)) {}

  TargetTexts Staging(int tag = 0) const {
    return {true,       path, NumberToHex(built.metaOffsets[tag]), std::to_string(kField), std::to_string(kSize),
            built.magic};
  }
  StagingOutcome Stage(int tag = 0) { return StageMap(copy, Staging(tag), OpenToStage); }
  // What a staging that checked nothing of the target's placement would leave, so
  // that the changes' own placement checks can be seen to refuse it as well.
  void StageUnchecked(const TargetTexts& target);

  InsertionInput Request(std::vector<RequestRow> rows) const {
    InsertionInput input;
    input.target = Staging(0);
    input.source = ChunkSource::CurrentReflexive;
    input.otherTagText = "Other Refex";
    input.otherFileText = "Other Refex";
    input.rows = std::move(rows);
    return input;
  }

  // Checks and carries out; the written bytes, or the refusal's message. The output
  // is removed once read, so that a test which writes its bytes back as the map
  // leaves no file of the same bytes and time beside it (the output's rules take
  // such a file for the opened map).
  std::variant<std::string, std::vector<std::uint8_t>> Add(const InsertionInput& input) {
    auto prepared = PrepareInsertion(ParseInsertion(input), copy, other, OutputMapPath(path), InputFiles(path));
    if (const auto* refusal = std::get_if<Refusal>(&prepared)) return refusal->message;
    const auto done = Commit(std::move(std::get<PreparedChange>(prepared)), false);
    if (const auto* refusal = std::get_if<Refusal>(&done)) return refusal->message;
    auto written = ReadBytes(OutputMapPath(path));
    std::remove(OutputMapPath(path).c_str());
    return written;
  }
};

}  // namespace quillmark::testing
