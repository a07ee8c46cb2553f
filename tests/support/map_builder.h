// Builds map files in memory in the real layout, so each test states only the few
// bytes it cares about:
//   0     the header (mapimage/map_format.h): "daeh", version 8, file size,
//         index offset and size, tag names offset, "toof"
//   2048  tag names table (zero-terminated paths)
//   A     index header (32 bytes), class table (12 bytes a class), tag entries (16 bytes)
//   A+S   metas, one after another; then every reflexive's chunk block (or, with
//         blocksInMetas, each tag's blocks at the end of its own meta)
//   end   trailing fill of 0xCD bytes
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quillmark::testing {

struct ReflexiveLayout {
  std::int64_t fieldOffset = 0;  // of the pointer field; the count field is 4 bytes before
  std::int64_t chunkSize = 0;
  std::int64_t count = 0;
  // Reflexives in each chunk, their field offsets from the chunk's start; their
  // blocks follow the block of the chunks that hold them, chunk by chunk.
  std::vector<ReflexiveLayout> nested = {};
  std::int64_t padding = 0;  // zero bytes after the block, as the game aligns raw data
  bool data = false;         // a data reference: a size (count bytes, chunk size 1), then a pointer
  // The position, in the same list, of the reflexive whose block this one points
  // at: a second view of that block, with its own count and size and no block or
  // nested reflexives of its own (-1: a block of its own).
  int sharesBlockOf = -1;
};

struct TagLayout {
  std::string classCode;
  std::string path;
  std::int64_t metaSize = 64;
  std::vector<ReflexiveLayout> reflexives;
};

struct MapLayout {
  std::vector<TagLayout> tags;
  std::int64_t magic = 0x80061000 - 0x4000;  // map magic: stored pointer - file offset
  std::int64_t indexMagic = 0x80000000;      // primary magic of the index pointers
  std::int64_t trailingFill = 0x800;
  std::int64_t padding = 0;  // zero bytes between the metas and the chunk blocks
  // Each tag's chunk blocks right behind its own fields, inside the meta its index
  // entry gives (as the game's maps hold them), instead of after all the metas.
  bool blocksInMetas = false;
  // The byte at position i of chunk k of reflexive r of tag t.
  std::function<std::uint8_t(int t, int r, std::int64_t k, std::int64_t i)> chunkByte;
  // The byte at position i of tag t's main struct, where no field lies (none: zero).
  std::function<std::uint8_t(int t, std::int64_t i)> structByte;
  // The blocks of every reflexive of a tag's own first, then the nested blocks of
  // each (instead of each block followed by its nested blocks, depth first).
  bool nestedBlocksLast = false;
};

// A field the builder placed: where it lies and what it counts.
struct BuiltField {
  int tag = 0;
  std::int64_t field = 0;  // the pointer's position in the map
  std::int64_t block = 0;
  std::int64_t count = 0;
  std::int64_t chunkSize = 0;
  bool data = false;
  int depth = 0;                  // 0 for the tag's own fields
  std::vector<std::int64_t> key;  // its field offset, then its offset in each chunk that holds it
};

struct BuiltMap {
  std::vector<std::uint8_t> bytes;
  std::int64_t magic = 0;
  std::vector<std::int64_t> metaOffsets;                // per tag
  std::vector<std::vector<std::int64_t>> blockOffsets;  // per tag, per reflexive of its own
  std::vector<BuiltField> fields;                       // every field placed, nested ones too
  std::int64_t indexOffset = 0;
};

std::uint8_t DefaultChunkByte(int t, int r, std::int64_t k, std::int64_t i);

BuiltMap BuildMap(const MapLayout& layout);

// Writes bytes to a file; throws on failure.
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// A large map: `tags` tags (every tenth of class vehi, or all of them), padded to
// about `size` bytes, the first vehi tag with a reflexive of `chunks` chunks of 0x2C
// bytes at field offset 0xF0, and the second tag with one of 4 such chunks (a
// block that still fits the 65536 bytes of one expansion when it grows).
MapLayout LargeMapLayout(int tags, bool allVehi, std::int64_t size, std::int64_t chunks);

// Three vehicles of one layout with reflexives nested in the chunks of one of
// theirs, followed by 40000 zero bytes (so that a chunk grown past them lies out
// of Offset's reach from its meta).
MapLayout NestedVehiclesLayout();

// Maps no game made, for the bounds of the finder: `tags` tags of class vehi, the
// first with a meta of `metaSize` bytes holding
//   SharedMeta: zeros, and every tag's index entry naming that one meta;
//   Chain:      a field every 12 bytes, each of one chunk at the next field;
//   Wide:       a field every 8 bytes of the first half, each of one chunk of its
//               own 8 bytes in the second.
enum class HostileShape { SharedMeta, Chain, Wide };
BuiltMap HostileMap(HostileShape shape, int tags, std::int64_t metaSize);

// The demo map shipped beside the program, and its plugin.xml.
MapLayout DemoMapLayout();
std::string DemoPluginXml();

}  // namespace quillmark::testing
